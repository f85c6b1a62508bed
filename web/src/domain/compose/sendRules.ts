// Pure rules of the sending path: From formatting and send-as, the Sent-copy decision, the
// transient-failure test, address lists and inline images.
import type { OutgoingAttachment } from '../../types';

/** The account fields the Sent-copy decision reads. */
export interface SendingAccount {
  smtp_mode: string;
  smtp_host: string | null;
}

export interface SendAsIdentity {
  email: string;
  display_name: string | null;
}

const NEEDS_QUOTES = /[@<>,;:\\"]/;

/** A display name as a quoted string when it holds a character that would break the header. */
export function quoteDisplayName(name: string): string {
  return NEEDS_QUOTES.test(name) ? `"${name.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"` : name;
}

export function formatMailbox(displayName: string | null | undefined, address: string): string {
  const name = (displayName ?? '').trim();
  if (!name || name === address) return address;
  return `${quoteDisplayName(name)} <${address}>`;
}

/** The chosen send-as identity, null for the account's own address; throws for an unknown one. */
export function resolveSendAs<T extends SendAsIdentity>(
  accountEmail: string,
  identities: readonly T[],
  from: string | null | undefined,
): T | null {
  const chosen = (from ?? '').trim().toLowerCase();
  if (!chosen || chosen === accountEmail.trim().toLowerCase()) return null;
  const found = identities.find((i) => i.email.toLowerCase() === chosen);
  if (!found) throw new Error(`${from} is not a send-as address of ${accountEmail}`);
  return found;
}

const ADDRESS_TOKEN = /[^\s<>,;"']+@[^\s<>,;"']+/g;

/** The identity a reply should send from: the first one the answered message was addressed to. */
export function pickReplyIdentity(
  accountEmail: string,
  identities: readonly { email: string }[],
  addressText: string | null | undefined,
): string | null {
  const tokens = new Set((addressText ?? '').toLowerCase().match(ADDRESS_TOKEN) ?? []);
  if (tokens.has(accountEmail.trim().toLowerCase())) return null;
  return identities.find((i) => tokens.has(i.email.toLowerCase()))?.email ?? null;
}

// Google files what its submission hosts send in the Sent folder itself.
const SELF_FILING_HOSTS = new Set(['smtp.gmail.com', 'smtp.googlemail.com']);

export function serverKeepsSentCopy(account: SendingAccount): boolean {
  const host = (account.smtp_host ?? '').trim().toLowerCase();
  return account.smtp_mode === 'smtp' && host !== '' && SELF_FILING_HOSTS.has(host);
}

// Texts that only a network outage produces. They come first because a DNS failure reads
// "… could not resolve to any supported address", which would otherwise hit "address".
const OUTAGE_WORDS = ['connection error:', 'network error:', 'could not resolve', 'error sending request', 'transient error (4'];
const PERMANENT_WORDS = [
  'authentication',
  'credentials',
  'password',
  '535',
  'unauthorized',
  'forbidden',
  'api key',
  'configuration',
  'recipient',
  'address',
];
const TRANSIENT_WORDS = [
  'connect',
  'connection',
  'timeout',
  'dns',
  'lookup',
  'network',
  'unreachable',
  'reset',
  'refused',
  'broken pipe',
  'io error',
  'error sending request',
  'handshake',
  'unexpected eof',
];

export function errorText(error: unknown): string {
  return String(error);
}

/** Whether a failed send should wait in the Outbox (true) or be reported (false). */
export function isTransientSendError(error: unknown, online: boolean = globalThis.navigator?.onLine ?? true): boolean {
  if (!online) return true;
  const text = errorText(error).toLowerCase();
  if (OUTAGE_WORDS.some((w) => text.includes(w))) return true;
  if (PERMANENT_WORDS.some((w) => text.includes(w))) return false;
  return TRANSIENT_WORDS.some((w) => text.includes(w)) || /timed.?out/.test(text);
}

/** Where the list separators stand: `,` and `;` (a group's end), and the `:` after a group's name; none inside
 *  a quoted name, angle brackets, a domain literal or a (comment). */
export function addressSeparators(text: string): number[] {
  const at: number[] = [];
  let quoted = false;
  let angle = false;
  let square = false;
  let comment = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted || comment > 0) {
      if (c === '\\') i++;
      else if (quoted) quoted = c !== '"';
      else if (c === '(') comment++;
      else if (c === ')') comment--;
    } else if (c === '"') quoted = true;
    else if (c === '(') comment = 1;
    else if (c === '<') angle = true;
    else if (c === '>') angle = false;
    else if (c === '[') square = true;
    else if (c === ']') square = false;
    else if (!angle && !square && (c === ',' || c === ';' || c === ':')) at.push(i);
  }
  return at;
}

/** The mailboxes of a field text: `"Doe, Jane" <j@x.com>` is one; a group's name is none. */
export function splitAddressList(text: string | null | undefined): string[] {
  const t = text ?? '';
  const parts: string[] = [];
  let start = 0;
  for (const at of [...addressSeparators(t), t.length]) {
    const part = t.slice(start, at).trim();
    if (part && t[at] !== ':') parts.push(part);
    start = at + 1;
  }
  return parts;
}

const INLINE_IMAGE = /(<img\b[^>]*?\ssrc=")data:([a-z0-9.+-]+\/[a-z0-9.+-]+);base64,([^"]*)("[^>]*>)/gi;

function imageExtension(mime: string): string {
  if (mime === 'image/jpeg') return 'jpg';
  if (mime === 'image/svg+xml') return 'svg';
  return mime.slice(mime.indexOf('/') + 1);
}

export function inlineContentId(n: number): string {
  return `img${n}@pelory`;
}

/** Turns Base64 `data:` images into inline parts `img<n>@pelory`, after the given files. */
export function extractInlineImages(
  html: string,
  files: OutgoingAttachment[],
): { html: string; attachments: OutgoingAttachment[] } {
  const images: OutgoingAttachment[] = [];
  const rewritten = html.replace(INLINE_IMAGE, (_m, head: string, type: string, data: string, tail: string) => {
    const n = images.length + 1;
    const mime = type.toLowerCase();
    const contentId = inlineContentId(n);
    images.push({ filename: `image${n}.${imageExtension(mime)}`, path: '', contentType: mime, dataBase64: data, contentId });
    return `${head}cid:${contentId}${tail}`;
  });
  return { html: rewritten, attachments: images.length ? [...files, ...images] : files };
}
