// The signature's HTML as the editor writes it out and draws it: sanitised, recoloured for the theme.
import DOMPurify from 'dompurify';
import { adaptColours } from '../../../domain/mailHtml';

const FORBID_TAGS = ['script', 'style', 'iframe', 'object', 'embed', 'form', 'input', 'link', 'meta'];

export function sanitizeSignatureHtml(html: string): string {
  return DOMPurify.sanitize(html, { FORBID_TAGS, ALLOW_DATA_ATTR: false });
}

/** The computed colour of a theme variable, read through a hidden probe on the body. */
function themeColour(variable: string): string {
  const probe = document.createElement('span');
  probe.style.cssText = `display:none;color:var(${variable})`;
  document.body.appendChild(probe);
  const colour = getComputedStyle(probe).color;
  probe.remove();
  return colour;
}

/** Draws a signature into the element's shadow root, in the theme's colours. */
export function drawSignature(element: HTMLElement, html: string): void {
  const root = element.shadowRoot ?? element.attachShadow({ mode: 'open' });
  const text = themeColour('--fg-primary');
  const link = themeColour('--accent');
  const background = themeColour('--bg-raised');
  const style =
    `:host{display:block;color:${text};font-family:Arial,Helvetica,sans-serif;font-size:11pt;line-height:1.4}` +
    `a{color:${link}}img{max-width:100%}`;
  const body = adaptColours(sanitizeSignatureHtml(html), { background, text, link });
  root.innerHTML = `<style>${style}</style>${body}`;
}
