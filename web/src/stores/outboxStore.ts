// The Outbox: the Undo window after Send, Schedule send, offline queueing, the immediate send and
// the worker that sends due rows of `scheduled_sends` until they go out or the user removes them.
import { create } from 'zustand';
import {
  claimScheduledSend,
  deleteScheduledSend,
  getScheduledSend,
  insertScheduledSend,
  listDueScheduledSends,
  newSendKey,
  releaseScheduledSend,
  withdrawScheduledSend,
  type ScheduledSendRow,
} from '../db/outbox';
import { insertSentLog } from '../db/sentLog';
import { draftAwaitsSending, insertDraft, updateDraft, type DraftFields } from '../db/drafts';
import { getSetting, setSetting } from '../db/settings';
import { registerBeforeExit } from '../ipc/beforeExit';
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
  LocalReadError,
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
// Rows that must not go (again): undone, but their delete failed. Only the delete is retried.
const undoneIds = new Set<number>();
// Rows this page holds in 'sending' (or is claiming): its own sends, never shown as interrupted. A row stays
// here until it is removed or given back, so one whose removal or return failed is retried, never re-sent.
const holding = new Set<number>();
// Held rows whose send went out but whose removal failed, and held rows whose send failed but whose return
// to the queue failed: each run retries that step only.
const sentIds = new Set<number>();
const toRelease = new Set<number>();

// The keys of the rows this page sent: a row gone without being sent here was deleted or opened for editing.
const deliveredKeys = new Set<string>();
// Undo pressed while the row was being sent: if the send fails and the row waits again, it is taken back then.
const undoOnReturn = new Map<number, () => Promise<void>>();

/** Whether this page is sending the row now; a row in 'sending' that it does not hold was interrupted. */
export function isHeldHere(id: number): boolean {
  return holding.has(id);
}

export const BEING_SENT = 'This message is being sent and can no longer be changed.';
export const ALREADY_SENT = 'The message was already sent.';
export const REMOVED_UNSENT = 'The message was removed from the Outbox — nothing was sent.';

/** Why a waiting row could not be withdrawn: it is being sent, it went, or it was removed without a send. */
export async function notWithdrawn(id: number, key: string | null): Promise<string> {
  const row = await getScheduledSend(id).catch(() => null);
  if (row) return BEING_SENT;
  return key !== null && deliveredKeys.has(key) ? ALREADY_SENT : REMOVED_UNSENT;
}

/** A held row is waiting again: an Undo pressed during its send takes it back now. Answers whether one did. */
async function returned(id: number): Promise<boolean> {
  holding.delete(id);
  const undo = undoOnReturn.get(id);
  if (!undo) return false;
  undoOnReturn.delete(id);
  await undo();
  return true;
}

// ---- The worker ----------------------------------------------------------------------------

let trigger: (() => void) | null = null;

export function registerOutboxTrigger(run: (() => void) | null): void {
  trigger = run;
}

export function runOutboxNow(): void {
  trigger?.();
}

function contextOf(row: ScheduledSendRow, key: string): SendContext {
  return {
    accountId: row.account_id,
    mode: row.mode ?? 'new',
    replyUid: row.reply_uid,
    draftId: row.draft_id,
    idempotencyKey: key,
  };
}

async function retrySettled(): Promise<void> {
  for (const id of [...undoneIds]) {
    try {
      await deleteScheduledSend(id);
      undoneIds.delete(id);
    } catch (e) {
      console.warn('scheduled send: removing an undone row failed', e);
    }
  }
  for (const id of [...sentIds]) {
    try {
      await deleteScheduledSend(id);
      sentIds.delete(id);
      holding.delete(id);
    } catch (e) {
      console.warn('scheduled send: removing a sent row failed', e);
    }
  }
  for (const id of [...toRelease]) {
    try {
      await releaseScheduledSend(id);
      toRelease.delete(id);
    } catch (e) {
      console.warn('scheduled send: returning a row to the queue failed', e);
      continue;
    }
    await returned(id);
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

  // Gives a row whose send failed back to the queue; a failed return is retried by the next run. Answers
  // whether an Undo took the row back on its return.
  const giveBack = async (id: number): Promise<boolean> => {
    try {
      await releaseScheduledSend(id);
    } catch (e) {
      toRelease.add(id);
      console.warn('scheduled send: returning a row to the queue failed', e);
      return false;
    }
    return returned(id);
  };

  const sendRow = async (row: ScheduledSendRow) => {
    const id = row.id;
    if (windowOpen.has(id) || undoneIds.has(id) || holding.has(id)) return;
    // The claim: only the one statement that moves the row from waiting to sending lets this run send it.
    holding.add(id);
    const key = row.send_key ?? newSendKey();
    let claimed: boolean;
    try {
      claimed = await claimScheduledSend(id, key);
    } catch (e) {
      // The database, not the send, failed: the row stays waiting for the next run and no attempt counts.
      holding.delete(id);
      console.warn('scheduled send: claiming the row failed, will retry', e);
      return;
    }
    if (!claimed) {
      holding.delete(id);
      return;
    }
    let payload: ScheduledSendPayload;
    try {
      payload = JSON.parse(row.payload_json) as ScheduledSendPayload;
    } catch (e) {
      console.warn('scheduled send: bad payload, dropping', e);
      await deleteScheduledSend(id).catch(() => {});
      holding.delete(id);
      return;
    }
    try {
      await sendQueuedMessage(payload, contextOf(row, key));
    } catch (e) {
      const takenBack = await giveBack(id);
      if (e instanceof LocalReadError) {
        // Nothing reached the server: the row waits for the next run and no attempt counts.
        console.warn('scheduled send: reading the message failed, will retry', e);
        return;
      }
      return takenBack ? undefined : failed(id, e);
    }
    failures.delete(id);
    deliveredKeys.add(key);
    undoOnReturn.delete(id);
    // Delivered: the row goes at once, so nothing can send it again.
    try {
      await deleteScheduledSend(id);
      holding.delete(id);
    } catch (e) {
      sentIds.add(id);
      console.warn('scheduled send: sent, but removing the row failed', e);
    }
    toast.success('Message sent');
  };

  const run = async (): Promise<void> => {
    if (stopped) return;
    if (running) {
      rerun = true;
      return;
    }
    running = true;
    try {
      if (undoneIds.size || sentIds.size || toRelease.size) await retrySettled();
      const rows = await listDueScheduledSends(nowSeconds());
      for (const row of rows) {
        if (stopped) break;
        await quitWaitsFor(workerSends, sendRow(row));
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

// One worker for the page's life: a remount (the crash card's "Try again") takes the same one over, so a run
// still under way is never joined by a second.
let appWorker: ReturnType<typeof createOutboxWorker> | null = null;

/** Mounted once with the main window's background loops; the answer unmounts it. */
export function mountOutboxWorker(): () => void {
  if (!appWorker) {
    appWorker = createOutboxWorker();
    void announceUnsentFromLastSession();
  }
  return appWorker.mount();
}

// ---- Sending from the composer -------------------------------------------------------------

/** What the composer hands over when the user sends: its snapshot, the plain text and the draft. */
export interface OutgoingHandover {
  snapshot: ComposeSnapshot;
  text: string;
  draftId: number | null;
  /** The message's key for the sending API, drawn before its first attempt and kept by its Outbox row. */
  sendKey?: string;
}

function sendKeyOf(h: OutgoingHandover): string {
  h.sendKey ??= newSendKey();
  return h.sendKey;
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
    sendKey: sendKeyOf(h),
  });
}

// ---- Hand-overs: from Send until the message is safe -----------------------------------------

// A message is safe once a row holds it, it went out, or the user took it back. Until then it lives only in
// this page: quitting waits for it, and what is still here when the page ends is named for the next start.
const handing = new Map<OutgoingHandover, Promise<void>>();
// Sends from the composer still on their way to a hand-over (its checks, its save, its body), and the
// worker's sends under way: quitting waits for these too.
const preparing = new Set<Promise<unknown>>();
const workerSends = new Set<Promise<unknown>>();
// Immediate sends whose answer has not come: named for the next start from before the send, since a kill
// runs no exit hook.
const onTheWire = new Set<OutgoingHandover>();
let quitting = false;
export const UNSENT_ON_QUIT_KEY = 'outbox.unsent_on_quit';
let exitHookRegistered = false;

function needExitHook(): void {
  if (exitHookRegistered) return;
  exitHookRegistered = true;
  registerBeforeExit(waitForHandovers);
}

function quitWaitsFor<T>(set: Set<Promise<unknown>>, work: Promise<T>): Promise<T> {
  needExitHook();
  set.add(work);
  void work.finally(() => set.delete(work)).catch(() => {});
  return work;
}

/** From the first Send until the message is handed over (or its checks stop it), quitting waits for it. */
export function whileHandingOver<T>(work: Promise<T>): Promise<T> {
  return quitWaitsFor(preparing, work);
}

function handOver(h: OutgoingHandover, work: Promise<void>): Promise<void> {
  const done = work.finally(() => handing.delete(h));
  handing.set(h, done);
  needExitHook();
  return done;
}

/** The message is safe (queued or sent): quitting no longer waits for it. */
function settled(h: OutgoingHandover): void {
  handing.delete(h);
}

interface UnsentEntry {
  draftId: number;
  subject: string;
}

/** Gives a message still in this page a draft to be kept in. */
async function ensureDraft(h: OutgoingHandover): Promise<void> {
  if (h.draftId !== null || h.snapshot.accountId === null) return;
  const draftId = await insertDraft(draftFieldsOf(h)).catch(() => null);
  // Safe meanwhile: the new draft would only stand beside the queued or sent message.
  if (draftId !== null && !handing.has(h)) void removeDraft(draftId);
  else h.draftId = draftId;
}

/** Writes the notice of the next start: the sends on the wire, and while quitting every message still here. */
async function writeUnsentRecord(): Promise<void> {
  const named = new Set([...onTheWire, ...(quitting ? handing.keys() : [])]);
  const entries: UnsentEntry[] = [];
  for (const h of named) {
    if (h.draftId !== null && (handing.has(h) || onTheWire.has(h))) entries.push({ draftId: h.draftId, subject: h.snapshot.subject });
  }
  await setSetting(UNSENT_ON_QUIT_KEY, JSON.stringify(entries)).catch(() => {});
}

/** Every message still in this page gets a draft and a line in the notice of the next start. */
async function recordUnsent(): Promise<void> {
  quitting = true;
  for (const h of [...handing.keys()]) await ensureDraft(h);
  await writeUnsentRecord();
}

/**
 * The before-exit hook: the messages on their way are named first, then waited for (within the hook's limit);
 * those the composer was still preparing are named once they are handed over.
 */
async function waitForHandovers(): Promise<void> {
  if (handing.size === 0 && preparing.size === 0 && workerSends.size === 0) return;
  await recordUnsent();
  if (preparing.size) {
    await Promise.allSettled([...preparing]);
    await recordUnsent();
  }
  await Promise.allSettled([...handing.values(), ...workerSends]);
  quitting = false;
  await writeUnsentRecord();
}

function draftFieldsOf(h: OutgoingHandover): DraftFields {
  const s = h.snapshot;
  const thread = s.inReplyToThread;
  return {
    accountId: s.accountId as number,
    mode: s.mode,
    replyUid: thread?.id ?? null,
    replyFolderId: thread && thread.folderId > 0 ? thread.folderId : null,
    to: s.to,
    cc: s.cc,
    bcc: s.bcc,
    subject: s.subject,
    htmlBody: s.bodyHtml,
    textBody: h.text,
    fromAddress: s.fromEmail ?? '',
  };
}

/**
 * At start: the messages the last session could not hand over before it ended. Each one whose draft is still
 * there and not queued is announced; the list is then cleared.
 */
export async function announceUnsentFromLastSession(): Promise<void> {
  let entries: UnsentEntry[];
  try {
    const value: unknown = JSON.parse((await getSetting(UNSENT_ON_QUIT_KEY)) ?? '[]');
    entries = Array.isArray(value) ? (value as UnsentEntry[]) : [];
  } catch {
    entries = [];
  }
  if (entries.length === 0) return;
  for (const entry of entries) {
    if (typeof entry?.draftId !== 'number') continue;
    try {
      if (!(await draftAwaitsSending(entry.draftId))) continue;
    } catch {
      continue;
    }
    const subject = typeof entry.subject === 'string' && entry.subject.trim() ? entry.subject : '(no subject)';
    toastStore.getState().push({
      kind: 'info',
      message: `"${subject}" may not have gone out before Pelory closed — it is kept in your drafts.`,
      durationMs: 0,
    });
  }
  await setSetting(UNSENT_ON_QUIT_KEY, '[]').catch(() => {});
}

/** The immediate send; a transient failure queues the message in the Outbox. */
export function performSend(snapshot: ComposeSnapshot, text: string, draftId: number | null): Promise<void> {
  const h: OutgoingHandover = { snapshot, text, draftId };
  return handOver(h, deliver(h));
}

// The draft id is read where it is used: a quit may have given the message a draft meanwhile.
async function deliver(h: OutgoingHandover): Promise<void> {
  const { snapshot } = h;
  outboxStore.setState({ sending: true });
  // Named for the next start before anything goes: a kill during the send leaves the notice and its draft.
  onTheWire.add(h);
  await ensureDraft(h);
  await writeUnsentRecord();
  const release = holdDraft(h.draftId);
  try {
    frontendLog.info(
      `compose: performSend start account=${snapshot.accountId} mode=${snapshot.mode} to=${snapshot.to} ` +
        `cc=${snapshot.cc} bcc=${snapshot.bcc} subj=${JSON.stringify(snapshot.subject)}`,
    );
    const content = preparedPayload(h);
    try {
      if (snapshot.accountId === null) throw new Error('active account not found');
      const sent = await sendOutgoing(snapshot.accountId, content, 'active account not found', sendKeyOf(h));
      answered(h);
      settled(h);
      const ctx: SendContext = {
        accountId: snapshot.accountId,
        mode: snapshot.mode,
        replyUid: snapshot.inReplyToThread?.id ?? null,
        draftId: h.draftId,
      };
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
      await removeDraft(h.draftId);
      frontendLog.info(`compose: performSend ok messageId=${sent.result.messageId ?? '?'}`);
      toast.success('Message sent');
    } catch (e) {
      frontendLog.error('compose: performSend failed:', e);
      if (isTransientSendError(e) && snapshot.accountId !== null) {
        try {
          await insertRow(h, content, nowSeconds(), h.draftId);
          settled(h);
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
    answered(h);
    release();
    outboxStore.setState({ sending: false });
  }
}

/** The send's answer came: the message needs no notice at the next start. */
function answered(h: OutgoingHandover): void {
  if (onTheWire.delete(h)) void writeUnsentRecord();
}

const sendingText = (seconds: number) => `Sending… ${seconds}s`;

/**
 * Send with an Undo window of `undoSendSeconds`. The window, the toast and its countdown start together, and the
 * row is due only at the first whole second after the window: Undo is never offered once the row can be claimed.
 * Undo withdraws the row only while it is still waiting.
 */
export function sendWithUndo(h: OutgoingHandover): Promise<void> {
  const seconds = prefsStore.getState().undoSendSeconds;
  if (!seconds) return handOver(h, deliver(h));
  const windowMs = seconds * 1000;
  const start = Date.now();
  const end = start + windowMs;
  const release = holdDraft(h.draftId);

  let undone = false;
  let rowId: number | null = null;
  let inserting = true;
  let countdown: ReturnType<typeof setInterval> | undefined;
  let windowTimer: ReturnType<typeof setTimeout> | undefined;
  let sendTimer: ReturnType<typeof setTimeout> | undefined;
  const stopCounting = () => {
    if (countdown !== undefined) clearInterval(countdown);
    countdown = undefined;
  };
  const reopen = () => void reopenTakenBack(h);

  const takeBack = async (id: number): Promise<void> => {
    let removed: number;
    try {
      removed = await withdrawScheduledSend(id);
    } catch (e) {
      // The row stays skipped by this page's worker, which retries only its delete.
      undoneIds.add(id);
      frontendLog.error('compose: undo failed to remove queued send:', e);
      reopen();
      return;
    }
    if (removed === 0) {
      toast.info(await notWithdrawn(id, h.sendKey ?? null));
      // Being sent here: should that send fail, the row waits again and is taken back then.
      if (holding.has(id)) undoOnReturn.set(id, () => takeBack(id));
      return;
    }
    reopen();
  };

  let cancelWait: (() => void) | undefined;
  const undo = () => {
    if (undone) return;
    undone = true;
    clearTimeout(sendTimer);
    clearTimeout(windowTimer);
    stopCounting();
    if (inserting) return; // the insert's end takes the message back
    if (rowId === null) {
      cancelWait?.();
      release();
      reopen();
      return;
    }
    windowOpen.delete(rowId);
    void takeBack(rowId);
  };

  const toastId = toastStore.getState().push({
    kind: 'info',
    message: sendingText(seconds),
    durationMs: windowMs,
    action: { label: 'Undo', onClick: undo },
  });
  countdown = setInterval(() => {
    const left = Math.max(0, Math.ceil((end - Date.now()) / 1000));
    if (left === 0 || undone) return stopCounting();
    toastStore.getState().update(toastId, { message: sendingText(left) });
  }, 1000);

  // Answers once the row is written (or could not be); the hand-over itself ends when the message is safe.
  const queued = (async (): Promise<boolean> => {
    try {
      rowId = await insertRow(h, preparedPayload(h), Math.ceil(end / 1000), h.draftId);
      windowOpen.add(rowId);
    } catch (e) {
      frontendLog.error('compose: undo-send queue failed, using in-memory timer:', e);
    }
    inserting = false;
    if (undone) {
      release();
      if (rowId === null) reopen();
      else {
        windowOpen.delete(rowId);
        await takeBack(rowId);
      }
      return false;
    }
    if (rowId === null) return true;
    release(); // the row itself keeps the draft out of reach now
    const id = rowId;
    windowTimer = setTimeout(() => windowOpen.delete(id), Math.max(0, end - Date.now()));
    sendTimer = setTimeout(runOutboxNow, Math.max(0, end - Date.now()) + UNDO_RUN_DELAY_MS);
    return false;
  })();
  const work = queued.then(async (fromMemory) => {
    if (!fromMemory) return;
    // No row: the message waits in this page alone, and goes when the window ends.
    const due = await new Promise<boolean>((resolve) => {
      sendTimer = setTimeout(() => resolve(true), Math.max(0, end - Date.now()));
      cancelWait = () => resolve(false);
    });
    if (!due) return;
    release();
    await deliver(h);
  });
  void handOver(h, work);
  return queued.then(() => undefined);
}

/** Opens a message taken back in the composer on its own draft, which is brought up to what was sent first: a
 *  save that failed before Send left it older. */
async function reopenTakenBack(h: OutgoingHandover): Promise<void> {
  let draftId = h.draftId;
  if (draftId !== null && h.snapshot.accountId !== null) {
    const updated = await updateDraft(draftId, draftFieldsOf(h)).catch(() => null);
    if (updated === 0) draftId = null; // gone: the composer makes the message's draft anew
  }
  composeStore.getState().reopenFromSnapshot(h.snapshot, draftId);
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
