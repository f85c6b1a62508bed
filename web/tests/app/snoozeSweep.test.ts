// The snooze sweep on a real SQLite file; the back end's flag command is recorded and answered.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { summaryFixture } from '../summaryFixture';
import { expireSnoozes } from '../../src/app/backgroundLoops';
import { insertAccount } from '../../src/db/accounts';
import { upsertFolder } from '../../src/db/folderRows';
import { listMessages } from '../../src/db/messages';
import { accountsStore, resetAccountsStoreForTests } from '../../src/stores/accountsStore';
import { persistSummaries } from '../../src/stores/mailListStore';
import type { MessageSummary } from '../../src/types/ipc';
import { passwordAccount, useTestDatabase } from '../db/harness';
import { installFakeHost, type FakeHost } from '../host/fakeHost';

useTestDatabase();

const NOW = 1_800_000_000;
let fake: FakeHost;
let inboxId: number;
let refuse = false;

const msg = (uid: number, flags: string[]): MessageSummary => summaryFixture(uid, {
  subject: 's',
  from: 'a@x.example',
  date: NOW - uid,
  flags,
});

beforeEach(async () => {
  refuse = false;
  fake = installFakeHost((cmd) => {
    if (cmd === 'imap_set_flags_bulk' && refuse) throw 'imap: uid_store: NO';
    return null;
  });
  const accountId = await insertAccount(passwordAccount());
  inboxId = await upsertFolder({ accountId, path: 'INBOX', name: 'Inbox', delimiter: '.', specialUse: 'inbox' });
  resetAccountsStoreForTests();
  accountsStore.setState({
    folders: [{ id: inboxId, accountId, name: 'Inbox', path: 'INBOX', delimiter: '.', specialUse: 'inbox', unreadCount: 0 }],
  });
  await persistSummaries(accountId, inboxId, 'INBOX', [
    msg(1, ['Seen', `Pelory-SnoozedUntil:${NOW - 5}`, `Dwen-SnoozedUntil:${NOW - 9}`]),
    msg(2, ['Seen', `Pelory-SnoozedUntil:${NOW - 5}`, `Pelory-SnoozedUntil:${NOW + 60}`]),
    msg(3, ['Seen']),
  ]);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

const flagsOf = async (uid: number) => JSON.parse((await listMessages(inboxId, 10)).find((r) => r.imap_uid === uid)!.flags!);

describe('snooze sweep', () => {
  it('takes every snooze keyword of both prefixes off a woken message, on the server and in the cache', async () => {
    await expireSnoozes(() => false, () => NOW * 1000);
    const calls = fake.calls.filter((c) => c.cmd === 'imap_set_flags_bulk').map((c) => c.args);
    expect(calls).toEqual([
      expect.objectContaining({ uids: [1], flags: [`Pelory-SnoozedUntil:${NOW - 5}`, `Dwen-SnoozedUntil:${NOW - 9}`], mode: 'remove' }),
    ]);
    expect(await flagsOf(1)).toEqual(['Seen']);
    expect(await flagsOf(2)).toHaveLength(3);
  });

  it('a refused unset keeps the cached flags for the next tick', async () => {
    refuse = true;
    await expireSnoozes(() => false, () => NOW * 1000);
    expect(await flagsOf(1)).toHaveLength(3);
    expect(console.warn).toHaveBeenCalledWith('snooze checker: IMAP unset failed', 'imap: uid_store: NO');
  });
});
