// Opening a notified message from another folder: the stub in the old list, then the real conversation.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { summaryFixture } from '../summaryFixture';
import { insertAccount } from '../../src/db/accounts';
import { upsertFolder } from '../../src/db/folderRows';
import type { Folder } from '../../src/domain/folderModel';
import { accountsStore, resetAccountsStoreForTests } from '../../src/stores/accountsStore';
import { mailListStore, resetMailListForTests } from '../../src/stores/mailListStore';
import { resetMailListWiring } from '../../src/stores/mailListWiring';
import { openFromNotification } from '../../src/stores/newMailNotifier';
import { prefsStore } from '../../src/stores/prefsStore';
import type { MessageSummary } from '../../src/types/ipc';
import { passwordAccount, settle, useTestDatabase } from '../db/harness';
import { installFakeHost, type FakeHost } from '../host/fakeHost';

useTestDatabase();

let fake: FakeHost;
let accountId: number;
let inbox: Folder;
let archive: Folder;
let adjusted: number[];

const msg = (uid: number, over: Partial<MessageSummary> = {}): MessageSummary =>
  summaryFixture(uid, { subject: 'Plan', from: 'Ben <ben@x.test>', to: ['ann@x.test'], date: 1_700_000_000 + uid, flags: [], messageId: `m${uid}@x.test`, ...over });

const INBOX = [msg(1, { flags: ['Seen'] }), msg(2, { inReplyTo: 'm1@x.test' }), msg(3, { inReplyTo: 'm2@x.test' })];

beforeEach(async () => {
  fake = installFakeHost((cmd, args) => {
    if (cmd === 'imap_fetch_messages') return args.folder === 'INBOX' ? INBOX : [msg(40, { flags: ['Seen'] })];
    return null;
  });
  accountId = await insertAccount(passwordAccount());
  const folder = async (path: string, specialUse: Folder['specialUse']): Promise<Folder> => ({
    id: await upsertFolder({ accountId, path, name: path, delimiter: '.', specialUse: specialUse ?? null }),
    accountId, name: path, path, delimiter: '.', specialUse, unreadCount: 2,
  });
  inbox = await folder('INBOX', 'inbox');
  archive = await folder('Archive', 'archive');
  resetMailListForTests();
  resetMailListWiring();
  resetAccountsStoreForTests();
  accountsStore.setState({ folders: [inbox, archive], activeAccountId: accountId, activeFolderId: archive.id });
  adjusted = [];
  const adjust = accountsStore.getState().adjustFolderUnread;
  accountsStore.setState({
    adjustFolderUnread: (id: number, delta: number) => {
      if (id === inbox.id) adjusted.push(delta);
      adjust(id, delta);
    },
  });
  prefsStore.setState({ selectedThreadId: null, dontMarkReadOnOpen: false });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  await mailListStore.getState().fetchFolder(accountId, 'Archive', archive.id);
  await settle();
});

describe('opening a notified message', () => {
  it('marks the whole conversation read once it replaces the stub', async () => {
    const marks = () => fake.calls.filter((c) => c.cmd === 'imap_set_flags_bulk').map((c) => c.args.uids);
    // The selection marks the stub, as the background loop does on every new selection.
    const offSelect = prefsStore.subscribe((s, before) => {
      if (s.selectedThreadId !== null && s.selectedThreadId !== before.selectedThreadId)
        void mailListStore.getState().markRead(s.selectedThreadId);
    });
    await openFromNotification({ accountId, folderPath: 'INBOX', uid: 3, subject: 'Plan', from: 'Ben', snippet: '', receivedAt: 1_700_000_003 });
    await settle();
    expect(marks()).toEqual([[3]]);
    // The list then fetches the folder it switched to.
    await mailListStore.getState().fetchFolder(accountId, 'INBOX', inbox.id);
    await settle();
    offSelect();
    expect(marks()).toEqual([[3], [3, 2, 1]]);
    expect(mailListStore.getState().threads.find((t) => t.id === 3)).toMatchObject({ hasUnread: false, memberUids: [3, 2, 1] });
    // The page was read before the server took the stub's mark (it lists 3 unread): the count goes down once
    // per unread message, 3 then 2.
    expect(adjusted).toEqual([-1, -1]);
    // Once only: a later refresh leaves marking to the user.
    await mailListStore.getState().fetchFolder(accountId, 'INBOX', inbox.id, { silent: true });
    await settle();
    expect(marks()).toHaveLength(2);
  });
});
