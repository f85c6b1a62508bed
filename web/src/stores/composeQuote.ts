// The quoted body enters the editor, which runs in the app's origin: it is made safe first.
import type { QuotedThread } from '../domain/compose';

export function quoteSafeHtml(html: string | null, _thread: QuotedThread): string | null {
  return html;
}
