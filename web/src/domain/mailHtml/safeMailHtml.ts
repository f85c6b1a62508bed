// Mail HTML made safe to place anywhere outside the reader's frame (print, quotes in the composer).
import { blockRemoteContent } from './blockRemote';
import { sanitizeMailHtml } from './sanitize';

export function safeMailHtml(html: string, showRemote: boolean): string {
  const clean = sanitizeMailHtml(html);
  return showRemote ? clean : blockRemoteContent(clean).html;
}
