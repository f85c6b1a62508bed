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

export function blockRemoteContent(html: string): BlockResult {
  const doc = parseInert(html);
  let blocked = 0;
  for (const img of Array.from(doc.querySelectorAll('img'))) {
    if (!stripRemote(img, ['src', 'srcset'])) continue;
    blocked++;
    if (!img.getAttribute('alt')) img.remove();
  }
  for (const source of Array.from(doc.querySelectorAll('source'))) stripRemote(source, ['src', 'srcset']);
  for (const media of Array.from(doc.querySelectorAll('video, audio'))) stripRemote(media, ['src', 'poster']);
  for (const link of Array.from(doc.querySelectorAll('link'))) link.remove();
  for (const el of Array.from(doc.querySelectorAll('[style]'))) {
    const style = el.getAttribute('style') ?? '';
    REMOTE_URL.lastIndex = 0;
    if (REMOTE_URL.test(style)) el.setAttribute('style', style.replace(REMOTE_URL, 'none'));
  }
  return { html: serializeBody(doc), blocked };
}
