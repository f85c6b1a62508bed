// Keeps mail legible on the theme: where exactly one of text and background comes from the mail,
// the text colour is moved until it reaches the minimum contrast.
import { type Colour, MIN_CONTRAST, contrastRatio, over, parseCssColour, raiseContrast, toHex } from './colour';
import { parseInert, serializeBody } from './inertDocument';

export interface ThemeColours {
  background: string;
  text: string;
  link?: string;
}

export interface ColourContext {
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

// The style object is only read where there is a style attribute: building it costs more than the rest.
function ownBackground(el: HTMLElement, styled: boolean): Colour | null {
  return (styled ? visibleColour(el.style?.backgroundColor) : null) ?? visibleColour(el.getAttribute('bgcolor'));
}

function ownText(el: HTMLElement, styled: boolean): Colour | null {
  const inline = styled && el.style?.color ? parseCssColour(el.style.color) : null;
  if (inline) return inline;
  if (el.tagName === 'FONT') {
    const attr = el.getAttribute('color');
    return attr ? parseCssColour(attr) : null;
  }
  return null;
}

/** The theme's starting point of the walk; null when its colours cannot be read (the mail stays as it is). */
export interface ColourWalk {
  start: ColourContext;
  link: Colour | null;
}

export function colourWalk(theme: ThemeColours): ColourWalk | null {
  const themeBg = parseCssColour(theme.background);
  const themeText = parseCssColour(theme.text);
  if (!themeBg || !themeText) return null;
  const bg = { ...themeBg, a: 1 };
  const text = over(themeText, bg);
  const linkParsed = theme.link ? parseCssColour(theme.link) : null;
  return {
    start: { bg, bgFromMail: false, wanted: text, wantedFromMail: false, rendered: text },
    link: linkParsed ? over(linkParsed, bg) : null,
  };
}

/** Adapts one element under its parent's context; the result is its children's context. */
export function adaptElement(el: HTMLElement, ctx: ColourContext, walk: ColourWalk): ColourContext {
  const styled = el.hasAttribute('style');
  const ownBg = ownBackground(el, styled);
  const ownFg = ownText(el, styled);
  const linkColour = el.tagName === 'A' ? walk.link : null;
  if (!ownBg && !ownFg && !linkColour) {
    // Nothing of its own: the parent's context holds, unless its text needs lifting (it did not for the parent).
    if (ctx.bgFromMail === ctx.wantedFromMail || contrastRatio(ctx.wanted, ctx.bg) >= MIN_CONTRAST) return ctx;
  }
  const elBg = ownBg ? over(ownBg, ctx.bg) : ctx.bg;
  const bgFromMail = ownBg !== null || ctx.bgFromMail;
  const ownOver = ownFg ? over(ownFg, elBg) : null;
  const wanted = ownOver ?? linkColour ?? ctx.wanted;
  const wantedFromMail = ownFg ? true : linkColour ? false : ctx.wantedFromMail;
  const inherited = ownOver ?? linkColour ?? ctx.rendered;
  const final =
    bgFromMail !== wantedFromMail && contrastRatio(wanted, elBg) < MIN_CONTRAST ? raiseContrast(wanted, elBg) : wanted;
  let rendered = inherited;
  if (el.style && final !== inherited && toHex(final) !== toHex(inherited)) {
    el.style.color = toHex(final);
    rendered = final;
  }
  return { bg: elBg, bgFromMail, wanted, wantedFromMail, rendered };
}

export function adaptColours(html: string, theme: ThemeColours): string {
  const walk = colourWalk(theme);
  if (!walk) return html;
  try {
    const doc = parseInert(html);
    const visit = (el: HTMLElement, ctx: ColourContext) => {
      const next = adaptElement(el, ctx, walk);
      for (const child of Array.from(el.children)) visit(child as HTMLElement, next);
    };
    for (const child of Array.from(doc.body.children)) visit(child as HTMLElement, walk.start);
    return serializeBody(doc);
  } catch {
    return html;
  }
}
