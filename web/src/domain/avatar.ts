// Colours and initials of accounts, addresses and avatars: the same address looks the same
// in every view and on every machine.

/** The account colour that means "pick one from the address". */
export const DEFAULT_ACCOUNT_COLOUR = '#5B8DEF';

export const AVATAR_PALETTE = [
  '#4F5CD6',
  '#1F8C7D',
  '#2E7D4F',
  '#D9782B',
  '#C24780',
  '#7A4FD1',
  '#2E6BEB',
  '#C94A3B',
  '#4A5973',
  '#8A6B4A',
] as const;

/** The colour menu's swatches, in menu order. */
export const NAMED_COLOURS: readonly { name: string; colour: string }[] = [
  { name: 'Red', colour: '#C94A3B' },
  { name: 'Orange', colour: '#D9782B' },
  { name: 'Brown', colour: '#8A6B4A' },
  { name: 'Green', colour: '#2E7D4F' },
  { name: 'Teal', colour: '#1F8C7D' },
  { name: 'Blue', colour: '#2E6BEB' },
  { name: 'Indigo', colour: '#4F5CD6' },
  { name: 'Purple', colour: '#7A4FD1' },
  { name: 'Pink', colour: '#C24780' },
  { name: 'Slate', colour: '#4A5973' },
];

/** The address of a mailbox text ("Name <a@b>" or "a@b"), trimmed and lower-cased. */
export function addressKey(text: string): string {
  if (!text) return '';
  let part = text;
  const open = text.indexOf('<');
  if (open >= 0) {
    const close = text.indexOf('>', open + 1);
    const inner = close > open ? text.slice(open + 1, close) : '';
    if (inner) part = inner;
  }
  return part.trim().toLowerCase();
}

const utf8 = new TextEncoder();

/** FNV-1a over the UTF-8 bytes, mixed by MurmurHash3's finaliser, picks one palette colour. */
export function colourForAddress(text: string): string {
  let h = 0x811c9dc5;
  for (const b of utf8.encode(addressKey(text))) {
    h = Math.imul(h ^ b, 0x01000193) >>> 0;
  }
  h = (h ^ (h >>> 16)) >>> 0;
  h = Math.imul(h, 0x85ebca6b) >>> 0;
  h = (h ^ (h >>> 13)) >>> 0;
  h = Math.imul(h, 0xc2b2ae35) >>> 0;
  h = (h ^ (h >>> 16)) >>> 0;
  return AVATAR_PALETTE[h % AVATAR_PALETTE.length];
}

/** The chosen colour, or the address's own one when none was chosen ("automatic"). */
export function entryColour(colour: string | null | undefined, address: string): string {
  if (!colour || colour.toUpperCase() === DEFAULT_ACCOUNT_COLOUR) return colourForAddress(address);
  return colour;
}

function firstCodePoint(text: string): string {
  const cp = text.codePointAt(0);
  return cp === undefined ? '' : String.fromCodePoint(cp);
}

const WORD_SEPARATOR = /[^\p{L}\p{N}]+/u;
const STARTS_WITH_LETTER = /^\p{L}/u;

/** One or two capitals for an avatar: from the name's words, else from the address, else "?". */
export function initials(name: string | null | undefined, address?: string | null): string {
  const n = (name ?? '').replace(/<[^>]*>/g, '').replace(/"/g, '').trim();
  const k = addressKey(address || name || '');
  const words = n === '' || n.toLowerCase() === k ? [] : n.split(WORD_SEPARATOR).filter((w) => STARTS_WITH_LETTER.test(w));
  if (words.length >= 2) return (firstCodePoint(words[0]) + firstCodePoint(words[1])).toUpperCase();
  if (words.length === 1) return firstCodePoint(words[0]).toUpperCase();
  if (!k) return '?';
  const at = k.indexOf('@');
  const local = at >= 0 ? k.slice(0, at) : k;
  const domain = at >= 0 ? k.slice(at + 1) : '';
  return ((firstCodePoint(local) || '?') + firstCodePoint(domain)).toUpperCase();
}
