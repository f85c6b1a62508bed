// Text rules shared by the compose store, the composer and the sending path: reply and forward
// subjects and recipients, the quote blocks, signatures, the outgoing normaliser and HTML to text.

/** Marks the signature block in HTML; the editor turns such a div into its signature node. */
export const SIGNATURE_ATTR = 'data-pelory-signature';
export const DEFAULT_FONT_FAMILY = 'Arial, Helvetica, sans-serif';
export const DEFAULT_FONT_SIZE_PT = 11;
export const EMPTY_BODY = '<p></p>';

/** The fields of a conversation that the quote blocks and reply recipients read. */
export interface QuotedThread {
  id: number;
  accountId: number;
  folderId: number;
  subject: string;
  snippet: string;
  participants: string[];
  lastMessageAt: number;
}

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

export function replySubject(subject: string): string {
  return /^re:\s/i.test(subject) ? subject : `Re: ${subject}`;
}

export function forwardSubject(subject: string): string {
  return /^(fwd|fw|re):\s/i.test(subject) ? subject : `Fwd: ${subject}`;
}

/** The address of a participant text: what its first angle brackets hold, else the whole text. */
export function participantAddress(participant: string): string {
  const m = /<([^>]*)>/.exec(participant);
  return (m ? m[1] : participant).trim();
}

/** The date line of a quote: medium date, short time; empty for an unknown date. */
export function quoteDate(ms: number, locale?: string): string {
  if (!ms) return '';
  return new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(ms));
}

function textParagraph(text: string): string {
  return `<p>${escapeHtml(text).replace(/\n/g, '<br>')}</p>`;
}

/** The quoted message: the HTML as given, else the text, else the conversation's snippet. */
function quotedMessage(thread: QuotedThread, html: string | null, text: string | null): string {
  if (html) return html;
  if (text) return textParagraph(text);
  return `<p>${escapeHtml(thread.snippet ?? '')}</p>`;
}

function quotedSender(thread: QuotedThread): string {
  return thread.participants[0] ?? 'Unknown';
}

export function replyQuote(
  thread: QuotedThread,
  html: string | null,
  text: string | null,
  signature: string | null,
  locale?: string,
): string {
  return (
    EMPTY_BODY +
    EMPTY_BODY +
    signatureBlock(signature) +
    `<blockquote><p><em>On ${escapeHtml(quoteDate(thread.lastMessageAt, locale))}, ` +
    `${escapeHtml(quotedSender(thread))} wrote:</em></p>` +
    quotedMessage(thread, html, text) +
    '</blockquote>'
  );
}

export function forwardQuote(
  thread: QuotedThread,
  html: string | null,
  text: string | null,
  signature: string | null,
  locale?: string,
): string {
  return (
    EMPTY_BODY +
    EMPTY_BODY +
    signatureBlock(signature) +
    '<p><strong>---------- Forwarded message ---------</strong></p>' +
    `<p>From: ${escapeHtml(quotedSender(thread))}<br>` +
    `Date: ${escapeHtml(quoteDate(thread.lastMessageAt, locale))}<br>` +
    `Subject: ${escapeHtml(thread.subject ?? '')}</p>` +
    quotedMessage(thread, html, text)
  );
}

/** A stored signature as HTML: markup stays as written, plain text is escaped line by line. */
export function signatureToHtml(signature: string | null | undefined): string {
  const trimmed = (signature ?? '').trim();
  if (!trimmed) return '';
  if (/<[A-Za-z0-9_]/.test(trimmed)) return trimmed;
  return escapeHtml(trimmed).replace(/\r?\n/g, '<br>');
}

export function signatureBlock(signature: string | null | undefined): string {
  const html = signatureToHtml(signature);
  return html ? `<div ${SIGNATURE_ATTR}="">${html}</div>` : '';
}

export function withSignature(base: string, signature: string | null | undefined): string {
  const block = signatureBlock(signature);
  return block ? base + EMPTY_BODY + block : base;
}

// The attributes of one paragraph start tag with a zero top-and-bottom margin put first.
function zeroMargin(attrs: string): string {
  const style = /(^|\s)style\s*=\s*"([^"]*)"/i.exec(attrs);
  if (!style) return `${attrs} style="margin:0"`;
  const value = style[2];
  if (/^margin:\s*0\s*(;|$)/.test(value)) return attrs;
  const valueEnd = style.index + style[0].length - 1; // the closing quote
  const valueStart = valueEnd - value.length;
  return `${attrs.slice(0, valueStart)}margin:0;${value}${attrs.slice(valueEnd)}`;
}

const P_START = /(<p)(\s[^>]*)?>/gi;

/**
 * Makes sent HTML look as the editor showed it. The passes run in this order: compact spacing
 * (every paragraph without margin, empty ones kept a line high), table cells (never a margin),
 * then the default-font wrapper.
 */
export function normalizeOutgoingHtml(html: string, compact: boolean): string {
  let out = html;
  if (compact) {
    out = out.replace(/(<p)(\s[^>]*)?>(<\/p>)?/gi, (_m, open: string, attrs?: string, close?: string) =>
      `${open}${zeroMargin(attrs ?? '')}>${close ? `<br>${close}` : ''}`,
    );
  }
  out = out.replace(/<table[\s\S]*?<\/table>/gi, (table) =>
    table.replace(P_START, (_m, open: string, attrs?: string) => `${open}${zeroMargin(attrs ?? '')}>`),
  );
  return `<div style="font-family:${DEFAULT_FONT_FAMILY};font-size:${DEFAULT_FONT_SIZE_PT}pt">${out}</div>`;
}

const ENTITIES: Record<string, string> = {
  amp: '&',
  lt: '<',
  gt: '>',
  quot: '"',
  '#39': "'",
  apos: "'",
  nbsp: ' ',
};

/** Plain text of HTML; entities are decoded once, so "&amp;nbsp;" stays "&nbsp;". */
export function htmlToText(html: string): string {
  return html
    .replace(/<(style|script)\b[^>]*>[\s\S]*?<\/\1\s*>/gi, '')
    .replace(/<br\b[^>]*>/gi, '\n')
    .replace(/<\/(p|div|tr|li|h[1-6]|table|blockquote)\s*>/gi, '\n')
    .replace(/<\/(td|th)\s*>/gi, ' ')
    .replace(/<[^>]*>/g, '')
    .replace(/&(amp|lt|gt|quot|#39|apos|nbsp);/g, (_m, name: string) => ENTITIES[name])
    .replace(/[ \t]*\n[ \t]*/g, '\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}
