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

// Each toLocale…String call with options builds a formatter; a conversation's cards need a hundred dates.
const formatters = new Map<Intl.DateTimeFormatOptions, Intl.DateTimeFormat>();
function format(t: Date, options: Intl.DateTimeFormatOptions): string {
  let f = formatters.get(options);
  if (!f) formatters.set(options, (f = new Intl.DateTimeFormat(undefined, options)));
  return f.format(t);
}

const TIME: Intl.DateTimeFormatOptions = { hour: 'numeric', minute: '2-digit' };
const WEEKDAY: Intl.DateTimeFormatOptions = { weekday: 'short' };
const MONTH_DAY: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric' };
const MONTH_DAY_YEAR: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric', year: 'numeric' };

/** The list's short date of a time in ms: the time today, a weekday this week, else month and day (and year). */
export function shortDate(ms: number, now: Date = new Date()): string {
  const t = new Date(ms);
  if (sameDay(t, now)) return format(t, TIME);
  if (Math.floor((now.getTime() - ms) / 86_400_000) < 7 && ms <= now.getTime()) return format(t, WEEKDAY);
  if (t.getFullYear() === now.getFullYear()) return format(t, MONTH_DAY);
  return format(t, MONTH_DAY_YEAR);
}
