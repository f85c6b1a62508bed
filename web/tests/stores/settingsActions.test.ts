import { afterEach, describe, expect, it, vi } from 'vitest';
import { plugAccounts, plugBodies, plugCompose, type ComposeSeam } from '../../src/app/seams';
import { insertAccount } from '../../src/db/accounts';
import { setDatabaseLoaderForTests } from '../../src/db/connection';
import { insertDraft } from '../../src/db/drafts';
import { upsertFolder } from '../../src/db/folderRows';
import { setMessageBody, upsertMessageSummariesBulk } from '../../src/db/messages';
import { insertScheduledSend, listScheduledSends } from '../../src/db/outbox';
import { accountsStore, resetAccountsStoreForTests } from '../../src/stores/accountsStore';
import { bodiesFace, bodyStore, resetBodyStoreForTests } from '../../src/stores/bodyStore';
import {
  BEING_SENT,
  deleteOutboxEntry,
  editOutboxEntry,
  FILES_NOT_IN_DRAFTS,
  indexActiveFolder,
  indexRunStore,
  outboxLines,
  readOutbox,
  sendOutboxEntryAgain,
} from '../../src/stores/settingsActions';
import { toastStore } from '../../src/stores/toastStore';
import { passwordAccount, settle, useTestDatabase } from '../db/harness';
import { installFakeHost } from '../host/fakeHost';

const ctx = useTestDatabase();

const PAYLOAD = {
  from: 'sales@example.com',
  to: ['zoe@x.test', 'yan@x.test'],
  cc: [],
  bcc: ['boss@x.test'],
  subject: 'Quarterly',
  html: '<p>See <img src="cid:chart@pelory"></p>',
  text: 'See the chart',
  attachments: [
    { filename: 'report.pdf', path: '/home/u/report.pdf' },
    { filename: 'chart.png', path: '', contentType: 'image/png', dataBase64: 'iVBORw0K', contentId: 'chart@pelory' },
  ],
};

function plugFakeComposer() {
  const openComposeWith = vi.fn();
  const state = { openComposeWith } as unknown as ComposeSeam;
  plugCompose({ getState: () => state, subscribe: () => () => {} });
  return openComposeWith;
}

async function queued(payloadJson: string, draftId: number | null = null) {
  const accountId = await insertAccount(passwordAccount());
  await insertScheduledSend({ accountId, payloadJson, mode: 'new', replyUid: null, draftId, scheduledAt: 1_900_000_000 });
  const [entry] = await readOutbox();
  return { accountId, entry };
}

const toasts = () => toastStore.getState().toasts.map((t) => [t.kind, t.message]);
const drafts = () => ctx.m.raw.prepare('SELECT id, to_addresses, subject, html_body, text_body, from_address FROM drafts').all();

afterEach(() => {
  plugCompose(null);
  for (const t of toastStore.getState().toasts) toastStore.getState().dismiss(t.id);
});

describe('the Outbox Edit', () => {
  it('puts the message in a draft before the row goes, and opens it with its files and inline images', async () => {
    const open = plugFakeComposer();
    const { accountId, entry } = await queued(JSON.stringify(PAYLOAD));

    expect(await editOutboxEntry(entry)).toBe(true);

    expect(drafts()).toEqual([
      {
        id: expect.any(Number),
        to_addresses: 'zoe@x.test, yan@x.test',
        subject: 'Quarterly',
        html_body: '<p>See <img src="data:image/png;base64,iVBORw0K"></p>',
        text_body: 'See the chart',
        from_address: 'sales@example.com',
      },
    ]);
    expect(await listScheduledSends()).toEqual([]);
    expect(open).toHaveBeenCalledWith({
      to: 'zoe@x.test, yan@x.test',
      cc: '',
      bcc: 'boss@x.test',
      subject: 'Quarterly',
      bodyHtml: '<p>See <img src="data:image/png;base64,iVBORw0K"></p>',
      accountId,
      fromEmail: 'sales@example.com',
      attachments: [{ filename: 'report.pdf', path: '/home/u/report.pdf' }],
      mode: 'new',
      inReplyToThread: null,
      draftId: (drafts()[0] as { id: number }).id,
    });
    // Drafts keep no files: the user hears so now, not after closing the composer.
    expect(toasts()).toEqual([['info', FILES_NOT_IN_DRAFTS]]);
  });

  it("keeps the row's own draft rather than adding a second", async () => {
    plugFakeComposer();
    const accountId = await insertAccount(passwordAccount({ email: 'own@x.test' }));
    const draftId = await insertDraft({
      accountId, mode: 'new', replyUid: null, replyFolderId: null, to: 'old@x.test', cc: '', bcc: '',
      subject: 'old', htmlBody: '<p>old</p>', textBody: 'old', fromAddress: '',
    });
    await insertScheduledSend({ accountId, payloadJson: JSON.stringify(PAYLOAD), mode: 'new', replyUid: null, draftId, scheduledAt: 1 });
    const [entry] = await readOutbox();
    expect(await editOutboxEntry(entry)).toBe(true);
    expect(drafts()).toMatchObject([{ id: draftId, subject: 'Quarterly' }]);
  });

  it('keeps the row queued when it cannot be withdrawn, and says so', async () => {
    const open = plugFakeComposer();
    const { entry } = await queued(JSON.stringify(PAYLOAD));
    ctx.m.raw.exec("CREATE TRIGGER keep BEFORE DELETE ON scheduled_sends BEGIN SELECT RAISE(ABORT, 'database is locked'); END");

    expect(await editOutboxEntry(entry)).toBe(false);

    expect(await listScheduledSends()).toHaveLength(1);
    expect(open).not.toHaveBeenCalled();
    expect(toasts()).toEqual([['error', expect.stringMatching(/^Edit failed: .*database is locked/)]]);
    // The draft made for the message goes again: a retry must not leave one more each time.
    expect(drafts()).toEqual([]);
  });

  it("opens a queued reply on its own draft, with the reply's mode and answered message", async () => {
    const open = plugFakeComposer();
    const accountId = await insertAccount(passwordAccount());
    const draftId = await insertDraft({
      accountId, mode: 'reply', replyUid: 42, replyFolderId: 7, to: 'old@x.test', cc: '', bcc: '',
      subject: 'Re: old', htmlBody: '<p>old</p>', textBody: 'old', fromAddress: '',
    });
    await insertScheduledSend({ accountId, payloadJson: JSON.stringify({ ...PAYLOAD, attachments: [] }), mode: 'reply', replyUid: 42, draftId, scheduledAt: 1 });
    const [entry] = await readOutbox();

    expect(await editOutboxEntry(entry)).toBe(true);

    expect(ctx.m.raw.prepare('SELECT id, mode, reply_uid, reply_folder_id, subject FROM drafts').all()).toEqual([
      { id: draftId, mode: 'reply', reply_uid: 42, reply_folder_id: 7, subject: 'Quarterly' },
    ]);
    expect(open).toHaveBeenCalledWith(
      expect.objectContaining({
        mode: 'reply',
        inReplyToThread: expect.objectContaining({ id: 42, folderId: 7, accountId }),
        draftId,
      }),
    );
  });

  it('reports a malformed attachment as an Edit failure and keeps the row', async () => {
    const open = plugFakeComposer();
    const { entry } = await queued(JSON.stringify({ ...PAYLOAD, attachments: [null] }));
    expect(await editOutboxEntry(entry)).toBe(false);
    expect(toasts()).toEqual([['error', expect.stringMatching(/^Edit failed: /)]]);
    expect(await listScheduledSends()).toHaveLength(1);
    expect(drafts()).toEqual([]);
    expect(open).not.toHaveBeenCalled();
  });
  it('refuses a corrupted entry, which stays queued and is listed as such', async () => {
    const open = plugFakeComposer();
    const { entry } = await queued('{not json');
    expect(outboxLines(entry).subject).toBe('(corrupted entry)');
    expect(await editOutboxEntry(entry)).toBe(false);
    expect(toasts()).toEqual([['error', "This entry is corrupted and can't be edited"]]);
    expect(await listScheduledSends()).toHaveLength(1);
    expect(drafts()).toEqual([]);
    expect(open).not.toHaveBeenCalled();
  });
});

describe('Index now', () => {
  afterEach(() => {
    plugAccounts(null);
    plugBodies(null);
  });

  it('stores the body of every message it counts, reading no more of the rows than their UIDs', async () => {
    const held: (() => void)[] = [];
    installFakeHost((cmd, args) => {
      if (cmd !== 'imap_fetch_message_body') return null;
      const uid = args.uid as number;
      return new Promise((resolve) => held.push(() => resolve({ uid, html: null, text: `Body ${uid}`, headers: [], attachments: [] })));
    });
    const accountId = await insertAccount(passwordAccount());
    const folderId = await upsertFolder({ accountId, path: 'INBOX', name: 'Inbox', delimiter: '/', specialUse: 'inbox' });
    await upsertMessageSummariesBulk(
      [1, 2, 3].map((uid) => ({
        accountId, folderId, imapUid: uid, fromAddress: 'a@x.test', toAddresses: 'me@x.test', subject: `s${uid}`,
        snippet: '', receivedAt: 1_700_000_000 + uid, flags: [], isUnread: false, isStarred: false, isImportant: false,
        hasAttachments: false, isBulk: false, isAuto: false,
      })),
    );
    await setMessageBody(folderId, 2, null, 'stored before', null);
    resetAccountsStoreForTests();
    resetBodyStoreForTests();
    accountsStore.setState({
      folders: [{ id: folderId, accountId, name: 'Inbox', path: 'INBOX', delimiter: '/', specialUse: 'inbox', unreadCount: 0 }],
      activeAccountId: accountId,
      activeFolderId: folderId,
    });
    plugAccounts(accountsStore);
    plugBodies(bodiesFace);
    const statements = ctx.since();

    const run = indexActiveFolder();
    await vi.waitFor(() => expect(held).toHaveLength(1));
    expect(indexRunStore.getState()).toMatchObject({ running: true, progress: { done: 0, total: 2 } });
    held.shift()!();
    await vi.waitFor(() => expect(held).toHaveLength(1));
    expect(indexRunStore.getState()).toMatchObject({ running: true, progress: { done: 1, total: 2 } });
    held.shift()!();
    await run;
    await settle();

    expect(indexRunStore.getState()).toMatchObject({ running: false, progress: null });
    expect(toasts()).toEqual([['success', 'Indexed 2 messages']]);
    expect(ctx.m.raw.prepare('SELECT imap_uid, text_body FROM messages WHERE body_fetched_at IS NOT NULL ORDER BY imap_uid').all()).toEqual([
      { imap_uid: 1, text_body: 'Body 1' },
      { imap_uid: 2, text_body: 'stored before' },
      { imap_uid: 3, text_body: 'Body 3' },
    ]);
    // The rows to index are picked by one read that carries no body across the bridge.
    const listing = statements().filter((st) => st.kind === 'select' && /FROM messages/.test(st.query) && /LIMIT/.test(st.query));
    expect(listing).toHaveLength(1);
    expect(listing[0].query).not.toMatch(/\*|html_body|text_body|attachments_json/);
  });
});

describe('Index now counts only the bodies it stored', () => {
  afterEach(() => {
    plugAccounts(null);
    plugBodies(null);
    vi.restoreAllMocks();
  });

  const storedUids = () =>
    (ctx.m.raw.prepare('SELECT imap_uid FROM messages WHERE body_fetched_at IS NOT NULL ORDER BY imap_uid').all() as { imap_uid: number }[]).map(
      (r) => r.imap_uid,
    );

  async function folderOf(uids: number[]) {
    const accountId = await insertAccount(passwordAccount());
    const folderId = await upsertFolder({ accountId, path: 'INBOX', name: 'Inbox', delimiter: '/', specialUse: 'inbox' });
    await upsertMessageSummariesBulk(
      uids.map((uid) => ({
        accountId, folderId, imapUid: uid, fromAddress: 'a@x.test', toAddresses: 'me@x.test', subject: `s${uid}`,
        snippet: '', receivedAt: 1_700_000_000 + uid, flags: [], isUnread: false, isStarred: false, isImportant: false,
        hasAttachments: false, isBulk: false, isAuto: false,
      })),
    );
    resetAccountsStoreForTests();
    resetBodyStoreForTests();
    const inbox = { id: folderId, accountId, name: 'Inbox', path: 'INBOX', delimiter: '/', specialUse: 'inbox' as const, unreadCount: 0 };
    accountsStore.setState({ folders: [inbox], activeAccountId: accountId, activeFolderId: folderId });
    plugAccounts(accountsStore);
    plugBodies(bodiesFace);
    return { accountId, inbox };
  }

  const cases: {
    name: string;
    refused: number[];
    before?: (accountId: number, inbox: { id: number }) => Promise<void>;
    toast: [string, string];
    stored: number[];
  }[] = [
    { name: 'every fetch refused', refused: [1, 2, 3], toast: ['error', 'Indexed 0 messages; 3 could not be fetched'], stored: [] },
    { name: 'one of three refused', refused: [2], toast: ['error', 'Indexed 2 messages; 1 could not be fetched'], stored: [1, 3] },
    {
      // opened before the folder's first listing, while it was a placeholder: the body stayed in memory only
      name: 'a body held only in memory',
      refused: [],
      before: async (accountId, inbox) => {
        const stored = accountsStore.getState().folders;
        accountsStore.setState({ folders: [{ ...stored[0], id: -11 }] });
        await bodyStore.getState().fetchBody(accountId, 'INBOX', 2);
        accountsStore.setState({ folders: stored, activeFolderId: inbox.id });
      },
      toast: ['success', 'Indexed 3 messages'],
      stored: [1, 2, 3],
    },
  ];

  it.each(cases)('$name', async ({ refused, before, toast, stored }) => {
    installFakeHost((cmd, args) => {
      if (cmd !== 'imap_fetch_message_body') return null;
      if (refused.includes(args.uid as number)) throw 'connection refused';
      return { uid: args.uid, html: null, text: `Body ${args.uid}`, headers: [], attachments: [] };
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { accountId, inbox } = await folderOf([1, 2, 3]);
    await before?.(accountId, inbox);
    await indexActiveFolder();
    await settle();
    expect(toasts()).toEqual([toast]);
    expect(storedUids()).toEqual(stored);
  });

  it('counts a body whose row could not be written as not indexed', async () => {
    installFakeHost((cmd, args) =>
      cmd === 'imap_fetch_message_body' ? { uid: args.uid, html: null, text: `Body ${args.uid}`, headers: [], attachments: [] } : null,
    );
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await folderOf([1, 2]);
    const inner = ctx.m.db;
    setDatabaseLoaderForTests(async () => ({
      select: (q, v) => inner.select(q, v),
      execute: (q, v) => (/SET html_body/.test(q) && v?.[4] === 2 ? Promise.reject('database is locked') : inner.execute(q, v)),
      close: () => inner.close(),
    }));
    try {
      await indexActiveFolder();
      await settle();
    } finally {
      setDatabaseLoaderForTests(null);
    }
    expect(toasts()).toEqual([['error', 'Indexed 1 messages; 1 could not be fetched']]);
    expect(storedUids()).toEqual([1]);
  });

  it('says so, and fetches nothing, when the body store is not plugged in', async () => {
    const fake = installFakeHost(() => null);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await folderOf([1, 2]);
    plugBodies(null);
    await indexActiveFolder();
    await settle();
    expect(toasts()).toEqual([['error', 'Indexing failed: message bodies are not available']]);
    expect(fake.calls.filter((c) => c.cmd === 'imap_fetch_message_body')).toEqual([]);
    expect(indexRunStore.getState().running).toBe(false);
  });
});

describe('Outbox entries that are being sent', () => {
  const claim = () => ctx.m.raw.exec("UPDATE scheduled_sends SET state = 'sending'");

  it('Edit and Delete leave a row that was claimed after the listing, and say so', async () => {
    const open = plugFakeComposer();
    const { entry } = await queued(JSON.stringify(PAYLOAD));
    claim(); // a worker took it between the listing and the click
    expect(await editOutboxEntry(entry)).toBe(false);
    await deleteOutboxEntry(entry);
    expect(await listScheduledSends()).toHaveLength(1);
    expect(drafts()).toEqual([]);
    expect(open).not.toHaveBeenCalled();
    expect(toasts()).toEqual([
      ['info', BEING_SENT],
      ['info', BEING_SENT],
    ]);
  });

  it('a row found in sending is listed as interrupted: it can be deleted or sent again, never edited', async () => {
    const open = plugFakeComposer();
    await queued(JSON.stringify(PAYLOAD));
    claim();
    const [entry] = await readOutbox();
    expect(entry.interrupted).toBe(true);
    expect(await editOutboxEntry(entry)).toBe(false);
    expect(open).not.toHaveBeenCalled();

    await sendOutboxEntryAgain(entry);
    expect((await listScheduledSends()).map((r) => r.state)).toEqual(['waiting']);

    claim();
    const [again] = await readOutbox();
    await deleteOutboxEntry(again);
    expect(await listScheduledSends()).toEqual([]);
  });
});

describe('outboxLines', () => {
  it.each([
    [{ subject: '  ', to: ['a@x.test'] }, '(no subject)', /^a@x\.test · /],
    [{ subject: 'Hi', to: [] }, 'Hi', /^[^·]+$/],
  ])('%o', (payload, subject, detail) => {
    const lines = outboxLines({ row: { scheduled_at: 1_900_000_000 } as never, payload, interrupted: false });
    expect(lines.subject).toBe(subject);
    expect(lines.detail).toMatch(detail);
  });
});
