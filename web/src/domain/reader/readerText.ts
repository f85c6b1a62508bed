// Texts of the reader that follow fixed rules: file names, sizes, addresses, mailto targets, search text.

/** The first "<…>" part of the text with both signs, or empty. */
export function angleAddress(text: string): string {
  const m = /<[^<>]*>/.exec(text);
  return m ? m[0] : '';
}

export function emlFileName(subject: string): string {
  return subject.replace(/[\\/:*?"<>|]/g, '_').trim().slice(0, 120);
}

/** The default path of the .eml save dialog. */
export function emlDefaultPath(subject: string): string {
  return `${emlFileName(subject) || 'message'}.eml`;
}

export function formatAttachmentSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

export function attachmentName(filename: string | null, index: number): string {
  return filename || `attachment-${index + 1}`;
}

/** Only what follows the last slash or backslash: a sender's name never picks the dialog's folder. */
export function baseName(name: string): string {
  return name.slice(Math.max(name.lastIndexOf('/'), name.lastIndexOf('\\')) + 1);
}

export interface MailtoTarget {
  to: string;
  subject: string;
  body: string;
}

/** Null when the address cannot be percent-decoded. */
export function parseMailtoTarget(target: string): MailtoTarget | null {
  const rest = target.replace(/^mailto:/i, '');
  const [addressPart, query = ''] = rest.split('?');
  let to: string;
  try {
    to = decodeURIComponent(addressPart).trim();
  } catch {
    return null;
  }
  const params = new URLSearchParams(query);
  return { to, subject: params.get('subject') ?? 'unsubscribe', body: params.get('body') ?? 'unsubscribe' };
}

/** What the search index gets of a body: its text, else the HTML's words, else nothing. */
export function bodySearchText(text: string | null, html: string | null): string | null {
  if (text) return text;
  if (html) {
    const words = html.replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ').trim();
    return words || null;
  }
  return null;
}

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** The name part of "Name <address>" without quotes; otherwise the whole text, trimmed. */
export function displayNameOf(text: string): string {
  const m = /^(.*?)\s*<[^<>]*>\s*$/.exec(text);
  const name = m ? m[1].replace(/"/g, '').trim() : '';
  return name || text.trim();
}

/** The sender as the reader shows it: its display name, else the text itself. */
export function senderLabel(text: string): string {
  return displayNameOf(text) || text;
}

const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

/** The list's short date of a time in ms: the time today, a weekday this week, else month and day (and year). */
export function shortDate(ms: number, now: Date = new Date()): string {
  const t = new Date(ms);
  if (sameDay(t, now)) return t.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
  if (Math.floor((now.getTime() - ms) / 86_400_000) < 7 && ms <= now.getTime())
    return t.toLocaleDateString(undefined, { weekday: 'short' });
  if (t.getFullYear() === now.getFullYear()) return t.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
  return t.toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' });
}
