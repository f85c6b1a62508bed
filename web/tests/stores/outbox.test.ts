// The Outbox worker, the Undo window and offline queueing over a real database, with the back end
// faked at the IPC boundary.
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { insertAccount } from '../../src/db/accounts';
import { insertDraft } from '../../src/db/drafts';
import { insertScheduledSend } from '../../src/db/outbox';
import { prefsStore } from '../../src/stores/prefsStore';
import { toastStore } from '../../src/stores/toastStore';
import { composeStore, INITIAL_COMPOSE_FIELDS, type ComposeSnapshot } from '../../src/stores/composeStore';
import {
  announceUnsentFromLastSession,
  createOutboxWorker,
  mountOutboxWorker,
  performSend,
  registerOutboxTrigger,
  sendWithUndo,
  UNSENT_ON_QUIT_KEY,
} from '../../src/stores/outboxStore';
import { runBeforeExit } from '../../src/ipc/beforeExit';
import { BEING_SENT, deleteOutboxEntry, editOutboxEntry, readOutbox } from '../../src/stores/settingsActions';
import { installFakeHost, type FakeHost } from '../host/fakeHost';
import { passwordAccount, settle, useTestDatabase } from '../db/harness';

const ctx = useTestDatabase();
let host: FakeHost;
/** What reached the SMTP command, in order. */
let sent: string[];
let smtp: (subject: string) => unknown;

beforeEach(() => {
  sent = [];
  smtp = () => ({ messageId: '250 OK', imapAppended: null });
  host = installFakeHost((cmd, args) => {
    if (cmd !== 'smtp_send' && cmd !== 'resend_send') return null;
    const subject = (args.message as { subject: string }).subject;
    sent.push(subject);
    return smtp(subject);
  });
  toastStore.setState({ toasts: [] });
  composeStore.setState(INITIAL_COMPOSE_FIELDS);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  registerOutboxTrigger(null);
});

const toasts = () => toastStore.getState().toasts.map((t) => `${t.kind}: ${t.message}`);
const rows = () => ctx.m.raw.prepare('SELECT id, draft_id, scheduled_at FROM scheduled_sends ORDER BY id').all() as {
  id: number;
  draft_id: number | null;
  scheduled_at: number;
}[];

function payload(subject: string) {
  return JSON.stringify({ to: ['bob@x.com'], cc: [], bcc: [], subject, html: '<p>x</p>', text: 'x', attachments: [] });
}

async function queued(accountId: number, subject: string, over: { payloadJson?: string; scheduledAt?: number } = {}) {
  return insertScheduledSend({
    accountId,
    payloadJson: over.payloadJson ?? payload(subject),
    mode: 'new',
    replyUid: null,
    draftId: null,
    scheduledAt: over.scheduledAt ?? 1,
  });
}

function snapshot(accountId: number, over: Partial<ComposeSnapshot> = {}): ComposeSnapshot {
  return {
    to: 'bob@x.com; ',
    cc: '',
    bcc: '',
    subject: 'Hello',
    bodyHtml: '<p>Hi</p>',
    attachments: [],
    accountId,
    fromEmail: null,
    mode: 'new',
    inReplyToThread: null,
    ...over,
  };
}

function failDeletes(on: boolean) {
  if (on) {
    ctx.m.raw.exec(
      "CREATE TRIGGER keep_rows BEFORE DELETE ON scheduled_sends BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END",
    );
  } else ctx.m.raw.exec('DROP TRIGGER keep_rows');
}

describe('outbox worker', () => {
  it('sends due rows in order, removes them, leaves later ones; bad JSON is dropped without a toast', async () => {
    const acc = await insertAccount(passwordAccount());
    await queued(acc, 'second', { scheduledAt: 5 });
    await queued(acc, 'broken', { payloadJson: '{not json', scheduledAt: 2 });
    await queued(acc, 'first', { scheduledAt: 1 });
    await queued(acc, 'later', { scheduledAt: Math.floor(Date.now() / 1000) + 3600 });
    await createOutboxWorker().run();
    expect(sent).toEqual(['first', 'second']);
    expect(rows()).toHaveLength(1);
    expect(toasts()).toEqual(['success: Message sent', 'success: Message sent']);
    expect(ctx.m.raw.prepare('SELECT subject FROM sent_log ORDER BY id').all()).toEqual([
      { subject: 'first' },
      { subject: 'second' },
    ]);
  });

  it('folds any number of triggers during a run into one more run', async () => {
    const acc = await insertAccount(passwordAccount());
    await queued(acc, 'slow');
    let release!: () => void;
    smtp = () => new Promise((resolve) => (release = () => resolve({ messageId: null })));
    const worker = createOutboxWorker();
    const listings = ctx.since();
    const first = worker.run();
    await settle();
    for (let i = 0; i < 5; i++) void worker.run();
    release();
    await first;
    await settle();
    const due = listings().filter((s) => /FROM scheduled_sends WHERE scheduled_at <=/.test(s.query));
    expect(due).toHaveLength(2);
    expect(sent).toEqual(['slow']);
  });

  it('shows a failing row at attempts 1, 10 and 20 only, and keeps it', async () => {
    const acc = await insertAccount(passwordAccount());
    await queued(acc, 'stuck');
    smtp = () => Promise.reject('smtp: send: permanent error (550): mailbox unavailable');
    const worker = createOutboxWorker();
    for (let i = 0; i < 25; i++) await worker.run();
    expect(toasts()).toEqual([
      'error: Send failed — kept in Outbox, will retry: smtp: send: permanent error (550): mailbox unavailable',
      "error: Still can't send (10 attempts): smtp: send: permanent error (550): mailbox unavailable",
      "error: Still can't send (20 attempts): smtp: send: permanent error (550): mailbox unavailable",
    ]);
    expect(rows()).toHaveLength(1);
  });

  it('does not send a row removed after the listing', async () => {
    const acc = await insertAccount(passwordAccount());
    await queued(acc, 'one');
    const two = await queued(acc, 'two');
    let release!: () => void;
    smtp = (s) => (s === 'one' ? new Promise((r) => (release = () => r({ messageId: null }))) : { messageId: null });
    const run = createOutboxWorker().run();
    await settle();
    ctx.m.raw.prepare('DELETE FROM scheduled_sends WHERE id = ?').run(two); // the user deleted it meanwhile
    release();
    await run;
    expect(sent).toEqual(['one']);
  });

  it('never sends a row twice when its delete fails: only the delete is retried, quietly', async () => {
    const acc = await insertAccount(passwordAccount());
    await queued(acc, 'once');
    failDeletes(true);
    const worker = createOutboxWorker();
    await worker.run();
    await worker.run();
    expect(sent).toEqual(['once']);
    expect(rows()).toHaveLength(1);
    failDeletes(false);
    await worker.run();
    expect(sent).toEqual(['once']);
    expect(rows()).toHaveLength(0);
    expect(toasts()).toEqual(['success: Message sent']);
  });
});

describe('the claim', () => {
  const slowSmtp = () => {
    let release!: () => void;
    smtp = () => new Promise((resolve) => (release = () => resolve({ messageId: null })));
    return () => release();
  };
  const dueListings = (since: () => { query: string }[]) =>
    since().filter((s) => /FROM scheduled_sends WHERE scheduled_at <=/.test(s.query)).length;

  it('two workers on one due row: one claims it, one message goes', async () => {
    const acc = await insertAccount(passwordAccount());
    await queued(acc, 'once');
    const release = slowSmtp();
    const a = createOutboxWorker().run();
    await settle();
    const b = createOutboxWorker().run();
    await settle();
    release();
    await Promise.all([a, b]);
    expect(sent).toEqual(['once']);
    expect(rows()).toEqual([]);
  });

  it('a row found in sending at start was interrupted: it is never sent on its own', async () => {
    const acc = await insertAccount(passwordAccount());
    await queued(acc, 'maybe out');
    ctx.m.raw.exec("UPDATE scheduled_sends SET state = 'sending'");
    const worker = createOutboxWorker();
    await worker.run();
    await worker.run();
    expect(sent).toEqual([]);
    expect(rows()).toHaveLength(1);
  });

  it.each([
    [
      'the claim',
      "CREATE TRIGGER no_claim BEFORE UPDATE ON scheduled_sends BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END",
      'DROP TRIGGER no_claim',
    ],
    [
      "the send-as identities' read",
      'ALTER TABLE account_identities RENAME TO identities_gone',
      'ALTER TABLE identities_gone RENAME TO account_identities',
    ],
  ])('a database error in %s is retried later and counts no attempt', async (_where, breakIt, mendIt) => {
    const acc = await insertAccount(passwordAccount());
    ctx.m.raw.prepare("INSERT INTO account_identities (account_id, email, sort_order) VALUES (?, 'alias@example.com', 0)").run(acc);
    await queued(acc, 'later', {
      payloadJson: JSON.stringify({ from: 'alias@example.com', to: ['bob@x.com'], cc: [], bcc: [], subject: 'later', html: '<p>x</p>', text: 'x', attachments: [] }),
    });
    ctx.m.raw.exec(breakIt);
    const worker = createOutboxWorker();
    await worker.run();
    await worker.run();
    expect(sent).toEqual([]);
    expect(toasts()).toEqual([]);
    expect(ctx.m.raw.prepare('SELECT state FROM scheduled_sends').all()).toEqual([{ state: 'waiting' }]);
    ctx.m.raw.exec(mendIt);
    smtp = () => Promise.reject('smtp: send: Connection error: connection refused');
    await worker.run();
    // The first real failure is attempt 1.
    expect(toasts()).toEqual(['error: Send failed — kept in Outbox, will retry: smtp: send: Connection error: connection refused']);
    expect(ctx.m.raw.prepare('SELECT state FROM scheduled_sends').all()).toEqual([{ state: 'waiting' }]);
  });

  it('the worker is one per page: a remount while a send is under way adds no second run', async () => {
    const acc = await insertAccount(passwordAccount());
    await queued(acc, 'remount');
    const release = slowSmtp();
    const since = ctx.since();
    const unmount = mountOutboxWorker();
    await settle();
    unmount(); // the crash card's "Try again"
    const again = mountOutboxWorker();
    await settle();
    expect(dueListings(since)).toBe(1);
    release();
    await settle();
    await settle();
    expect(sent).toEqual(['remount']);
    again();
  });

  it('a Resend row carries one idempotency key on every attempt', async () => {
    const acc = await insertAccount(
      passwordAccount({ sendingMode: 'resend', smtp: null, resend: { apiKey: 're_key', fromAddress: 'ann@example.com' } }),
    );
    const id = await queued(acc, 'via API');
    const { send_key: rowKey } = ctx.m.raw.prepare('SELECT send_key FROM scheduled_sends WHERE id = ?').get(id) as { send_key: string };
    let first = true;
    smtp = () => {
      if (!first) return { messageId: 'em_1' };
      first = false;
      return Promise.reject('http: error sending request for url (https://api.resend.com/emails)');
    };
    const worker = createOutboxWorker();
    await worker.run();
    await worker.run();
    const keys = host.calls.filter((c) => c.cmd === 'resend_send').map((c) => c.args.idempotencyKey);
    expect(keys).toHaveLength(2);
    expect(keys[0]).toBe(rowKey);
    expect(keys[1]).toBe(keys[0]);
    expect(rows()).toEqual([]);
  });

  it('a Resend message sent at once keeps its first attempt\'s key when a time-out sends it to the Outbox', async () => {
    prefsStore.setState({ undoSendSeconds: 0, composeCompactSpacing: false });
    const acc = await insertAccount(
      passwordAccount({ sendingMode: 'resend', smtp: null, resend: { apiKey: 're_key', fromAddress: 'ann@example.com' } }),
    );
    let first = true;
    smtp = () => {
      if (!first) return { messageId: 'em_2' };
      first = false;
      // The API took the message; its answer did not come back.
      return Promise.reject('http: error sending request for url (https://api.resend.com/emails): operation timed out');
    };
    await performSend(snapshot(acc, { subject: 'Once only' }), 'Hi', null);
    expect(toasts()).toContain('info: No connection — message saved to Outbox and will send automatically.');
    await createOutboxWorker().run();
    const keys = host.calls.filter((c) => c.cmd === 'resend_send').map((c) => c.args.idempotencyKey);
    expect(sent).toEqual(['Once only', 'Once only']);
    expect(keys[0]).toMatch(/^[0-9a-f]{24}$/);
    expect(keys[1]).toBe(keys[0]);
  });
});

describe('quitting right after Send', () => {
  beforeEach(() => prefsStore.setState({ undoSendSeconds: 0, composeCompactSpacing: false }));
  const setting = () =>
    (ctx.m.raw.prepare('SELECT value FROM settings WHERE key = ?').get(UNSENT_ON_QUIT_KEY) as { value: string } | undefined)?.value;

  it('waits for a send under way; one that did not end stays a draft, announced at the next start', async () => {
    const acc = await insertAccount(passwordAccount());
    let fail!: () => void;
    // The server does not answer before the page ends.
    smtp = () => new Promise((_resolve, reject) => (fail = () => reject('smtp: send: permanent error (554): late')));
    void sendWithUndo({ snapshot: snapshot(acc, { subject: 'Last words' }), text: 'Hi', draftId: null });
    await settle();
    await runBeforeExit(300);
    expect(ctx.m.raw.prepare('SELECT subject, to_addresses FROM drafts').all()).toEqual([
      { subject: 'Last words', to_addresses: 'bob@x.com; ' },
    ]);
    await announceUnsentFromLastSession();
    expect(toasts()).toEqual(['info: "Last words" may not have gone out before Pelory closed — it is kept in your drafts.']);
    expect(setting()).toBe('[]');
    fail();
    await settle();
  });

  it.each([
    ['its draft', true],
    ['a draft made for it', false],
  ])('a kill during an immediate send (no exit hook) leaves the message in %s, announced at the next start', async (_n, hasDraft) => {
    const acc = await insertAccount(passwordAccount());
    const draft = hasDraft
      ? await insertDraft({
          accountId: acc, mode: 'new', replyUid: null, replyFolderId: null, to: 'bob@x.com', cc: '', bcc: '',
          subject: 'Went out?', htmlBody: '<p>Hi</p>', textBody: 'Hi', fromAddress: '',
        })
      : null;
    // The server took it; the process is killed before the answer (which, for this page's sake, ends the test).
    let end!: () => void;
    smtp = () => new Promise((_resolve, reject) => (end = () => reject('smtp: send: permanent error (554): late')));
    void performSend(snapshot(acc, { subject: 'Went out?' }), 'Hi', draft);
    await settle();
    expect(sent).toEqual(['Went out?']);
    const kept = ctx.m.raw.prepare('SELECT id, subject FROM drafts').all() as { id: number; subject: string }[];
    expect(kept).toEqual([{ id: draft ?? expect.any(Number), subject: 'Went out?' }]);
    // The next start, on the same database.
    await announceUnsentFromLastSession();
    expect(toasts()).toEqual(['info: "Went out?" may not have gone out before Pelory closed — it is kept in your drafts.']);
    end();
    await settle();
  });

  it('an immediate send whose answer came leaves nothing to announce', async () => {
    const acc = await insertAccount(passwordAccount());
    await performSend(snapshot(acc, { subject: 'Answered' }), 'Hi', null);
    await settle();
    expect(setting()).toBe('[]');
    expect(ctx.m.raw.prepare('SELECT COUNT(*) AS n FROM drafts').get()).toEqual({ n: 0 });
  });

  it("waits for the worker's send under way: the row goes, not left as interrupted", async () => {
    const acc = await insertAccount(passwordAccount());
    await queued(acc, 'Worker');
    let release: (() => void) | undefined;
    smtp = () => new Promise((resolve) => (release = () => resolve({ messageId: '250 OK' })));
    onTestFinished(() => release?.());
    const running = createOutboxWorker().run();
    await settle();
    let quitDone = false;
    const quitting = runBeforeExit(5000).then(() => (quitDone = true));
    await settle();
    expect(quitDone).toBe(false);
    release?.();
    await quitting;
    expect(rows()).toEqual([]);
    await running;
    expect(sent).toEqual(['Worker']);
  });

  it('a send that ends within the wait leaves nothing to announce', async () => {
    const acc = await insertAccount(passwordAccount());
    let release!: () => void;
    smtp = () => new Promise((resolve) => (release = () => resolve({ messageId: null })));
    void sendWithUndo({ snapshot: snapshot(acc, { subject: 'Made it' }), text: 'Hi', draftId: null });
    await settle();
    const quitting = runBeforeExit(5000);
    await settle();
    release();
    await quitting;
    expect(sent).toEqual(['Made it']);
    expect(ctx.m.raw.prepare('SELECT COUNT(*) AS n FROM drafts').get()).toEqual({ n: 0 });
    await announceUnsentFromLastSession();
    expect(toasts()).toEqual(['success: Message sent']);
  });
});

describe('Undo window', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'clearTimeout', 'clearInterval', 'Date'] });
    vi.setSystemTime(new Date(Date.UTC(2026, 5, 1, 12, 0, 0, 900)));
    prefsStore.setState({ undoSendSeconds: 5, composeCompactSpacing: false });
  });

  async function withWorker() {
    const worker = createOutboxWorker();
    const unmount = worker.mount();
    await vi.advanceTimersByTimeAsync(0);
    return { worker, unmount };
  }

  it('counts down by the ceiling of what is left, is not due while Undo is offered, and goes 1.2 s after', async () => {
    const acc = await insertAccount(passwordAccount());
    const draft = await insertDraft({
      accountId: acc, mode: 'new', replyUid: null, replyFolderId: null, to: 'bob@x.com', cc: '', bcc: '',
      subject: 'Hello', htmlBody: '<p>Hi</p>', textBody: 'Hi', fromAddress: '',
    });
    const { worker, unmount } = await withWorker();
    await sendWithUndo({ snapshot: snapshot(acc), text: 'Hi', draftId: draft });
    const t0 = Date.now();
    expect(rows()).toEqual([{ id: expect.any(Number), draft_id: draft, scheduled_at: Math.floor(t0 / 1000) + 6 }]);
    expect(toasts()).toEqual(['info: Sending… 5s']);
    const messages: string[] = [];
    for (let i = 0; i < 4; i++) {
      await vi.advanceTimersByTimeAsync(1000);
      messages.push(toastStore.getState().toasts[0]?.message ?? '');
      await worker.run(); // a tick, an "online", another run: nothing goes while Undo is offered
    }
    expect(messages).toEqual(['Sending… 4s', 'Sending… 3s', 'Sending… 2s', 'Sending… 1s']);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    await worker.run();
    expect(sent).toEqual([]); // the window is over, but the row is due only on the next whole second
    await vi.advanceTimersByTimeAsync(1200);
    await settle();
    expect(sent).toEqual(['Hello']);
    expect(ctx.m.raw.prepare('SELECT COUNT(*) AS n FROM drafts').get()).toEqual({ n: 0 });
    unmount();
  });

  it('Undo removes the row and reopens the same message; nothing is sent', async () => {
    const acc = await insertAccount(passwordAccount());
    const { unmount } = await withWorker();
    const s = snapshot(acc, { cc: 'c@x.com', attachments: [{ filename: 'a.pdf', path: '/a.pdf' }], fromEmail: 'al@x.com' });
    await sendWithUndo({ snapshot: s, text: 'Hi', draftId: null });
    await vi.advanceTimersByTimeAsync(2000);
    toastStore.getState().toasts[0].action!.onClick();
    await settle();
    expect(rows()).toEqual([]);
    expect(composeStore.getState()).toMatchObject({
      open: true,
      prefillTo: s.to,
      prefillCc: 'c@x.com',
      prefillAttachments: s.attachments,
      prefillFromEmail: 'al@x.com',
      prefillAccountId: acc,
    });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(sent).toEqual([]);
    unmount();
  });

  it.each([
    ['sent by the worker', ['Hello'], 'info: The message was already sent.', async () => {
      await vi.advanceTimersByTimeAsync(6500);
      await createOutboxWorker().run();
    }],
    ['deleted in the Outbox page', [], 'info: The message was removed from the Outbox — nothing was sent.', async () => {
      await deleteOutboxEntry((await readOutbox())[0]);
    }],
    ['opened from the Outbox page for editing', [], 'info: The message was removed from the Outbox — nothing was sent.', async () => {
      await editOutboxEntry((await readOutbox())[0]);
      composeStore.setState({ open: false });
    }],
  ])('Undo of a row already %s says what became of it and reopens nothing', async (_how, went, told, act) => {
    const acc = await insertAccount(passwordAccount());
    await sendWithUndo({ snapshot: snapshot(acc), text: 'Hi', draftId: null });
    const undo = toastStore.getState().toasts[0].action!.onClick;
    await act();
    undo();
    await settle();
    expect(toasts()).toContain(told);
    expect(composeStore.getState().open).toBe(false);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(sent).toEqual(went);
  });

  it('an Undo whose delete fails keeps the row from going; the worker only retries the delete', async () => {
    const acc = await insertAccount(passwordAccount());
    const { worker, unmount } = await withWorker();
    await sendWithUndo({ snapshot: snapshot(acc), text: 'Hi', draftId: null });
    failDeletes(true);
    toastStore.getState().toasts[0].action!.onClick();
    await settle();
    expect(composeStore.getState().open).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000);
    await worker.run();
    expect(sent).toEqual([]);
    expect(rows()).toHaveLength(1);
    failDeletes(false);
    await worker.run();
    expect(rows()).toHaveLength(0);
    expect(sent).toEqual([]);
    unmount();
  });

  it('Undo after the row was claimed answers that it is being sent, reopens nothing, and it goes once', async () => {
    const acc = await insertAccount(passwordAccount());
    const { worker, unmount } = await withWorker();
    let release!: () => void;
    smtp = () => new Promise((resolve) => (release = () => resolve({ messageId: null })));
    await sendWithUndo({ snapshot: snapshot(acc), text: 'Hi', draftId: null });
    const undo = toastStore.getState().toasts[0].action!.onClick;
    await vi.advanceTimersByTimeAsync(5100); // the window is over and the row due
    void worker.run();
    await settle();
    undo(); // pressed in the very last moment, as the worker claims the row
    await settle();
    release();
    await settle();
    expect(toasts()).toContain(`info: ${BEING_SENT}`);
    expect(composeStore.getState().open).toBe(false);
    expect(sent).toEqual(['Hello']);
    unmount();
  });

  it('Undo during a send that then fails takes the message back once the row waits again', async () => {
    const acc = await insertAccount(passwordAccount());
    const { worker, unmount } = await withWorker();
    let fail!: () => void;
    smtp = () => new Promise((_resolve, reject) => (fail = () => reject('smtp: connection reset by peer')));
    await sendWithUndo({ snapshot: snapshot(acc, { subject: 'Not yet' }), text: 'Hi', draftId: null });
    const undo = toastStore.getState().toasts[0].action!.onClick;
    await vi.advanceTimersByTimeAsync(5100);
    void worker.run();
    await settle();
    undo();
    await settle();
    expect(composeStore.getState().open).toBe(false);
    fail();
    await settle();
    expect(rows()).toEqual([]);
    expect(composeStore.getState()).toMatchObject({ open: true, prefillSubject: 'Not yet' });
    expect(toasts().filter((t) => t.startsWith('error:'))).toEqual([]);
    await vi.advanceTimersByTimeAsync(10_000);
    await worker.run();
    expect(sent).toEqual(['Not yet']);
    unmount();
  });

  it('the toast is gone before the row can be sent, however long the row took to write', async () => {
    const acc = await insertAccount(passwordAccount());
    // Writing the row takes 1.5 s of the clock.
    ctx.m.raw.function('slow_write', () => {
      vi.advanceTimersByTime(1500);
      return 0;
    });
    ctx.m.raw.exec('CREATE TRIGGER slow BEFORE INSERT ON scheduled_sends BEGIN SELECT slow_write(); END');
    const worker = createOutboxWorker();
    await sendWithUndo({ snapshot: snapshot(acc), text: 'Hi', draftId: null });
    const sentWhileOffered: string[] = [];
    for (let i = 0; i < 80; i++) {
      await vi.advanceTimersByTimeAsync(100);
      const offered = toastStore.getState().toasts.some((t) => t.action?.label === 'Undo');
      const before = sent.length;
      await worker.run();
      if (offered && sent.length > before) sentWhileOffered.push(`${i * 100} ms`);
    }
    expect(sent).toEqual(['Hello']);
    expect(sentWhileOffered).toEqual([]);
  });

  it('without a row (the insert failed) the message goes from memory when the window ends', async () => {
    const acc = await insertAccount(passwordAccount());
    ctx.m.raw.exec(
      "CREATE TRIGGER no_queue BEFORE INSERT ON scheduled_sends BEGIN SELECT RAISE(ABORT, 'database is locked'); END",
    );
    await sendWithUndo({ snapshot: snapshot(acc), text: 'Hi', draftId: null });
    await vi.advanceTimersByTimeAsync(4900);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    await settle();
    expect(sent).toEqual(['Hello']);
  });
});

describe('performSend', () => {
  it.each([
    ['a DNS outage queues the message due at once, keeping the draft', 'smtp: send: Connection error: could not resolve to any supported address', true],
    ['a refused password is reported, nothing queued', 'smtp: send: permanent error (535): 5.7.8 authentication failed', false],
  ])('%s', async (_name, error, queuedIt) => {
    const acc = await insertAccount(passwordAccount());
    const draft = await insertDraft({
      accountId: acc, mode: 'new', replyUid: null, replyFolderId: null, to: 'bob@x.com', cc: '', bcc: '',
      subject: 'Hello', htmlBody: '<p>Hi</p>', textBody: 'Hi', fromAddress: '',
    });
    smtp = () => Promise.reject(error);
    await performSend(snapshot(acc), 'Hi', draft);
    if (queuedIt) {
      expect(rows()).toEqual([{ id: expect.any(Number), draft_id: draft, scheduled_at: expect.any(Number) }]);
      expect(toasts()).toEqual(['info: No connection — message saved to Outbox and will send automatically.']);
    } else {
      expect(rows()).toEqual([]);
      expect(toasts()).toEqual([`error: Send failed: ${error}`]);
    }
    expect(ctx.m.raw.prepare('SELECT COUNT(*) AS n FROM drafts').get()).toEqual({ n: 1 });
    expect(ctx.m.raw.prepare('SELECT COUNT(*) AS n FROM sent_log').get()).toEqual({ n: 0 });
  });

  it('logs the editor HTML and the files; deletes the draft; recipients become contacts', async () => {
    const acc = await insertAccount(passwordAccount());
    const draft = await insertDraft({
      accountId: acc, mode: 'new', replyUid: null, replyFolderId: null, to: 'x', cc: '', bcc: '',
      subject: '', htmlBody: '', textBody: '', fromAddress: '',
    });
    const html = '<p>Hi<img src="data:image/png;base64,AAAA"></p>';
    await performSend(
      snapshot(acc, { to: '', bcc: 'Bob <bob@x.com>, c@x.com', subject: '', bodyHtml: html, attachments: [{ filename: 'a.pdf', path: '/t/a.pdf' }] }),
      'Hi',
      draft,
    );
    const call = host.calls.find((c) => c.cmd === 'smtp_send')!;
    expect(call.args.message).toMatchObject({
      from: 'Ann <ann@example.com>',
      to: [],
      bcc: ['Bob <bob@x.com>', 'c@x.com'],
      subject: '',
      attachments: [
        { filename: 'a.pdf', path: '/t/a.pdf' },
        { filename: 'image1.png', path: '', contentType: 'image/png', dataBase64: 'AAAA', contentId: 'img1@pelory' },
      ],
    });
    expect(call.args.saveToSent).toBeNull();
    expect(ctx.m.raw.prepare('SELECT to_addresses, bcc_addresses, subject, html_body, attachments_json FROM sent_log').get()).toEqual({
      to_addresses: '',
      bcc_addresses: 'Bob <bob@x.com>, c@x.com',
      subject: null,
      html_body: html,
      attachments_json: '[{"filename":"a.pdf","path":"/t/a.pdf","contentType":null}]',
    });
    await settle();
    expect(ctx.m.raw.prepare('SELECT email, interaction_count FROM contacts ORDER BY email').all()).toEqual([
      { email: 'bob@x.com', interaction_count: 1 },
      { email: 'c@x.com', interaction_count: 1 },
    ]);
    expect(ctx.m.raw.prepare('SELECT COUNT(*) AS n FROM drafts').get()).toEqual({ n: 0 });
    expect(toasts()).toEqual(['success: Message sent']);
  });
});
