// The sanitiser every mail HTML passes before it is shown, printed or quoted.
import DOMPurify from 'dompurify';

export const SANITIZE_CONFIG = {
  FORBID_TAGS: ['script', 'style', 'iframe', 'object', 'embed'],
  FORBID_ATTR: ['onerror', 'onload', 'onclick'],
  ALLOW_DATA_ATTR: false,
};

/** DOMPurify's allow-list (HTML, SVG, MathML; no handlers, script URLs or `target`), minus the mail's own style sheets. */
export function sanitizeMailHtml(html: string): string {
  return DOMPurify.sanitize(html, SANITIZE_CONFIG);
}
