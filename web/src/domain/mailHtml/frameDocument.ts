// The whole document of the mail's frame. Its content policy comes first in the head, so nothing the
// mail holds can load before the policy is in force.
import latinExtFont from '@fontsource-variable/inter/files/inter-latin-ext-wght-normal.woff2?url';
import latinFont from '@fontsource-variable/inter/files/inter-latin-wght-normal.woff2?url';
import { parseCssColour, relativeLuminance } from './colour';

const LATIN_EXT_RANGE =
  'U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,U+1D00-1DBF,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C4,U+2113,U+2C60-2C7F,U+A720-A7FF';
const LATIN_RANGE =
  'U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD';

/** Where the frame may load from: inline styles, data: media, the app's fonts; https: media once allowed. */
export function mailContentPolicy(showRemote: boolean): string {
  const media = showRemote ? 'data: https:' : 'data:';
  return `default-src 'none'; img-src ${media}; media-src ${media}; style-src 'unsafe-inline'; font-src pelory://app`;
}

/** The head's opening: the policy, then no referrer on anything the mail links to or loads. */
export function policyHead(showRemote: boolean): string {
  return (
    `<meta http-equiv="Content-Security-Policy" content="${mailContentPolicy(showRemote)}">` +
    '<meta name="referrer" content="no-referrer">'
  );
}

export interface FontUrls {
  latinExt: string;
  latin: string;
}

/** The bundled Inter files as absolute URLs: the frame's document has no base of its own. */
export function bundledInterUrls(base: string = document.baseURI): FontUrls {
  return { latinExt: new URL(latinExtFont, base).href, latin: new URL(latinFont, base).href };
}

function fontFace(url: string, range: string): string {
  return (
    `@font-face{font-family:"Inter Variable";font-style:normal;font-weight:100 900;font-display:swap;` +
    `src:url("${url}") format("woff2-variations");unicode-range:${range};}`
  );
}

export interface FrameColours {
  text: string;
  background: string;
  link: string;
}

export interface FrameDocumentInput {
  body: string;
  showRemote: boolean;
  colours: FrameColours;
  bottomInset: number;
  fonts: FontUrls;
}

export function mailFrameDocument({ body, showRemote, colours, bottomInset, fonts }: FrameDocumentInput): string {
  // Scroll bars and form controls of the frame follow the theme, not the system.
  const background = parseCssColour(colours.background);
  const scheme = background && relativeLuminance(background) < 0.5 ? 'dark' : 'light';
  const style = [
    fontFace(fonts.latinExt, LATIN_EXT_RANGE),
    fontFace(fonts.latin, LATIN_RANGE),
    `html{color-scheme:${scheme};}`,
    'html,body{margin:0;padding:0;}',
    `body{font-family:"Inter Variable",Inter,-apple-system,"Segoe UI",Roboto,sans-serif;font-size:14px;line-height:1.6;` +
      `color:${colours.text};background:${colours.background};padding:24px 28px ${32 + bottomInset}px;` +
      'overflow-wrap:anywhere;word-break:break-word;}',
    `a{color:${colours.link};text-decoration:none;}a:hover{text-decoration:underline;}`,
    'img{max-width:100%;height:auto;}',
    `blockquote{border-left:3px solid rgba(128,128,128,0.25);margin:0;padding-left:16px;color:${colours.text};opacity:0.8;}`,
    'pre{overflow-x:auto;background:rgba(128,128,128,0.08);padding:10px;border-radius:6px;}',
  ].join('');
  return (
    '<!doctype html><html><head>' +
    policyHead(showRemote) +
    '<meta charset="utf-8">' +
    '<meta name="viewport" content="width=device-width, initial-scale=1">' +
    '<base target="_blank">' +
    `<style>${style}</style>` +
    `</head><body>${body}</body></html>`
  );
}
