// The body a reply or forward from a key or the list's menu quotes, got as the reader's Reply button gets it.
import { frontendLog } from '../ipc/frontendLog';
import { accountsSeam, bodiesSeam, type CachedBody, type SeamThread } from './seams';

/**
 * The body of the thread's newest message: from memory, the database or the server, waited for. Null when it
 * cannot be had (logged); the composer then quotes what it knows of the thread.
 */
export async function bodyToQuote(thread: SeamThread): Promise<CachedBody | null> {
  const folder = accountsSeam()?.getState().folders.find((f) => f.id === thread.folderId);
  const bodies = bodiesSeam();
  if (!folder || !bodies) {
    frontendLog.warn(`reply: no body for message ${thread.id}: ${folder ? 'the body store is not plugged in' : 'its folder is unknown'}`);
    return null;
  }
  const { entry, error } = await bodies.fetchBody(thread.accountId, folder.path, thread.id);
  if (!entry) frontendLog.warn(`reply: body of ${folder.path} ${thread.id} not fetched:`, error);
  return entry;
}
