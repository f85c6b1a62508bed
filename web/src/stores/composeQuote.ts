// The quoted body enters the editor, which runs in the app's origin: it is sanitised first (no
// scripts, handlers or data- attributes, so no quoted signature marker), and its remote content is
// blocked unless the reader's rule allows that message's images.
import { safeMailHtml } from '../domain/mailHtml';
import type { Thread } from '../domain/threading';
import { accountsStore } from './accountsStore';
import { prefsStore } from './prefsStore';

function imagesAllowed(thread: Thread): boolean {
  const prefs = prefsStore.getState();
  if (prefs.remoteImages === 'always') return true;
  const folder = accountsStore.getState().folders.find((f) => f.id === thread.folderId);
  return !!folder && prefs.allowedImages.includes(`${thread.accountId}:${folder.path}:${thread.id}`) // the body key;
}

export function quoteSafeHtml(html: string | null, thread: Thread): string | null {
  return html ? safeMailHtml(html, imagesAllowed(thread)) : html;
}
