// What the General page's buttons do: the test notification, indexing the active folder's bodies, and the
// Outbox list with its Delete.
import { accountsSeam, bodiesSeam, composeSeam } from '../app/seams';
import { insertDraft, updateDraft, type DraftFields } from '../db/drafts';
import { create } from 'zustand';
import { listUidsWithoutBody } from '../db/messages';
import { deleteScheduledSend, listScheduledSends, type ScheduledSendRow } from '../db/outbox';
import { outboxEditPrefill } from '../domain/compose/payload';
import { errorText } from '../domain/errorText';
import * as notification from '../host/notification';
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
  indexRunStore.setState({ running: true, progress: null });
  try {
    const uids = await listUidsWithoutBody(folder.id, INDEX_LIMIT);
    if (uids.length === 0) {
      toast.success('All messages in this folder are already indexed');
      return;
    }
    indexRunStore.setState({ progress: { done: 0, total: uids.length } });
    for (let i = 0; i < uids.length; i++) {
      try {
        await bodies?.fetchBody(accounts.activeAccountId, folder.path, uids[i]);
      } catch {
        // a body that cannot be fetched now is fetched when it is opened
      }
      indexRunStore.setState({ progress: { done: i + 1, total: uids.length } });
    }
    toast.success(`Indexed ${uids.length} messages`);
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
}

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
    return (await listScheduledSends()).map((row) => ({ row, payload: parsedPayload(row.payload_json) }));
  } catch {
    return [];
  }
}

export async function deleteOutboxEntry(id: number): Promise<void> {
  await deleteScheduledSend(id).catch(() => {});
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

/**
 * Opens a queued message in the composer. A draft holds it first (the row's own draft when it still exists, else
 * a new one), only then is the row withdrawn; a failure on the way keeps the row queued. Its files and inline
 * images come back. Answers whether the composer opened.
 */
export async function editOutboxEntry(entry: OutboxEntry): Promise<boolean> {
  const { row, payload } = entry;
  if (!payload) {
    toast.error("This entry is corrupted and can't be edited");
    return false;
  }
  const prefill = outboxEditPrefill(payload);
  const fields: DraftFields = {
    accountId: row.account_id,
    mode: 'new',
    replyUid: null,
    replyFolderId: null,
    to: prefill.to,
    cc: prefill.cc,
    bcc: prefill.bcc,
    subject: prefill.subject,
    htmlBody: prefill.bodyHtml,
    textBody: typeof payload.text === 'string' ? payload.text : '',
    fromAddress: prefill.fromEmail ?? '',
  };
  try {
    const kept = row.draft_id !== null ? await updateDraft(row.draft_id, fields) : 0;
    if (kept === 0) await insertDraft(fields);
    await deleteScheduledSend(row.id);
  } catch (e) {
    toast.error(`Edit failed: ${errorText(e)}`);
    return false;
  }
  composeSeam()
    ?.getState()
    .openComposeWith({
      to: prefill.to,
      cc: prefill.cc,
      bcc: prefill.bcc,
      subject: prefill.subject,
      bodyHtml: prefill.bodyHtml || '<p></p>',
      accountId: row.account_id,
      fromEmail: prefill.fromEmail,
      attachments: prefill.attachments,
    });
  return true;
}
