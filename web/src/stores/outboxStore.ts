// The Outbox: the Undo window after Send, Schedule send, offline queueing, the immediate send and
// the worker that sends due rows of `scheduled_sends` until they go out or the user removes them.
import { create } from 'zustand';
import {
  deleteScheduledSend,
  getScheduledSend,
  insertScheduledSend,
  listDueScheduledSends,
  type ScheduledSendRow,
} from '../db/outbox';
import { insertSentLog } from '../db/sentLog';
import { frontendLog } from '../ipc/frontendLog';
import {
  errorText,
  isTransientSendError,
  payloadFromPrepared,
  prepareOutgoingBody,
  scheduledForText,
  type ScheduledSendPayload,
} from '../domain/compose';
import { prefsStore } from './prefsStore';
import { toast, toastStore } from './toastStore';
import type { ComposeSnapshot } from './composeStore';
import { composeStore } from './composeStore';
import {
  countRecipients,
  removeDraft,
  sendOutgoing,
  sendQueuedMessage,
  sentLogEntry,
  type SendContext,
} from './sendPath';

export const WORKER_INTERVAL_MS = 60_000;
/** After the Undo window, the worker is asked for a run this much later; the row is due by then. */
export const UNDO_RUN_DELAY_MS = 1200;
export const OFFLINE_TOAST_MS = 8000;

interface OutboxState {
  /** An immediate send is under way: the composer neither autosaves nor sends meanwhile. */
  sending: boolean;
}

export const outboxStore = create<OutboxState>()(() => ({ sending: false }));

const nowSeconds = () => Math.floor(Date.now() / 1000);

// ---- Messages on their way out --------------------------------------------------------------

// Drafts of messages that are being sent or wait in an Undo window without a row: a new
// composition must not adopt them (rows in `scheduled_sends` are left out by the query itself).
const busyDrafts = new Map<number, number>();

function holdDraft(id: number | null): () => void {
  if (id === null) return () => {};
  busyDrafts.set(id, (busyDrafts.get(id) ?? 0) + 1);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    const left = (busyDrafts.get(id) ?? 1) - 1;
    if (left > 0) busyDrafts.set(id, left);
    else busyDrafts.delete(id);
  };
}

export function busyDraftIds(): number[] {
  return [...busyDrafts.keys()];
}

// Rows whose Undo window is open: never sent while Undo is offered.
const windowOpen = new Set<number>();
// Rows that must not go (again): sent or undone, but their delete failed. Only the delete is retried.
const sentIds = new Set<number>();
const undoneIds = new Set<number>();

// ---- The worker ----------------------------------------------------------------------------

let trigger: (() => void) | null = null;

export function registerOutboxTrigger(run: (() => void) | null): void {
  trigger = run;
}

export function runOutboxNow(): void {
  trigger?.();
}

function contextOf(row: ScheduledSendRow): SendContext {
  return { accountId: row.account_id, mode: row.mode ?? 'new', replyUid: row.reply_uid, draftId: row.draft_id };
}

async function retryDelete(id: number, set: Set<number>): Promise<void> {
  try {
    await deleteScheduledSend(id);
    set.delete(id);
  } catch (e) {
    console.warn('scheduled send: removing a settled row failed', e);
  }
}

/** The worker of one mount: its run operation and its unmount. */
export function createOutboxWorker() {
  let stopped = false;
  let running = false;
  let rerun = false;
  const failures = new Map<number, number>();

  const failed = (id: number, error: unknown) => {
    const count = (failures.get(id) ?? 0) + 1;
    failures.set(id, count);
    console.warn(`outbox send failed (attempt ${count})`, error);
    const text = errorText(error);
    if (count === 1) toast.error(`Send failed — kept in Outbox, will retry: ${text}`);
    else if (count % 10 === 0) toast.error(`Still can't send (${count} attempts): ${text}`);
  };

  const sendRow = async (listed: ScheduledSendRow) => {
    const id = listed.id;
    if (windowOpen.has(id)) return;
    if (sentIds.has(id)) return retryDelete(id, sentIds);
    if (undoneIds.has(id)) return retryDelete(id, undoneIds);
    // Read again just before sending: a row deleted, undone or edited since the listing stays.
    let row: ScheduledSendRow | null;
    try {
      row = await getScheduledSend(id);
    } catch (e) {
      return failed(id, e);
    }
    if (!row || windowOpen.has(id) || undoneIds.has(id)) return;
    let payload: ScheduledSendPayload;
    try {
      payload = JSON.parse(row.payload_json) as ScheduledSendPayload;
    } catch (e) {
      console.warn('scheduled send: bad payload, dropping', e);
      await deleteScheduledSend(id).catch(() => {});
      return;
    }
    try {
      await sendQueuedMessage(payload, contextOf(row));
    } catch (e) {
      return failed(id, e);
    }
    failures.delete(id);
    toast.success('Message sent');
    try {
      await deleteScheduledSend(id);
    } catch (e) {
      // It went out: from now on only its delete is retried, and quietly.
      sentIds.add(id);
      console.warn('scheduled send: sent, but removing the row failed', e);
    }
  };

  const run = async (): Promise<void> => {
    if (stopped) return;
    if (running) {
      rerun = true;
      return;
    }
    running = true;
    try {
      const rows = await listDueScheduledSends(nowSeconds());
      for (const row of rows) {
        if (stopped) break;
        await sendRow(row);
      }
    } catch (e) {
      console.warn('scheduled sends worker tick failed', e);
    } finally {
      running = false;
      if (rerun && !stopped) {
        rerun = false;
        void run();
      }
    }
  };

  const trigger = () => void run();

  const mount = (): (() => void) => {
    stopped = false;
    registerOutboxTrigger(trigger);
    const interval = setInterval(trigger, WORKER_INTERVAL_MS);
    globalThis.addEventListener?.('online', trigger);
    void run();
    return () => {
      stopped = true;
      clearInterval(interval);
      globalThis.removeEventListener?.('online', trigger);
      registerOutboxTrigger(null);
    };
  };

  return { run, mount };
}

/** Mounted once with the main window's background loops; the answer unmounts it. */
export function mountOutboxWorker(): () => void {
  return createOutboxWorker().mount();
}

// ---- Sending from the composer -------------------------------------------------------------

/** What the composer hands over when the user sends: its snapshot, the plain text and the draft. */
export interface OutgoingHandover {
  snapshot: ComposeSnapshot;
  text: string;
  draftId: number | null;
}

function preparedPayload(h: OutgoingHandover): ScheduledSendPayload {
  const body = prepareOutgoingBody(h.snapshot.bodyHtml, h.snapshot.attachments, prefsStore.getState().composeCompactSpacing);
  return payloadFromPrepared({ ...h.snapshot, text: h.text }, body);
}

function insertRow(h: OutgoingHandover, payload: ScheduledSendPayload, scheduledAt: number, draftId: number | null) {
  return insertScheduledSend({
    accountId: h.snapshot.accountId as number,
    payloadJson: JSON.stringify(payload),
    mode: h.snapshot.mode,
    replyUid: h.snapshot.inReplyToThread?.id ?? null,
    draftId,
    scheduledAt,
  });
}

/** The immediate send; a transient failure queues the message in the Outbox. */
export async function performSend(snapshot: ComposeSnapshot, text: string, draftId: number | null): Promise<void> {
  const h: OutgoingHandover = { snapshot, text, draftId };
  const release = holdDraft(draftId);
  outboxStore.setState({ sending: true });
  try {
    frontendLog.info(
      `compose: performSend start account=${snapshot.accountId} mode=${snapshot.mode} to=${snapshot.to} ` +
        `cc=${snapshot.cc} bcc=${snapshot.bcc} subj=${JSON.stringify(snapshot.subject)}`,
    );
    const content = preparedPayload(h);
    const ctx: SendContext = {
      accountId: snapshot.accountId as number,
      mode: snapshot.mode,
      replyUid: snapshot.inReplyToThread?.id ?? null,
      draftId,
    };
    try {
      if (snapshot.accountId === null) throw new Error('active account not found');
      const sent = await sendOutgoing(snapshot.accountId, content, 'active account not found');
      const files = snapshot.attachments.map((a) => ({ filename: a.filename, path: a.path, contentType: null }));
      try {
        await insertSentLog(
          sentLogEntry(ctx, content, sent, {
            html: snapshot.bodyHtml,
            attachmentsJson: files.length ? JSON.stringify(files) : null,
          }),
        );
      } catch (e) {
        console.warn('insertSentLog failed:', e);
      }
      countRecipients(content);
      await removeDraft(draftId);
      frontendLog.info(`compose: performSend ok messageId=${sent.result.messageId ?? '?'}`);
      toast.success('Message sent');
    } catch (e) {
      frontendLog.error('compose: performSend failed:', e);
      if (isTransientSendError(e) && snapshot.accountId !== null) {
        try {
          await insertRow(h, content, nowSeconds(), draftId);
          toastStore.getState().push({
            kind: 'info',
            message: 'No connection — message saved to Outbox and will send automatically.',
            durationMs: OFFLINE_TOAST_MS,
          });
          return;
        } catch (queueError) {
          frontendLog.error('compose: outbox enqueue failed:', queueError);
        }
      }
      toast.error(`Send failed: ${errorText(e)}`);
    }
  } finally {
    release();
    outboxStore.setState({ sending: false });
  }
}

const sendingText = (seconds: number) => `Sending… ${seconds}s`;

/**
 * Send with an Undo window of `undoSendSeconds`. The row is due one second after the window's
 * last whole second, so it cannot go while Undo is still offered.
 */
export async function sendWithUndo(h: OutgoingHandover): Promise<void> {
  const seconds = prefsStore.getState().undoSendSeconds;
  if (!seconds) return performSend(h.snapshot, h.text, h.draftId);
  const windowMs = seconds * 1000;
  const t0 = Date.now();
  let rowId: number | null = null;
  const release = holdDraft(h.draftId);
  try {
    rowId = await insertRow(h, preparedPayload(h), Math.floor(t0 / 1000) + seconds + 1, h.draftId);
    windowOpen.add(rowId);
  } catch (e) {
    frontendLog.error('compose: undo-send queue failed, using in-memory timer:', e);
  }
  if (rowId !== null) release(); // the row itself keeps the draft out of reach now

  let undone = false;
  const started = Date.now();
  const closeWindow = () => {
    if (rowId !== null) windowOpen.delete(rowId);
  };
  const windowTimer = setTimeout(closeWindow, Math.max(0, windowMs - (started - t0)));
  const sendTimer = setTimeout(
    () => {
      if (undone) return;
      if (rowId !== null) runOutboxNow();
      else {
        release();
        void performSend(h.snapshot, h.text, h.draftId);
      }
    },
    rowId !== null ? windowMs + UNDO_RUN_DELAY_MS : windowMs,
  );

  let countdown: ReturnType<typeof setInterval> | undefined;
  const stopCounting = () => {
    if (countdown !== undefined) clearInterval(countdown);
    countdown = undefined;
  };
  const undo = async () => {
    if (undone) return;
    undone = true;
    clearTimeout(sendTimer);
    clearTimeout(windowTimer);
    stopCounting();
    if (rowId === null) {
      release();
      composeStore.getState().reopenFromSnapshot(h.snapshot);
      return;
    }
    const id = rowId;
    undoneIds.add(id);
    windowOpen.delete(id);
    let removed: number;
    try {
      removed = await deleteScheduledSend(id);
    } catch (e) {
      // The row stays skipped by the worker, which retries only its delete.
      frontendLog.error('compose: undo failed to remove queued send:', e);
      composeStore.getState().reopenFromSnapshot(h.snapshot);
      return;
    }
    undoneIds.delete(id);
    if (removed === 0) {
      toast.info('The message was already sent.');
      return;
    }
    composeStore.getState().reopenFromSnapshot(h.snapshot);
  };

  const toastId = toastStore.getState().push({
    kind: 'info',
    message: sendingText(seconds),
    durationMs: windowMs,
    action: { label: 'Undo', onClick: () => void undo() },
  });
  const toastStart = Date.now();
  countdown = setInterval(() => {
    const left = Math.max(0, Math.ceil((windowMs - (Date.now() - toastStart)) / 1000));
    if (left === 0 || undone) return stopCounting();
    toastStore.getState().update(toastId, { message: sendingText(left) });
  }, 1000);
}

/** Schedule send: the row stands alone (its draft goes now). Answers false when nothing was queued. */
export async function scheduleSend(h: OutgoingHandover, at: Date): Promise<boolean> {
  try {
    await insertRow(h, preparedPayload(h), Math.floor(at.getTime() / 1000), null);
  } catch (e) {
    toast.error(`Schedule failed: ${errorText(e)}`);
    return false;
  }
  void removeDraft(h.draftId);
  toast.success(`Scheduled for ${scheduledForText(at)}`);
  return true;
}
