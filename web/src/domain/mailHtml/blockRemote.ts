// Remote references that load by themselves (tracking pixels, remote images and styles) are taken out
// until the user lets them in. The frame's content policy blocks whatever this misses; this pass gives
// the count for the bar and keeps alt texts in place.
import { parseInert, serializeBody } from './inertDocument';

const REMOTE = /^\s*https?:/i;
const REMOTE_URL = /url\(\s*(['"]?)\s*https?:[^)]*\)/gi;

// One remote candidate is enough for the browser to fetch it.
function isRemote(name: string, value: string): boolean {
  if (name === 'srcset') return value.split(',').some((candidate) => REMOTE.test(candidate));
  return REMOTE.test(value);
}

function stripRemote(el: Element, names: readonly string[]): boolean {
  let removed = false;
  for (const name of names) {
    const value = el.getAttribute(name);
    if (value !== null && isRemote(name, value)) {
      el.removeAttribute(name);
      removed = true;
    }
  }
  return removed;
}

export interface BlockResult {
  html: string;
  blocked: number;
}

const SVG_NS = 'http://www.w3.org/2000/svg';

/** Holds back what one element would load by itself; true for a remote image (the bar counts those). An image
 * without alt text goes: it is most likely a pixel. */
export function holdBackElement(el: Element): boolean {
  if (el.namespaceURI === SVG_NS) {
    // An SVG image or filter image loads its href as an img does its src.
    const image = (el.localName === 'image' || el.localName === 'feImage') && stripRemote(el, ['href', 'xlink:href']);
    stripRemoteStyle(el);
    return image;
  }
  // A table's or cell's background image: it stays (the frame's content policy holds it back until images are
  // let in), yet it is an image the bar offers to load.
  const background = el.getAttribute('background');
  const remoteBackground = background !== null && isRemote('background', background);
  switch (el.localName) {
    case 'img': {
      const blocked = stripRemote(el, ['src', 'srcset']);
      if (blocked && !el.getAttribute('alt')) {
        el.remove();
        return true;
      }
      stripRemoteStyle(el);
      return blocked;
    }
    case 'source':
      stripRemote(el, ['src', 'srcset']);
      break;
    case 'video':
    case 'audio':
      stripRemote(el, ['src', 'poster']);
      break;
    case 'link':
      el.remove();
      return false;
  }
  stripRemoteStyle(el);
  return remoteBackground;
}

function stripRemoteStyle(el: Element): void {
  const style = el.getAttribute('style');
  if (!style) return;
  REMOTE_URL.lastIndex = 0;
  if (REMOTE_URL.test(style)) el.setAttribute('style', style.replace(REMOTE_URL, 'none'));
}

export function blockRemoteContent(html: string): BlockResult {
  const doc = parseInert(html);
  let blocked = 0;
  for (const el of Array.from(doc.body.querySelectorAll('*'))) if (holdBackElement(el)) blocked++;
  return { html: serializeBody(doc), blocked };
}
