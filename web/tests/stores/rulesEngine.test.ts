// The rules engine on a real SQLite file; the back end's IMAP commands are recorded and answered.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { summaryFixture } from '../summaryFixture';
import { insertAccount } from '../../src/db/accounts';
import { saveRule } from '../../src/db/rules';
import type { RuleAction, RuleCondition } from '../../src/domain/rules';
import { resetRulesEngineForTests, runRules } from '../../src/stores/rulesEngine';
import { upsertFolder } from '../../src/db/folderRows';
import { listMessages } from '../../src/db/messages';
import { threadsFromRows } from '../../src/domain/threading';
import { persistSummaries } from '../../src/stores/mailListStore';
import { accountsStore, resetAccountsStoreForTests } from '../../src/stores/accountsStore';
import type { MessageSummary } from '../../src/types/ipc';
import { passwordAccount, useTestDatabase } from '../db/harness';
import { installFakeHost, type FakeHost } from '../host/fakeHost';

useTestDatabase();

let fake: FakeHost;
let accountId: number;
let refused: (cmd: string, args: Record<string, unknown>) => boolean;

const mail = (uid: number, over: Partial<MessageSummary> = {}): MessageSummary => summaryFixture(uid, {
  subject: `Invoice ${uid}`,
  from: 'Shop <billing@shop.example>',
  to: ['ann@example.com'],
  date: 0,
  ...over,
});

const rule = (name: string, actions: RuleAction[], conditions: RuleCondition[] = [{ field: 'from', op: 'contains', value: 'shop' }], account: number | null = null) =>
  saveRule({ accountId: account, name, enabled: true, sortOrder: 0, conditionsJson: JSON.stringify(conditions), actionsJson: JSON.stringify(actions) });

const sent = () =>
  fake.calls
    .filter((c) => c.cmd.startsWith('imap_'))
    .map((c) => `${c.cmd} ${c.args.uid} ${c.args.destFolder ?? (c.args.flags as string[]).join(',')}`);

beforeEach(async () => {
  refused = () => false;
  resetRulesEngineForTests();
  fake = installFakeHost((cmd, args) => {
    if (refused(cmd, args)) throw 'imap: uid_copy: NO [TRYCREATE] no such folder';
    return null;
  });
  accountId = await insertAccount(passwordAccount());
  resetAccountsStoreForTests();
  accountsStore.setState({
    folders: [{ id: 1, accountId, name: 'Bin', path: 'INBOX.Bin', delimiter: '.', specialUse: 'trash', unreadCount: 0 }],
  });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('runRules', () => {
  it.each<[string, () => Promise<unknown>, string[]]>([
    ['mark read, then move: both', () => rule('a', [{ type: 'mark_read' }, { type: 'move_to', folderPath: 'INBOX.Receipts' }]), ['imap_set_flags 7 \\Seen', 'imap_move_uid 7 INBOX.Receipts']],
    ['move first ends the rule', () => rule('a', [{ type: 'move_to', folderPath: 'INBOX.Receipts' }, { type: 'mark_read' }]), ['imap_move_uid 7 INBOX.Receipts']],
    [
      'two marking rules act; a third after a moving one does not',
      async () => {
        await rule('read', [{ type: 'mark_read' }]);
        await rule('star', [{ type: 'star' }]);
        await rule('move', [{ type: 'trash' }]);
        await rule('important', [{ type: 'important' }]);
      },
      ['imap_set_flags 7 \\Seen', 'imap_set_flags 7 \\Flagged', 'imap_move_uid 7 INBOX.Bin'],
    ],
    ['a move into the folder itself is skipped', () => rule('a', [{ type: 'move_to', folderPath: 'inbox' }, { type: 'star' }]), ['imap_set_flags 7 \\Flagged']],
    [
      'another account’s rule does not run',
      async () => rule('a', [{ type: 'star' }], undefined, await insertAccount(passwordAccount({ email: 'bo@example.com' }))),
      [],
    ],
  ])('%s', async (_name, make, expected) => {
    await make();
    await runRules(accountId, 5, 'INBOX', [mail(7)]);
    expect(sent()).toEqual(expected);
  });

  it('a refused action lets the next one run, and the next message is still handled', async () => {
    refused = (cmd) => cmd === 'imap_move_uid';
    await rule('a', [{ type: 'move_to', folderPath: 'Nope' }, { type: 'star' }]);
    await runRules(accountId, 5, 'INBOX', [mail(8), mail(7)]);
    expect(sent()).toEqual(['imap_move_uid 8 Nope', 'imap_set_flags 8 \\Flagged', 'imap_move_uid 7 Nope', 'imap_set_flags 7 \\Flagged']);
    expect(console.warn).toHaveBeenCalledWith('rule "a" action failed:', 'imap: uid_copy: NO [TRYCREATE] no such folder');
  });

  it('trash in the trash folder is not a move', async () => {
    await rule('a', [{ type: 'trash' }, { type: 'mark_read' }]);
    await runRules(accountId, 5, 'INBOX.Bin', [mail(7)]);
    expect(sent()).toEqual(['imap_set_flags 7 \\Seen']);
  });

  it('a stored pattern the engine refuses never matches and is logged once', async () => {
    await rule('lookahead', [{ type: 'star' }], [{ field: 'subject', op: 'regex', value: 'invoice(?= 7)' }]);
    await rule('plain', [{ type: 'mark_read' }], [{ field: 'subject', op: 'regex', value: 'invoice \\d' }]);
    await runRules(accountId, 5, 'INBOX', [mail(7)]);
    await runRules(accountId, 5, 'INBOX', [mail(8)]);
    expect(sent()).toEqual(['imap_set_flags 7 \\Seen', 'imap_set_flags 8 \\Seen']);
    const logged = vi.mocked(console.warn).mock.calls.filter((c) => c[0] === '[fe]');
    expect(logged).toEqual([['[fe]', 'rule "lookahead": its pattern never matches: error parsing regexp: invalid or unsupported Perl syntax: `(?=`']]);
  });

  it('its marks show in a list rebuilt from the cache', async () => {
    const inboxId = await upsertFolder({ accountId, path: 'INBOX', name: 'Inbox', delimiter: '.', specialUse: 'inbox' });
    await persistSummaries(accountId, inboxId, 'INBOX', [mail(7, { flags: [] })]);
    await rule('all', [{ type: 'mark_read' }, { type: 'star' }, { type: 'important' }]);
    await runRules(accountId, inboxId, 'INBOX', [mail(7, { flags: [] })]);
    await new Promise((r) => setTimeout(r, 0));
    const [thread] = threadsFromRows(await listMessages(inboxId), accountId, inboxId);
    expect(thread).toMatchObject({ hasUnread: false, isPinned: true, isImportant: true });
  });
});
