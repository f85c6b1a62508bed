// The sanitiser every mail HTML passes before it is shown, printed or quoted.
import DOMPurify from 'dompurify';

export const SANITIZE_CONFIG = {
  FORBID_TAGS: ['script', 'style', 'iframe', 'object', 'embed'],
  FORBID_ATTR: ['onerror', 'onload', 'onclick'],
  ALLOW_DATA_ATTR: false,
};

const SVG_NS = 'http://www.w3.org/2000/svg';
const MATHML_NS = 'http://www.w3.org/1998/Math/MathML';

type Purifier = ReturnType<typeof DOMPurify>;

/** Links outside HTML (an SVG `a`, any MathML element with an href) navigate the frame itself whatever the
 * base target says, so a relative one would replace the mail with a file of the app: they lose their target. */
export function addMailHooks(purifier: Purifier): Purifier {
  // Outside a document (no DOM) DOMPurify answers an instance without hooks, and sanitises nothing either.
  if (!purifier.isSupported) return purifier;
  purifier.addHook('uponSanitizeAttribute', (node, data) => {
    if (data.attrName !== 'href' && data.attrName !== 'xlink:href') return;
    const ns = node.namespaceURI;
    if (ns === MATHML_NS || (ns === SVG_NS && node.localName === 'a')) data.keepAttr = false;
  });
  return purifier;
}

// Bound to the page's window as the module loads, as DOMPurify's own instance is.
const purifier = addMailHooks(DOMPurify());

/** DOMPurify's allow-list (HTML, SVG, MathML; no handlers, script URLs or `target`), minus the mail's own style
 * sheets and the links outside HTML. */
export function sanitizeMailHtml(html: string): string {
  return purifier.sanitize(html, SANITIZE_CONFIG);
}
