// The snooze sweep on a real SQLite file; the back end's flag command is recorded and answered.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { summaryFixture } from '../summaryFixture';
import { expireSnoozes } from '../../src/app/backgroundLoops';
import { insertAccount } from '../../src/db/accounts';
import { upsertFolder } from '../../src/db/folderRows';
import { getDatabase } from '../../src/db/connection';
import { listMessages, setMessageBody } from '../../src/db/messages';
import { accountsStore, resetAccountsStoreForTests } from '../../src/stores/accountsStore';
import { persistSummaries } from '../../src/stores/mailListStore';
import type { MessageSummary } from '../../src/types/ipc';
import { passwordAccount, useTestDatabase } from '../db/harness';
import { installFakeHost, type FakeHost } from '../host/fakeHost';

const ctx = useTestDatabase();

const NOW = 1_800_000_000;
let fake: FakeHost;
let inboxId: number;
let refuse = false;
// Runs while the server takes the keyword off: a refresh that writes newer flags meanwhile.
let meanwhile: () => Promise<void> = async () => {};

const msg = (uid: number, flags: string[]): MessageSummary => summaryFixture(uid, {
  subject: 's',
  from: 'a@x.example',
  date: NOW - uid,
  flags,
});

beforeEach(async () => {
  refuse = false;
  meanwhile = async () => {};
  fake = installFakeHost(async (cmd) => {
    if (cmd === 'imap_set_flags_bulk' && refuse) throw 'imap: uid_store: NO';
    if (cmd === 'imap_set_flags_bulk') await meanwhile();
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
  await setMessageBody(inboxId, 3, '<p>' + 'x'.repeat(10_000) + '</p>', null, null);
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

  it('reads only the UIDs and flags of snoozed rows', async () => {
    const stmts = ctx.since();
    // Before any wake-up time, so the rows are as the sweep read them.
    await expireSnoozes(() => false, () => (NOW - 100) * 1000);
    expect(fake.calls.filter((c) => c.cmd === 'imap_set_flags_bulk')).toEqual([]);
    const db = await getDatabase();
    const reads = stmts().filter((st) => /^\s*SELECT.*\bFROM messages\b/is.test(st.query));
    expect(reads).toHaveLength(1);
    // What the sweep's read answers, asked again of the same file.
    const answered = await db.select<Record<string, unknown>>(reads[0].query, reads[0].values);
    expect(answered.map((r) => Object.keys(r).sort())).toEqual([['flags', 'imap_uid'], ['flags', 'imap_uid']]);
    expect(answered.map((r) => r.imap_uid)).toEqual([1, 2]);
  });

  it('changes only the keyword: flags written while the server answered stay', async () => {
    meanwhile = async () => {
      const db = await getDatabase();
      await db.execute('UPDATE messages SET flags = $1 WHERE folder_id = $2 AND imap_uid = 1', [
        JSON.stringify(['Seen', 'Flagged', `Pelory-SnoozedUntil:${NOW - 5}`, `Dwen-SnoozedUntil:${NOW - 9}`]),
        inboxId,
      ]);
    };
    await expireSnoozes(() => false, () => NOW * 1000);
    expect(await flagsOf(1)).toEqual(['Seen', 'Flagged']);
  });
});
