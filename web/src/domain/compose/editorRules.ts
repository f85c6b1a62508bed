// Pure rules of the rich-text editor: link addresses, indentation levels and what the toolbar
// shows for the font and the size.

/** The link form's text as an address: a scheme kept, an e-mail as mailto:, else https://. */
export function normalizeLinkHref(text: string): string {
  const t = text.trim();
  if (/^[A-Za-z][A-Za-z0-9+.-]*:/.test(t)) return t;
  if (/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(t)) return `mailto:${t}`;
  return `https://${t}`;
}

// Addresses the editor may link to; anything else (javascript:, data:, vbscript: …) links nothing.
const SAFE_SCHEMES = new Set(['http', 'https', 'mailto', 'tel', 'ftp', 'ftps', 'cid', 'sms', 'callto', 'xmpp']);

/** A link address the editor keeps: a safe scheme, or none at all (relative and anchor links). */
export function isAllowedLinkUri(uri: string | null | undefined): boolean {
  if (!uri) return false;
  // Browsers drop control characters and blanks inside a scheme, so do that before looking.
  const cleaned = uri.replace(/[\u0000-\u0020\u007f-\u00a0\u1680\u180e\u2000-\u2029\u205f\u3000\ufeff]/g, '');
  const scheme = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(cleaned);
  if (!scheme) return !/^[A-Za-z][A-Za-z0-9+.-]*&#|^[A-Za-z][A-Za-z0-9+.-]*%3a/i.test(cleaned);
  return SAFE_SCHEMES.has(scheme[1].toLowerCase());
}

export const MAX_INDENT = 8;
export const INDENT_STEP_PX = 40;

/** The indentation level of a left margin: pixels / 40 to the nearest level, at most 8. */
export function indentFromMargin(marginLeft: string | null | undefined): number {
  const m = /^\s*(\d+(?:\.\d+)?)px\s*$/i.exec(marginLeft ?? '');
  const px = m ? Number(m[1]) : 0;
  return px > 0 ? Math.min(MAX_INDENT, Math.round(px / INDENT_STEP_PX)) : 0;
}

export function clampIndent(level: number): number {
  return Math.max(0, Math.min(MAX_INDENT, level));
}

export interface FontChoice {
  label: string;
  /** null: the default font, written as no family at all. */
  stack: string | null;
}

export const FONTS: FontChoice[] = [
  { label: 'Arial', stack: null },
  { label: 'Aptos', stack: 'Aptos, Calibri, Arial, sans-serif' },
  { label: 'Calibri', stack: 'Calibri, Carlito, Arial, sans-serif' },
  { label: 'Segoe UI', stack: 'Segoe UI, Arial, sans-serif' },
  { label: 'Helvetica', stack: 'Helvetica, Arial, sans-serif' },
  { label: 'Verdana', stack: 'Verdana, Geneva, sans-serif' },
  { label: 'Tahoma', stack: 'Tahoma, Verdana, sans-serif' },
  { label: 'Georgia', stack: 'Georgia, Times New Roman, serif' },
  { label: 'Times New Roman', stack: 'Times New Roman, Times, serif' },
  { label: 'Courier New', stack: 'Courier New, Courier, monospace' },
];

export const FONT_SIZES = [8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 36, 48, 72];

export const TEXT_COLOURS = [
  '#000000', '#262626', '#404040', '#595959', '#7f7f7f', '#a6a6a6', '#bfbfbf', '#d9d9d9', '#f2f2f2', '#ffffff',
  '#c00000', '#ff0000', '#ffc000', '#ffff00', '#92d050', '#00b050', '#00b0f0', '#0070c0', '#002060', '#7030a0',
];
export const HIGHLIGHT_COLOURS = [
  '#ffff00', '#00ff00', '#00ffff', '#ff00ff', '#ffc000', '#ff9999', '#99ccff', '#ccffcc', '#e0e0e0', '#c0c0c0',
];

/** The font button's text for a font-family value. */
export function fontLabel(family: string | null | undefined): string {
  if (!family) return 'Arial';
  const first = family.split(',')[0].trim().replace(/^["']|["']$/g, '').trim();
  if (!first) return 'Arial';
  return FONTS.find((f) => f.label.toLowerCase() === first.toLowerCase())?.label ?? first;
}

/** The size button's text for a font-size value: points, pixels turned into half points. */
export function sizeLabel(size: string | null | undefined): string {
  if (!size) return '11';
  const m = /^([\d.]+)\s*(pt|px)?$/i.exec(size.trim());
  if (!m || !/^\d*\.?\d+$|^\d+\.$/.test(m[1])) return size;
  const n = Number(m[1]);
  if (Number.isNaN(n)) return size;
  const pt = m[2]?.toLowerCase() === 'px' ? Math.round(n * 0.75 * 2) / 2 : n;
  return String(pt);
}
