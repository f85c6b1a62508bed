// Colour arithmetic for legible mail: reading CSS colour texts, WCAG contrast and a lightness search.

export interface Colour {
  r: number;
  g: number;
  b: number;
  /** 0..1 */
  a: number;
}

export const MIN_CONTRAST = 4.5;
const LIGHTNESS_STEP = 0.01;
const MAX_STEPS = 100;
const DARK_LUMINANCE = 0.5;

const NAMED: Record<string, string> = {
  black: '000000', silver: 'c0c0c0', gray: '808080', grey: '808080', white: 'ffffff',
  maroon: '800000', red: 'ff0000', purple: '800080', fuchsia: 'ff00ff', magenta: 'ff00ff',
  green: '008000', lime: '00ff00', olive: '808000', yellow: 'ffff00', navy: '000080',
  blue: '0000ff', teal: '008080', aqua: '00ffff', cyan: '00ffff', orange: 'ffa500',
  pink: 'ffc0cb', brown: 'a52a2a', gold: 'ffd700', indigo: '4b0082', violet: 'ee82ee',
  darkgray: 'a9a9a9', darkgrey: 'a9a9a9', dimgray: '696969', dimgrey: '696969',
  lightgray: 'd3d3d3', lightgrey: 'd3d3d3', slategray: '708090', slategrey: '708090',
  darkslategray: '2f4f4f', darkslategrey: '2f4f4f', lightblue: 'add8e6', darkblue: '00008b',
  royalblue: '4169e1', steelblue: '4682b4', cornflowerblue: '6495ed', darkgreen: '006400',
  seagreen: '2e8b57', forestgreen: '228b22', crimson: 'dc143c', firebrick: 'b22222',
  darkred: '8b0000', whitesmoke: 'f5f5f5', gainsboro: 'dcdcdc', ghostwhite: 'f8f8ff',
  ivory: 'fffff0', beige: 'f5f5dc', linen: 'faf0e6',
};

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const NUMBER = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?$/i;

function readNumber(text: string, suffix = ''): { value: number; suffixed: boolean } | null {
  let body = text;
  let suffixed = false;
  if (suffix && body.endsWith(suffix)) {
    body = body.slice(0, -suffix.length);
    suffixed = true;
  }
  return NUMBER.test(body) ? { value: Number(body), suffixed } : null;
}

function parseHex(digits: string): Colour | null {
  if (!/^[0-9a-f]+$/.test(digits)) return null;
  let pairs: string[];
  if (digits.length === 3 || digits.length === 4) pairs = [...digits].map((d) => d + d);
  else if (digits.length === 6 || digits.length === 8) pairs = digits.match(/../g) ?? [];
  else return null;
  const [r, g, b, a] = pairs.map((p) => parseInt(p, 16));
  return { r, g, b, a: a === undefined ? 1 : a / 255 };
}

function readAlpha(part: string | undefined): number {
  if (part === undefined) return 1;
  const n = readNumber(part, '%');
  if (!n) return 1;
  return clamp(n.suffixed ? n.value / 100 : n.value, 0, 1);
}

function readChannel(part: string): number | null {
  const n = readNumber(part, '%');
  if (!n) return null;
  return clamp(Math.round(n.suffixed ? (n.value * 255) / 100 : n.value), 0, 255);
}

function readFraction(part: string): number | null {
  const n = readNumber(part, '%');
  return n ? clamp(n.value / 100, 0, 1) : null;
}

// A newsletter repeats a handful of colour texts thousands of times.
const parsed = new Map<string, Readonly<Colour> | null>();
const PARSED_LIMIT = 1024;

/** The colour a CSS colour text names; null when it is not one this module reads. */
export function parseCssColour(text: string): Readonly<Colour> | null {
  let c = parsed.get(text);
  if (c !== undefined) return c;
  c = readCssColour(text);
  if (c) Object.freeze(c);
  if (parsed.size >= PARSED_LIMIT) parsed.clear();
  parsed.set(text, c);
  return c;
}

function readCssColour(text: string): Colour | null {
  const t = text.trim().toLowerCase();
  if (!t) return null;
  if (t === 'transparent') return { r: 0, g: 0, b: 0, a: 0 };
  const named = NAMED[t];
  if (named) return parseHex(named);
  if (t.startsWith('#')) return parseHex(t.slice(1));
  const m = /^(rgba?|hsla?)\((.*)\)$/.exec(t);
  if (!m) return null;
  const parts = m[2].split(/[,/\s]+/).filter((p) => p !== '');
  if (parts.length < 3) return null;
  if (m[1].startsWith('rgb')) {
    const [r, g, b] = parts.slice(0, 3).map(readChannel);
    if (r === null || g === null || b === null) return null;
    return { r, g, b, a: readAlpha(parts[3]) };
  }
  const hue = readNumber(parts[0], 'deg');
  const s = readFraction(parts[1]);
  const l = readFraction(parts[2]);
  if (!hue || s === null || l === null) return null;
  return { ...hslToRgb(((hue.value % 360) + 360) % 360, s, l), a: readAlpha(parts[3]) };
}

export function hslToRgb(h: number, s: number, l: number): Colour {
  const c = (1 - Math.abs(2 * l - 1)) * s;
  const hp = h / 60;
  const x = c * (1 - Math.abs((hp % 2) - 1));
  const [r1, g1, b1] =
    hp < 1 ? [c, x, 0] : hp < 2 ? [x, c, 0] : hp < 3 ? [0, c, x] : hp < 4 ? [0, x, c] : hp < 5 ? [x, 0, c] : [c, 0, x];
  const m = l - c / 2;
  const ch = (v: number) => clamp(Math.round((v + m) * 255), 0, 255);
  return { r: ch(r1), g: ch(g1), b: ch(b1), a: 1 };
}

export function rgbToHsl(c: Colour): { h: number; s: number; l: number } {
  const r = c.r / 255, g = c.g / 255, b = c.b / 255;
  const max = Math.max(r, g, b), min = Math.min(r, g, b);
  const l = (max + min) / 2;
  const d = max - min;
  if (d === 0) return { h: 0, s: 0, l };
  const s = d / (1 - Math.abs(2 * l - 1));
  let h: number;
  if (max === r) h = ((g - b) / d) % 6;
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  h *= 60;
  if (h < 0) h += 360;
  return { h, s, l };
}

/** The colour as it shows over an opaque background. */
export function over(colour: Colour, background: Colour): Colour {
  if (colour.a >= 1) return { ...colour, a: 1 };
  const mix = (c: number, b: number) => c * colour.a + b * (1 - colour.a);
  return { r: mix(colour.r, background.r), g: mix(colour.g, background.g), b: mix(colour.b, background.b), a: 1 };
}

export function relativeLuminance(c: Colour): number {
  const lin = (v: number) => {
    const x = clamp(v, 0, 255) / 255;
    return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

export function contrastRatio(a: Colour, b: Colour): number {
  const la = relativeLuminance(a), lb = relativeLuminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export function toHex(c: Colour): string {
  const h = (v: number) => clamp(Math.round(v), 0, 255).toString(16).padStart(2, '0');
  return `#${h(c.r)}${h(c.g)}${h(c.b)}`;
}

/** Moves the colour's lightness away from the background until the text is legible (or as close as it gets). */
export function raiseContrast(colour: Colour, background: Colour): Colour {
  const c = over(colour, background);
  let bestRatio = contrastRatio(c, background);
  if (bestRatio >= MIN_CONTRAST) return c;
  const sign = relativeLuminance(background) < DARK_LUMINANCE ? 1 : -1;
  const { h, s, l } = rgbToHsl(c);
  let best = c;
  for (let step = 1; step <= MAX_STEPS; step++) {
    const lightness = clamp(l + sign * step * LIGHTNESS_STEP, 0, 1);
    const candidate = hslToRgb(h, s, lightness);
    const ratio = contrastRatio(candidate, background);
    if (ratio >= MIN_CONTRAST) return candidate;
    if (ratio > bestRatio) {
      bestRatio = ratio;
      best = candidate;
    }
    if (lightness <= 0 || lightness >= 1) break;
  }
  return best;
}
