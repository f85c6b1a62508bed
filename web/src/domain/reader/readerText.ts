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
