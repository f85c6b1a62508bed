// What the General page's buttons do: the test notification, indexing the active folder's bodies, and the
// Outbox list with its Delete.
import { accountsSeam, bodiesSeam, composeSeam } from '../app/seams';
import { deleteDraft, getDraft, insertDraft, updateDraft, type DraftFields } from '../db/drafts';
import { create } from 'zustand';
import { listUidsWithoutBody } from '../db/messages';
import {
  deleteScheduledSend,
  listScheduledSends,
  releaseScheduledSend,
  withdrawScheduledSend,
  type ScheduledSendRow,
} from '../db/outbox';
import { outboxEditPrefill } from '../domain/compose/payload';
import { errorText } from '../domain/errorText';
import * as notification from '../host/notification';
import { frontendLog } from '../ipc/frontendLog';
import type { Thread } from '../domain/threading';
import { BEING_SENT, isHeldHere, notWithdrawn, runOutboxNow } from './outboxStore';
import { toast } from './toastStore';

export const TEST_NOTIFICATION = { title: 'Pelory', body: 'Test notification — toasts are working.' };

/** Sends the test notice whatever the notifications switch says; every failure ends in an error toast. */
export async function sendTestNotification(): Promise<void> {
  try {
    let granted = await notification.isPermissionGranted();
    if (!granted) granted = (await notification.requestPermission()) === 'granted';
    if (!granted) {
      toast.error('Notifications permission denied');
      return;
    }
    await notification.sendNotification(TEST_NOTIFICATION);
  } catch (e) {
    toast.error(`Test failed: ${errorText(e)}`);
  }
}

export const INDEX_LIMIT = 5000;

export interface IndexProgress {
  done: number;
  total: number;
}

/** The run of "Index now", kept here with the run: the General page shows it whenever it is drawn. */
export interface IndexRun {
  running: boolean;
  /** Null until the run knows how many bodies it fetches. */
  progress: IndexProgress | null;
}

export const indexRunStore = create<IndexRun>()(() => ({ running: false, progress: null }));

/**
 * Fetches, one after another, every stored message of the active folder (the newest 5,000) whose body was never
 * fetched; the body store stores each and adds it to the search index. One run at a time; it goes on when the
 * page is left and ends with its toast.
 */
export async function indexActiveFolder(): Promise<void> {
  if (indexRunStore.getState().running) return;
  const accounts = accountsSeam()?.getState();
  if (!accounts || accounts.activeAccountId === null || accounts.activeFolderId === null) {
    toast.error('No active folder selected');
    return;
  }
  const folder = accounts.folders.find((f) => f.id === accounts.activeFolderId);
  if (!folder || folder.id <= 0) {
    toast.error('Folder must be synced before indexing');
    return;
  }
  const bodies = bodiesSeam();
  if (!bodies) {
    frontendLog.error('Index now: the body store is not plugged in');
    toast.error('Indexing failed: message bodies are not available');
    return;
  }
  const accountId = accounts.activeAccountId;
  indexRunStore.setState({ running: true, progress: null });
  try {
    const uids = await listUidsWithoutBody(folder.id, INDEX_LIMIT);
    if (uids.length === 0) {
      toast.success('All messages in this folder are already indexed');
      return;
    }
    indexRunStore.setState({ progress: { done: 0, total: uids.length } });
    // Counted are the bodies now in their rows; one that cannot be had now is fetched when it is opened.
    let stored = 0;
    let failed = 0;
    for (let i = 0; i < uids.length; i++) {
      try {
        await bodies.storeBody(accountId, folder.path, uids[i]);
        stored++;
      } catch (e) {
        failed++;
        frontendLog.warn(`Index now: body of ${folder.path} ${uids[i]} not stored:`, e);
      }
      indexRunStore.setState({ progress: { done: i + 1, total: uids.length } });
    }
    if (failed === 0) toast.success(`Indexed ${stored} messages`);
    else toast.error(`Indexed ${stored} messages; ${failed} could not be fetched`);
  } catch (e) {
    toast.error(errorText(e));
  } finally {
    indexRunStore.setState({ running: false, progress: null });
  }
}

export interface OutboxEntry {
  row: ScheduledSendRow;
  /** The parsed payload; null when it cannot be read. */
  payload: Record<string, unknown> | null;
  /** Found in sending without this page sending it: the app ended mid-send. Never sent again on its own. */
  interrupted: boolean;
}

export { ALREADY_SENT, BEING_SENT } from './outboxStore';

function parsedPayload(text: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** A snapshot of the queue, earliest first; a failed read is an empty list. */
export async function readOutbox(): Promise<OutboxEntry[]> {
  try {
    return (await listScheduledSends()).map((row) => ({
      row,
      payload: parsedPayload(row.payload_json),
      interrupted: row.state === 'sending' && !isHeldHere(row.id),
    }));
  } catch {
    return [];
  }
}

/**
 * Deletes a waiting entry, or an interrupted one (nobody sends it); an entry this page is sending stays, and
 * the user is told. Failures of the delete itself are ignored.
 */
export async function deleteOutboxEntry(entry: OutboxEntry): Promise<void> {
  const id = entry.row.id;
  if (isHeldHere(id)) return void toast.info(BEING_SENT);
  try {
    if (entry.interrupted) {
      await deleteScheduledSend(id);
      return;
    }
    if ((await withdrawScheduledSend(id)) === 0) toast.info(await notWithdrawn(id, entry.row.send_key));
  } catch {
    // The list is read again and shows what is left.
  }
}

/** "Send again" of an interrupted entry: back to waiting, and the worker is asked for a run. */
export async function sendOutboxEntryAgain(entry: OutboxEntry): Promise<void> {
  if (isHeldHere(entry.row.id)) return;
  try {
    await releaseScheduledSend(entry.row.id);
  } catch (e) {
    toast.error(`Send again failed: ${errorText(e)}`);
    return;
  }
  runOutboxNow();
}

/** The entry's two lines: the subject, and the first recipient with the local time it is due. */
export function outboxLines(entry: OutboxEntry, locale?: string): { subject: string; detail: string } {
  const when = new Date(entry.row.scheduled_at * 1000);
  const time = `${when.toLocaleDateString(locale, { dateStyle: 'medium' })} ${when.toLocaleTimeString(locale, { timeStyle: 'short' })}`;
  if (!entry.payload) return { subject: '(corrupted entry)', detail: time };
  const subject = typeof entry.payload.subject === 'string' && entry.payload.subject.trim() ? entry.payload.subject : '(no subject)';
  const to = Array.isArray(entry.payload.to) && typeof entry.payload.to[0] === 'string' ? entry.payload.to[0] : '';
  return { subject, detail: to ? `${to} · ${time}` : time };
}

/** The conversation a queued answer or forward refers to, as far as its row and draft tell it. */
function answeredStub(accountId: number, uid: number, folderId: number | null, subject: string): Thread {
  return {
    id: uid,
    memberUids: [uid],
    unreadUids: [],
    accountId,
    folderId: folderId ?? 0,
    subject,
    snippet: '',
    participants: [],
    messageCount: 1,
    hasUnread: false,
    isPinned: false,
    isImportant: false,
    hasAttachments: false,
    lastMessageAt: 0,
    category: null,
  };
}

export const FILES_NOT_IN_DRAFTS = 'Attachments were restored — a draft does not keep them, so re-add them if you close before sending';

/**
 * Opens a waiting message in the composer as what it was: its own draft (made again when it is gone) with the
 * row's mode and answered conversation. The draft holds the content first, only then is the row withdrawn; a
 * failure on the way keeps the row queued and removes a draft made for it. Its files and inline images come
 * back. Answers whether the composer opened.
 */
export async function editOutboxEntry(entry: OutboxEntry): Promise<boolean> {
  const { row, payload } = entry;
  if (!payload) {
    toast.error("This entry is corrupted and can't be edited");
    return false;
  }
  if (entry.interrupted || isHeldHere(row.id)) {
    toast.info(BEING_SENT);
    return false;
  }
  let inserted: number | null = null;
  try {
    const prefill = outboxEditPrefill(payload);
    const own = row.draft_id !== null ? await getDraft(row.draft_id) : null;
    const replyUid = row.mode !== 'new' ? row.reply_uid : null;
    const replyFolderId = replyUid !== null ? (own?.reply_folder_id ?? null) : null;
    const bodyHtml = prefill.bodyHtml || '<p></p>';
    const fields: DraftFields = {
      accountId: row.account_id,
      mode: row.mode ?? 'new',
      replyUid,
      replyFolderId,
      to: prefill.to,
      cc: prefill.cc,
      bcc: prefill.bcc,
      subject: prefill.subject,
      htmlBody: bodyHtml,
      textBody: typeof payload.text === 'string' ? payload.text : '',
      fromAddress: prefill.fromEmail ?? '',
    };
    // The row's own draft keeps its mode and reply target (updateDraft never changes them).
    let draftId = own && own.account_id === row.account_id ? own.id : null;
    if (draftId === null || (await updateDraft(draftId, fields)) === 0) draftId = inserted = await insertDraft(fields);
    if ((await withdrawScheduledSend(row.id)) === 0) {
      if (inserted !== null) await deleteDraft(inserted).catch(() => {});
      toast.info(await notWithdrawn(row.id, row.send_key));
      return false;
    }
    if (prefill.attachments.length) toast.info(FILES_NOT_IN_DRAFTS);
    composeSeam()
      ?.getState()
      .openComposeWith({
        to: prefill.to,
        cc: prefill.cc,
        bcc: prefill.bcc,
        subject: prefill.subject,
        bodyHtml,
        accountId: row.account_id,
        fromEmail: prefill.fromEmail,
        attachments: prefill.attachments,
        mode: fields.mode,
        inReplyToThread: replyUid !== null ? answeredStub(row.account_id, replyUid, replyFolderId, prefill.subject) : null,
        draftId,
      });
    return true;
  } catch (e) {
    if (inserted !== null) await deleteDraft(inserted).catch(() => {});
    toast.error(`Edit failed: ${errorText(e)}`);
    return false;
  }
}
