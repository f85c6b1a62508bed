// The texts and tests of new-mail notifications and of the unread badge.

const TIME = /^(\d{1,2}):(\d{2})$/;

function minutesOf(text: string): number | null {
  const m = TIME.exec(text);
  return m ? Number(m[1]) * 60 + Number(m[2]) : null;
}

/** Quiet hours may span midnight; equal ends, or a malformed time, are never quiet. */
export function inQuietHours(start: string, end: string, now: Date): boolean {
  const from = minutesOf(start);
  const to = minutesOf(end);
  if (from === null || to === null || from === to) return false;
  const m = now.getHours() * 60 + now.getMinutes();
  return from < to ? from <= m && m < to : m >= from || m < to;
}

export function newMailTitle(count: number, label: string | null): string {
  const head = count > 1 ? `${count} new messages` : 'New message';
  return label ? `${head} for ${label}` : head;
}

export function newMailBody(from: string, subject: string): string {
  return `${from}: ${subject}`;
}

const SPAM_WORD = /\b(?:spam|junk)\b/i;

export interface BadgeFolder {
  specialUse?: string;
  name: string;
  path: string;
  unreadCount?: number;
}

/** Inboxes only, and never one whose name or path holds the word spam or junk. */
export function badgeTotal(folders: readonly BadgeFolder[]): number {
  let total = 0;
  for (const f of folders) {
    if (f.specialUse !== 'inbox' || SPAM_WORD.test(f.name) || SPAM_WORD.test(f.path)) continue;
    total += f.unreadCount ?? 0;
  }
  return total;
}

/** The text inside the last pair of angle brackets, or the whole text; trimmed, lower case. */
export function normalisedAddress(text: string): string {
  const close = text.lastIndexOf('>');
  const open = close > 0 ? text.lastIndexOf('<', close) : -1;
  return (open >= 0 ? text.slice(open + 1, close) : text).trim().toLowerCase();
}

export interface LabelEntry {
  /** Null for the account's own entry. */
  address: string | null;
  displayName: string;
  email: string;
}

/**
 * The entry a notification names: with per-address inbox entries, the one every summary's first
 * matching To/Cc address picks; otherwise (or when they differ) the account's own entry.
 */
export function labelEntry(
  entries: readonly LabelEntry[],
  perAddressInbox: boolean,
  summaries: readonly { to?: string[]; cc?: string[] }[],
): LabelEntry {
  const own = entries[0];
  const pick = (s: { to?: string[]; cc?: string[] }): LabelEntry => {
    if (!perAddressInbox) return own;
    for (const text of [...(s.to ?? []), ...(s.cc ?? [])]) {
      const address = normalisedAddress(text);
      const entry = entries.find((e) => e.address !== null && e.address === address);
      if (entry) return entry;
    }
    return own;
  };
  const picked = summaries.map(pick);
  if (picked.length === 0) return own;
  return picked.every((e) => e.address === picked[0].address) ? picked[0] : own;
}

export function entryLabel(entry: LabelEntry): string {
  const name = entry.displayName.trim();
  return name !== '' ? name : entry.email;
}
