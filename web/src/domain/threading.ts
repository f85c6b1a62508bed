// Conversations built from one folder's summaries or cached rows, and the two marks the
// interface keeps on the server as IMAP keywords: snooze and importance.
import { AUTOMATED_LOCAL_PART } from '../db/contacts';
import type { MessageRow } from '../db/messages';
import type { MessageSummary } from '../types/ipc';

export type ThreadCategory = 'people' | 'newsletters' | 'notifications';

/** One conversation of one folder as the list shows it; never stored. */
export interface Thread {
  /** UID of the newest message. */
  id: number;
  /** Every UID of the conversation in this folder, newest first. */
  memberUids: number[];
  /** The members that lack "Seen", newest first. */
  unreadUids: number[];
  accountId: number;
  folderId: number;
  subject: string;
  snippet: string;
  participants: string[];
  messageCount: number;
  hasUnread: boolean;
  isPinned: boolean;
  isImportant: boolean;
  hasAttachments: boolean;
  /** Milliseconds; 0 when undated. */
  lastMessageAt: number;
  /** Null only for the stub opened from a notification. */
  category: ThreadCategory | null;
  /** Whether the newest message's body was in its row when the list read it; unknown for a list from the server. */
  bodyStored?: boolean;
}

export const SNOOZE_PREFIX = 'Pelory-SnoozedUntil:';
export const LEGACY_SNOOZE_PREFIX = 'Dwen-SnoozedUntil:';
export const IMPORTANT_KEYWORD = 'Pelory-Important';
export const LEGACY_IMPORTANT_KEYWORD = 'Dwen-Important';
export const IMPORTANCE_KEYWORDS = [IMPORTANT_KEYWORD, LEGACY_IMPORTANT_KEYWORD];
export const JUNK_KEYWORD = '$Junk';
export const NOT_JUNK_KEYWORD = '$NotJunk';

const MAX_PARTICIPANTS = 10;

// --- keywords -----------------------------------------------------------------------------------

export function snoozeKeyword(until: number): string {
  return SNOOZE_PREFIX + String(Math.floor(until));
}

export function isSnoozeKeyword(flag: string): boolean {
  return flag.startsWith(SNOOZE_PREFIX) || flag.startsWith(LEGACY_SNOOZE_PREFIX);
}

/** The latest wake-up time of a flag list, so several keywords never shorten each other. */
export function snoozedUntil(flags: readonly string[]): number | null {
  let latest: number | null = null;
  for (const flag of flags) {
    let rest: string;
    if (flag.startsWith(SNOOZE_PREFIX)) rest = flag.slice(SNOOZE_PREFIX.length);
    else if (flag.startsWith(LEGACY_SNOOZE_PREFIX)) rest = flag.slice(LEGACY_SNOOZE_PREFIX.length);
    else continue;
    const value = Number(rest);
    if (!Number.isFinite(value)) continue;
    if (latest === null || value > latest) latest = value;
  }
  return latest;
}

export function isSnoozed(flags: readonly string[], nowMs: number = Date.now()): boolean {
  const until = snoozedUntil(flags);
  return until !== null && until * 1000 > nowMs;
}

export function hasImportanceKeyword(flags: readonly string[]): boolean {
  return flags.includes(IMPORTANT_KEYWORD) || flags.includes(LEGACY_IMPORTANT_KEYWORD);
}

/** A local mark on a cached row: its `is_*` columns and keywords the server got as well. */
export interface RowMark {
  isUnread?: boolean;
  isStarred?: boolean;
  isImportant?: boolean;
  addKeywords?: readonly string[];
  removeKeywords?: readonly string[];
}

/** The flags a mark puts on or takes off the row's list, as the server's flags change with it. */
export function flagEditOf(mark: RowMark): { add: string[]; remove: string[] } {
  const add: string[] = [];
  const remove: string[] = [];
  const flag = (on: boolean | undefined, names: readonly string[], name: string) => {
    if (on === true) add.push(name);
    else if (on === false) remove.push(...names);
  };
  flag(mark.isUnread === undefined ? undefined : !mark.isUnread, ['Seen'], 'Seen');
  flag(mark.isStarred, ['Flagged'], 'Flagged');
  flag(mark.isImportant, IMPORTANCE_KEYWORDS, IMPORTANT_KEYWORD);
  add.push(...(mark.addKeywords ?? []));
  remove.push(...(mark.removeKeywords ?? []));
  return { add, remove };
}

export interface MemberMarks {
  imap_uid: number;
  flags: string | null;
  received_at: number | null;
  has_attachments: number;
}

/**
 * The conversation without the members that left the folder (a move that stopped part way), or null when none
 * stayed. Its id becomes the newest member that stayed; star, importance, attachments and date come from the
 * cached rows of those that stayed (`rows`; kept as they were when none is cached); the texts stay until the
 * next fetch.
 */
export function threadWithout(thread: Thread, gone: ReadonlySet<number>, rows: readonly MemberMarks[] = []): Thread | null {
  const members = thread.memberUids.length > 0 ? thread.memberUids : [thread.id];
  const memberUids = members.filter((uid) => !gone.has(uid));
  if (memberUids.length === 0) return null;
  if (memberUids.length === members.length) return thread;
  const unreadUids = thread.unreadUids.filter((uid) => !gone.has(uid));
  const stayed = new Set(memberUids);
  const records = rows.filter((r) => stayed.has(r.imap_uid));
  const fromRows: Partial<Thread> = {};
  if (records.length > 0) {
    const flags = records.map((r) => parseFlagsColumn(r.flags));
    fromRows.isPinned = flags.some((f) => f.includes('Flagged'));
    fromRows.isImportant = flags.some(hasImportanceKeyword);
    fromRows.hasAttachments = records.some((r) => r.has_attachments === 1);
    fromRows.lastMessageAt = Math.max(...records.map((r) => r.received_at ?? 0)) * 1000;
  }
  return {
    ...thread,
    ...fromRows,
    id: memberUids[0],
    memberUids,
    unreadUids,
    hasUnread: unreadUids.length > 0,
    messageCount: memberUids.length,
  };
}

// --- snooze presets ------------------------------------------------------------------------------

export interface SnoozePreset {
  label: string;
  computeUnix(now?: Date): number;
}

function atEight(now: Date, daysAhead: number): number {
  const d = new Date(now.getTime());
  d.setDate(d.getDate() + daysAhead);
  d.setHours(8, 0, 0, 0);
  return Math.floor(d.getTime() / 1000);
}

export const snoozePresets: readonly SnoozePreset[] = [
  {
    label: 'Later today',
    computeUnix: (now = new Date()) => Math.floor(now.getTime() / 60000) * 60 + 3 * 3600,
  },
  { label: 'Tomorrow morning', computeUnix: (now = new Date()) => atEight(now, 1) },
  {
    label: 'This weekend',
    computeUnix: (now = new Date()) => atEight(now, now.getDay() === 6 ? 7 : 6 - now.getDay()),
  },
  {
    label: 'Next week',
    computeUnix: (now = new Date()) => atEight(now, (8 - now.getDay()) % 7 || 7),
  },
];

// --- working records -----------------------------------------------------------------------------

interface MessageRecord {
  uid: number;
  date: number;
  subject: string;
  from: string;
  to: string[];
  flags: string[];
  hasAttachments: boolean;
  isBulk: boolean;
  isAuto: boolean;
  messageId: string;
  inReplyTo: string;
  references: string[];
  snippet: string;
}

function recordOfSummary(s: MessageSummary): MessageRecord {
  return {
    uid: s.uid,
    date: s.date ?? 0,
    subject: s.subject ?? '(no subject)',
    from: s.from ?? 'Unknown',
    to: s.to ?? [],
    flags: s.flags ?? [],
    hasAttachments: s.hasAttachments === true,
    isBulk: s.isBulk === true,
    isAuto: s.isAuto === true,
    messageId: s.messageId ?? '',
    inReplyTo: s.inReplyTo ?? '',
    references: s.references ?? [],
    snippet: s.snippet ?? '',
  };
}

/** The flags column as a list of texts; anything unreadable is no flags. */
export function parseFlagsColumn(column: string | null | undefined): string[] {
  if (column === null || column === undefined) return [];
  try {
    const parsed: unknown = JSON.parse(column);
    return Array.isArray(parsed) ? parsed.filter((f): f is string => typeof f === 'string') : [];
  } catch {
    return [];
  }
}

function splitList(text: string | null | undefined, separator: string | RegExp): string[] {
  if (!text) return [];
  return text.split(separator).filter((part) => part !== '');
}

function recordOfRow(row: MessageRow): MessageRecord {
  return {
    uid: row.imap_uid,
    date: row.received_at ?? 0,
    subject: row.subject ?? '(no subject)',
    from: row.from_address ?? 'Unknown',
    to: splitList(row.to_addresses, ', '),
    flags: parseFlagsColumn(row.flags),
    hasAttachments: row.has_attachments === 1,
    isBulk: row.is_bulk === 1,
    isAuto: row.is_auto === 1,
    messageId: row.message_id_header ?? '',
    inReplyTo: row.in_reply_to ?? '',
    references: splitList(row.references_header, /\s+/),
    snippet: row.snippet ?? '',
  };
}

// --- grouping ------------------------------------------------------------------------------------

// Ids from headers are lower-cased by the back end, so this prefix can never be a header's id.
export function messageKey(messageId: string, uid: number): string {
  return messageId !== '' ? messageId : `\u0000UID:${uid}`;
}

/** Disjoint sets over texts; a Map so that ids such as "__proto__" are ordinary keys. */
class DisjointSets {
  private readonly parent = new Map<string, string>();

  find(x: string): string {
    let root = x;
    for (;;) {
      const up = this.parent.get(root);
      if (up === undefined) {
        if (root === x) this.parent.set(x, x);
        break;
      }
      if (up === root) break;
      root = up;
    }
    let node = x;
    while (node !== root) {
      const up = this.parent.get(node) as string;
      this.parent.set(node, root);
      node = up;
    }
    return root;
  }

  union(a: string, b: string): void {
    const ra = this.find(a);
    const rb = this.find(b);
    if (ra !== rb) this.parent.set(ra, rb);
  }
}

/** Groups in the order of their first message; members newest first, ties in input order. */
export function groupConversations<T extends { uid: number; date: number; messageId: string; inReplyTo: string; references: readonly string[] }>(
  messages: readonly T[],
): T[][] {
  const sets = new DisjointSets();
  const keys = messages.map((m) => messageKey(m.messageId, m.uid));
  // Every union first: a late reply may join two groups that started apart.
  messages.forEach((m, i) => {
    const key = keys[i];
    sets.find(key);
    if (m.inReplyTo !== '') sets.union(key, m.inReplyTo);
    for (const ref of m.references) if (ref !== '') sets.union(key, ref);
  });
  const groups = new Map<string, T[]>();
  messages.forEach((m, i) => {
    const root = sets.find(keys[i]);
    const group = groups.get(root);
    if (group) group.push(m);
    else groups.set(root, [m]);
  });
  const result = [...groups.values()];
  for (const group of result) if (group.length > 1) group.sort((a, b) => b.date - a.date);
  return result;
}

// --- categories ----------------------------------------------------------------------------------

function senderAddress(from: string): string {
  const open = from.indexOf('<');
  if (open >= 0) {
    const close = from.indexOf('>', open + 1);
    if (close > open) return from.slice(open + 1, close).trim();
  }
  return from.trim();
}

export function threadCategory(isBulk: boolean, isAuto: boolean, from: string): ThreadCategory {
  if (isBulk) return 'newsletters';
  if (isAuto) return 'notifications';
  const address = senderAddress(from);
  const at = address.indexOf('@');
  const local = at < 0 ? address : address.slice(0, at);
  if (local !== '' && AUTOMATED_LOCAL_PART.test(local)) return 'notifications';
  return 'people';
}

// --- threads -------------------------------------------------------------------------------------

function buildThread(group: readonly MessageRecord[], accountId: number, folderId: number): Thread {
  const head = group[0];
  const participants: string[] = [];
  const seen = new Set<string>();
  const addParticipant = (text: string) => {
    if (participants.length >= MAX_PARTICIPANTS) return;
    const key = text.toLowerCase();
    if (seen.has(key)) return;
    seen.add(key);
    participants.push(text);
  };
  const unreadUids: number[] = [];
  let isPinned = false;
  let isImportant = false;
  let hasAttachments = false;
  for (const m of group) {
    addParticipant(m.from);
    for (const to of m.to) addParticipant(to);
    if (!m.flags.includes('Seen')) unreadUids.push(m.uid);
    if (m.flags.includes('Flagged')) isPinned = true;
    if (hasImportanceKeyword(m.flags)) isImportant = true;
    if (m.hasAttachments) hasAttachments = true;
  }
  return {
    id: head.uid,
    memberUids: group.map((m) => m.uid),
    unreadUids,
    accountId,
    folderId,
    subject: head.subject,
    snippet: '',
    participants,
    messageCount: group.length,
    hasUnread: unreadUids.length > 0,
    isPinned,
    isImportant,
    hasAttachments,
    lastMessageAt: head.date * 1000,
    category: threadCategory(head.isBulk, head.isAuto, head.from),
  };
}

function threadsFromRecords(
  records: readonly MessageRecord[],
  snippets: ReadonlyMap<number, string>,
  accountId: number,
  folderId: number,
): Thread[] {
  const threads = groupConversations(records).map((g) => buildThread(g, accountId, folderId));
  threads.sort((a, b) => b.lastMessageAt - a.lastMessageAt);
  for (const t of threads) t.snippet = snippets.get(t.id) ?? '';
  return threads;
}

export function threadsFromSummaries(
  summaries: readonly MessageSummary[],
  accountId: number,
  folderId: number,
  nowMs: number = Date.now(),
): Thread[] {
  const snippets = new Map<number, string>();
  const records: MessageRecord[] = [];
  for (const s of summaries) {
    if (!snippets.has(s.uid)) snippets.set(s.uid, s.snippet ?? '');
    if (!isSnoozed(s.flags ?? [], nowMs)) records.push(recordOfSummary(s));
  }
  return threadsFromRecords(records, snippets, accountId, folderId);
}

export function threadsFromRows(
  rows: readonly MessageRow[],
  accountId: number,
  folderId: number,
  nowMs: number = Date.now(),
): Thread[] {
  const snippets = new Map<number, string>();
  const stored = new Map<number, boolean>();
  const records: MessageRecord[] = [];
  for (const row of rows) {
    const record = recordOfRow(row);
    if (!snippets.has(record.uid)) snippets.set(record.uid, record.snippet);
    if (row.body_fetched_at !== undefined && !stored.has(record.uid)) stored.set(record.uid, row.body_fetched_at !== null);
    if (row.flags === null || row.flags === undefined || !isSnoozed(record.flags, nowMs)) records.push(record);
  }
  const threads = threadsFromRecords(records, snippets, accountId, folderId);
  for (const t of threads) if (stored.has(t.id)) t.bodyStored = stored.get(t.id);
  return threads;
}

const sameUids = (a: readonly number[], b: readonly number[]) => a.length === b.length && a.every((uid, i) => uid === b[i]);

function sameThread(a: Thread, b: Thread): boolean {
  return (
    a.id === b.id &&
    a.accountId === b.accountId &&
    a.folderId === b.folderId &&
    a.subject === b.subject &&
    a.snippet === b.snippet &&
    a.messageCount === b.messageCount &&
    a.hasUnread === b.hasUnread &&
    a.isPinned === b.isPinned &&
    a.isImportant === b.isImportant &&
    a.hasAttachments === b.hasAttachments &&
    a.lastMessageAt === b.lastMessageAt &&
    a.category === b.category &&
    a.bodyStored === b.bodyStored &&
    sameUids(a.memberUids, b.memberUids) &&
    sameUids(a.unreadUids, b.unreadUids) &&
    a.participants.length === b.participants.length &&
    a.participants.every((p, i) => p === b.participants[i])
  );
}

/**
 * `next` with each conversation that equals one of `previous` replaced by that earlier object, so
 * a re-threaded list keeps the identity of what did not change and its rows are not drawn again.
 */
export function keepUnchanged(previous: readonly Thread[], next: Thread[]): Thread[] {
  if (previous.length === 0) return next;
  const byId = new Map<number, Thread>();
  for (const t of previous) byId.set(t.id, t);
  return next.map((t) => {
    const was = byId.get(t.id);
    return was !== undefined && sameThread(was, t) ? was : t;
  });
}
