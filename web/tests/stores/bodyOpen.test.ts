// How a message's body is asked for: at the selection, with the account's settings kept between fetches.
import { beforeEach, describe, expect, it } from 'vitest';
import { insertAccount } from '../../src/db/accounts';
import { upsertFolder } from '../../src/db/folderRows';
import type { Folder } from '../../src/domain/folderModel';
import { OPEN_MARKS } from '../../src/domain/pageMarks';
import { accountsStore } from '../../src/stores/accountsStore';
import { fetchBodyOnSelect } from '../../src/stores/bodyOnSelect';
import { bodyKey, bodyStore, resetBodyStoreForTests } from '../../src/stores/bodyStore';
import { composeStore } from '../../src/stores/composeStore';
import { listMessagesForAddress, setMessageBody } from '../../src/db/messages';
import { threadsFromRows } from '../../src/domain/threading';
import { mailListStore, persistSummaries } from '../../src/stores/mailListStore';
import { summaryFixture } from '../summaryFixture';
import { prefsStore } from '../../src/stores/prefsStore';
import { passwordAccount, useTestDatabase } from '../db/harness';
import { installFakeHost, type FakeHost } from '../host/fakeHost';

const ctx = useTestDatabase();
let fake: FakeHost;
let accountId: number;
let refusal: string | null;
const fetched = () => fake.calls.filter((c) => c.cmd === 'imap_fetch_message_body').map((c) => c.args.uid);
const passwordReads = () => ctx.host.calls.filter((c) => c === `load imap.${accountId}`).length;

beforeEach(async () => {
  refusal = null;
  fake = installFakeHost((cmd, args) => {
    if (cmd !== 'imap_fetch_message_body') return null;
    if (refusal) throw refusal;
    return { uid: args.uid, html: `<p>${String(args.uid)}</p>`, text: null, headers: [], attachments: [], unsubscribe: null };
  });
  accountId = await insertAccount(passwordAccount());
  const id = await upsertFolder({ accountId, path: 'INBOX', name: 'Inbox', delimiter: '/', specialUse: 'inbox' });
  const inbox: Folder = { id, accountId, name: 'Inbox', path: 'INBOX', delimiter: '/', specialUse: 'inbox', unreadCount: 0 };
  accountsStore.setState({ folders: [inbox], activeAccountId: accountId, activeFolderId: id });
  prefsStore.setState({ selectedThreadId: null, readingPane: 'right', settingsOpen: false });
  composeStore.setState({ open: false, minimized: false, poppedOut: false });
  resetBodyStoreForTests();
});

describe('opening a message', () => {
  it('asks for the body as the selection changes, only while the reader is on screen', async () => {
    const stop = fetchBodyOnSelect();
    try {
      performance.clearMarks(OPEN_MARKS.requested);
      prefsStore.getState().selectThread(4);
      // Asked for within the selection itself, before anything could draw.
      expect(performance.getEntriesByName(OPEN_MARKS.requested)).toHaveLength(1);
      await expect.poll(() => bodyStore.getState().bodies[bodyKey(accountId, 'INBOX', 4)]?.html).toBe('<p>4</p>');

      prefsStore.setState({ settingsOpen: true });
      prefsStore.getState().selectThread(5);
      prefsStore.setState({ settingsOpen: false, readingPane: 'off' });
      prefsStore.getState().selectThread(6);
      prefsStore.setState({ readingPane: 'right' });
      composeStore.setState({ open: true });
      prefsStore.getState().selectThread(7);
      await new Promise((r) => setTimeout(r, 20));
      expect(fetched()).toEqual([4]);
    } finally {
      stop();
    }
  });

  it('goes to the server at once for a row the list read without its body, to the database for one with it', async () => {
    const folderId = accountsStore.getState().activeFolderId!;
    await persistSummaries(accountId, folderId, 'INBOX', [
      summaryFixture(8, { messageId: 'a@example.com', date: 1_700_000_000 }),
      summaryFixture(9, { messageId: 'b@example.com', date: 1_700_000_060 }),
    ]);
    await setMessageBody(folderId, 9, '<p>kept 9</p>', null, null);
    const rows = await listMessagesForAddress(folderId, null, 'from', 50);
    mailListStore.setState({ threads: threadsFromRows(rows, accountId, folderId) });
    const bodyReads = () => ctx.log.filter((st) => st.query.startsWith('SELECT html_body AS html')).length;
    const stop = fetchBodyOnSelect();
    try {
      prefsStore.getState().selectThread(8);
      await expect.poll(() => bodyStore.getState().bodies[bodyKey(accountId, 'INBOX', 8)]?.html).toBe('<p>8</p>');
      expect(bodyReads()).toBe(0);

      prefsStore.getState().selectThread(9);
      await expect.poll(() => bodyStore.getState().bodies[bodyKey(accountId, 'INBOX', 9)]?.html).toBe('<p>kept 9</p>');
      expect(bodyReads()).toBe(1);
      expect(fetched()).toEqual([8]);

      // Once fetched, the body of 8 is in its row, though the list read it without: out of memory, it comes from there.
      await expect.poll(async () => (await listMessagesForAddress(folderId, null, 'from', 50)).find((r) => r.imap_uid === 8)?.body_fetched_at).not.toBeNull();
      bodyStore.setState({ bodies: {} });
      prefsStore.getState().selectThread(8);
      await expect.poll(() => bodyStore.getState().bodies[bodyKey(accountId, 'INBOX', 8)]?.html).toBe('<p>8</p>');
      expect(bodyReads()).toBe(2);
      expect(fetched()).toEqual([8]);
    } finally {
      stop();
    }
  });

  it('reads the account once for many fetches, and again after a fetch failed', async () => {
    await bodyStore.getState().fetchBody(accountId, 'INBOX', 1);
    await bodyStore.getState().fetchBody(accountId, 'INBOX', 2);
    expect(passwordReads()).toBe(1);

    refusal = 'imap: login: authentication failed';
    await bodyStore.getState().fetchBody(accountId, 'INBOX', 3);
    expect(bodyStore.getState().errors[bodyKey(accountId, 'INBOX', 3)]).toBe(refusal);
    refusal = null;
    await bodyStore.getState().fetchBody(accountId, 'INBOX', 3);
    expect(passwordReads()).toBe(2);
    expect(fetched()).toEqual([1, 2, 3, 3]);
  });
});
