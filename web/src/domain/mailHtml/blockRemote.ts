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

/** Holds back what one element would load by itself; true for a remote image (the bar counts those). An image
 * without alt text goes: it is most likely a pixel. */
export function holdBackElement(el: Element): boolean {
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
  return false;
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
