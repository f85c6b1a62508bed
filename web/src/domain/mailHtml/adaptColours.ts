// Keeps mail legible on the theme: where exactly one of text and background comes from the mail,
// the text colour is moved until it reaches the minimum contrast.
import { type Colour, MIN_CONTRAST, contrastRatio, over, parseCssColour, raiseContrast, toHex } from './colour';
import { parseInert, serializeBody } from './inertDocument';

export interface ThemeColours {
  background: string;
  text: string;
  link?: string;
}

interface Context {
  bg: Colour;
  bgFromMail: boolean;
  wanted: Colour;
  wantedFromMail: boolean;
  rendered: Colour;
}

function visibleColour(text: string | null | undefined): Colour | null {
  const c = text ? parseCssColour(text) : null;
  return c && c.a > 0 ? c : null;
}

function ownBackground(el: HTMLElement): Colour | null {
  return visibleColour(el.style?.backgroundColor) ?? visibleColour(el.getAttribute('bgcolor'));
}

function ownText(el: HTMLElement): Colour | null {
  const inline = el.style?.color ? parseCssColour(el.style.color) : null;
  if (inline) return inline;
  if (el.tagName === 'FONT') {
    const attr = el.getAttribute('color');
    return attr ? parseCssColour(attr) : null;
  }
  return null;
}

export function adaptColours(html: string, theme: ThemeColours): string {
  const themeBg = parseCssColour(theme.background);
  const themeText = parseCssColour(theme.text);
  if (!themeBg || !themeText) return html;
  try {
    const bg = { ...themeBg, a: 1 };
    const text = over(themeText, bg);
    const linkParsed = theme.link ? parseCssColour(theme.link) : null;
    const link = linkParsed ? over(linkParsed, bg) : null;
    const doc = parseInert(html);

    const walk = (el: HTMLElement, ctx: Context) => {
      const ownBg = ownBackground(el);
      const elBg = ownBg ? over(ownBg, ctx.bg) : ctx.bg;
      const bgFromMail = ownBg !== null || ctx.bgFromMail;
      const ownFg = ownText(el);
      const linkColour = el.tagName === 'A' ? link : null;
      const ownOver = ownFg ? over(ownFg, elBg) : null;
      const wanted = ownOver ?? linkColour ?? ctx.wanted;
      const wantedFromMail = ownFg ? true : linkColour ? false : ctx.wantedFromMail;
      const inherited = ownOver ?? linkColour ?? ctx.rendered;
      const final =
        bgFromMail !== wantedFromMail && contrastRatio(wanted, elBg) < MIN_CONTRAST ? raiseContrast(wanted, elBg) : wanted;
      let rendered = inherited;
      if (el.style && toHex(final) !== toHex(inherited)) {
        el.style.color = toHex(final);
        rendered = final;
      }
      const next = { bg: elBg, bgFromMail, wanted, wantedFromMail, rendered };
      for (const child of Array.from(el.children)) walk(child as HTMLElement, next);
    };

    const start: Context = { bg, bgFromMail: false, wanted: text, wantedFromMail: false, rendered: text };
    for (const child of Array.from(doc.body.children)) walk(child as HTMLElement, start);
    return serializeBody(doc);
  } catch {
    return html;
  }
}
