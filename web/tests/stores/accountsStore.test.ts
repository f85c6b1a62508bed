// The accounts store on a real migrated database; the back end is a fake host that answers the
// IMAP commands the way the real one does.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setDatabaseLoaderForTests, type SqlDatabase } from '../../src/db/connection';
import { insertAccount } from '../../src/db/accounts';
import { listFolderRows, upsertFolder } from '../../src/db/folderRows';
import { upsertMessageSummariesBulk } from '../../src/db/messages';
import { setSetting } from '../../src/db/settings';
import {
  accountsStore,
  COUNTS_APPLY_GAP_MS,
  placeholderFolders,
  resetAccountsStoreForTests,
} from '../../src/stores/accountsStore';
import type { FolderInfo } from '../../src/types';
import { installFakeHost, type FakeHost as FakeIpc } from '../host/fakeHost';
import { passwordAccount, useTestDatabase } from '../db/harness';

const ctx = useTestDatabase();

/** A statement held until the test lets it go (or fails it). */
interface Gate {
  pattern: RegExp;
  times: number;
  wait: Promise<void>;
  open(): void;
  fail(error: string): void;
}

function gate(pattern: RegExp, times = 1): Gate {
  let open!: () => void;
  let fail!: (e: string) => void;
  const wait = new Promise<void>((resolve, reject) => {
    open = resolve;
    fail = reject;
  });
  wait.catch(() => {});
  return { pattern, times, wait, open, fail };
}

let gates: Gate[] = [];

function gated(inner: SqlDatabase): SqlDatabase {
  const pass = async (query: string) => {
    const g = gates.find((x) => x.times > 0 && x.pattern.test(query));
    if (!g) return;
    g.times--;
    await g.wait;
  };
  return {
    async select(query, values) {
      await pass(query);
      return inner.select(query, values);
    },
    async execute(query, values) {
      await pass(query);
      return inner.execute(query, values);
    },
    close: () => inner.close(),
  };
}

// What the fake server holds, per IMAP user.
let mailboxes: Record<string, FolderInfo[]>;
let unseen: Record<string, number>;
let ipc: FakeIpc;
let answers: Record<string, (args: Record<string, unknown>) => unknown>;

function box(path: string, flags: string[] = [], delimiter: string | null = '/'): FolderInfo {
  return { name: path, path, delimiter, flags };
}

function calls(cmd: string) {
  return ipc.calls.filter((c) => c.cmd === cmd);
}

async function flush(): Promise<void> {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
}

/** Past the store's gap between two count updates, so counts answered last are applied. */
async function settleCounts(): Promise<void> {
  await new Promise((r) => setTimeout(r, COUNTS_APPLY_GAP_MS));
  await flush();
}

beforeEach(() => {
  gates = [];
  const db = gated(ctx.m.db);
  setDatabaseLoaderForTests(async () => db);
  resetAccountsStoreForTests();
  mailboxes = {};
  unseen = {};
  answers = {
    imap_list_folders: (a) => mailboxes[(a.config as { username: string }).username] ?? [],
    imap_folder_status: (a) => ({ unseen: unseen[a.folder as string] ?? 0, total: 10 }),
    imap_unread_by_address: (a) => ({ counts: (a.addresses as string[]).map(() => 1), rest: 4 }),
    imap_create_folder: () => null,
    imap_delete_folder: () => null,
    log_frontend: () => null,
  };
  ipc = installFakeHost((cmd, args) => {
    const answer = answers[cmd];
    if (!answer) throw `no fake for ${cmd}`;
    return answer(args);
  });
});

afterEach(() => {
  vi.useRealTimers();
});

async function addAccount(user: string, over: Parameters<typeof passwordAccount>[0] = {}): Promise<number> {
  return insertAccount(
    passwordAccount({
      email: `${user}@example.com`,
      displayName: user,
      imap: { host: 'imap.example.com', port: 993, security: 'ssl', username: user, password: 'pw' },
      ...over,
    }),
  );
}

const state = () => accountsStore.getState();

describe('loadAccounts', () => {
  it('shows placeholders with the inbox selected, then the listed folders with the server counts', async () => {
    const id = await addAccount('ann');
    mailboxes.ann = [box('INBOX'), box('Sent', ['\\Sent']), box('Projects')];
    unseen.INBOX = 7;
    answers.imap_list_folders = () => new Promise(() => {}); // the server never answers
    await state().loadAccounts();
    const placeholders = state().folders;
    expect(placeholders.map((f) => f.id)).toEqual([1, 2, 3, 4, 5].map((k) => -(10 * id + k)));
    expect(placeholders.map((f) => f.path)).toEqual(['INBOX', 'Sent', 'Drafts', 'Archive', 'Trash']);
    expect(state().activeFolderId).toBe(-(10 * id + 1));

    answers.imap_list_folders = (a) => mailboxes[(a.config as { username: string }).username];
    await state().loadFoldersFor(id);
    await flush();
    const inbox = state().folders.find((f) => f.specialUse === 'inbox')!;
    expect(inbox.id).toBeGreaterThan(0);
    expect(state().activeFolderId).toBe(inbox.id);
    expect(inbox.unreadCount).toBe(7);
    expect(state().folders.map((f) => f.path)).toEqual(['INBOX', 'Sent', 'Projects']);
  });

  it('keeps going on each read that fails, with its own fallback', async () => {
    const id = await addAccount('ann');
    await upsertFolder({ accountId: id, path: 'INBOX', name: 'Inbox', delimiter: '/', specialUse: 'inbox' });
    await ctx.m.db.execute("INSERT INTO account_identities (account_id, email, sort_order) VALUES ($1, 'alias@example.com', 1)", [id]);
    await setSetting('address_views', JSON.stringify({ split: [id] }));
    await setSetting('paused_accounts', JSON.stringify([id]));
    await state().loadAccounts();
    expect(state().pausedIds).toEqual([id]);
    expect(state().addressViews.split).toEqual([id]);

    // Every further read of settings, identities and folder rows fails.
    gates = [gate(/FROM settings/, 99), gate(/FROM account_identities/, 99), gate(/FROM folders/, 99)];
    gates.forEach((g) => g.fail('sql: disk I/O error'));
    await state().loadAccounts();
    expect(state().accounts[0].identities).toEqual([]);
    expect(state().folders.map((f) => f.id)).toEqual(placeholderFolders(id).map((f) => f.id));
    expect(state().pausedIds).toEqual([id]);
    expect(state().addressViews.split).toEqual([id]);
    expect(calls('imap_list_folders')).toHaveLength(0); // still paused
  });

  it('blocks saving address views while the stored record was never read', async () => {
    const id = await addAccount('ann');
    await setSetting('address_views', JSON.stringify({ split: [id], order: ['1'] }));
    gates = [gate(/FROM settings WHERE key IN/)];
    gates[0].fail('sql: locked');
    await state().loadAccounts();
    state().setAccountGrouped(id, true);
    await flush();
    const stored = ctx.m.raw.prepare("SELECT value FROM settings WHERE key = 'address_views'").get() as { value: string };
    expect(JSON.parse(stored.value)).toEqual({ split: [id], order: ['1'] });
    expect(calls('log_frontend').map((c) => c.args.message)).toContain(
      'address entries not saved: the stored ones were not read',
    );
  });

  it('selects the first account when the active one was deleted, and nothing without accounts', async () => {
    const a = await addAccount('ann');
    const b = await addAccount('bob');
    await state().loadAccounts();
    state().setActiveAccount(b, 'x@example.com');
    await ctx.m.db.execute('DELETE FROM accounts WHERE id = $1', [b]);
    await state().loadAccounts();
    expect(state().activeAccountId).toBe(a);
    expect(state().activeFolderId).toBe(-(10 * a + 1));
    expect(state().activeAddress).toBeNull();

    await ctx.m.db.execute('DELETE FROM accounts');
    await state().loadAccounts();
    expect([state().activeAccountId, state().activeFolderId, state().activeAddress]).toEqual([null, null, null]);
  });

  it('lets no older run bring back an account deleted since', async () => {
    await addAccount('ann');
    const b = await addAccount('bob');
    const slow = gate(/FROM folders/);
    gates = [slow];
    const older = state().loadAccounts();
    await flush();
    await ctx.m.db.execute('DELETE FROM accounts WHERE id = $1', [b]);
    await state().loadAccounts();
    slow.open();
    await older;
    expect(state().accounts.map((a) => a.email)).toEqual(['ann@example.com']);
    expect(state().folders.some((f) => f.accountId === b)).toBe(false);
  });

  it('loads again what a refresh superseded, also when the refresh cannot read the accounts', async () => {
    await addAccount('ann');
    const slow = gate(/FROM folders/);
    gates = [slow];
    const load = state().loadAccounts();
    await flush();
    const refused = gate(/FROM accounts ORDER BY/);
    refused.fail('database is locked');
    gates.push(refused);
    await expect(state().refreshAccountDetails()).rejects.toBe('database is locked');
    slow.open();
    await load;
    expect(state().accounts.map((a) => a.email)).toEqual(['ann@example.com']);
    expect(state().activeFolderId).not.toBeNull();
  });

  it('does not list a paused account; resuming it lists its folders', async () => {
    const id = await addAccount('ann');
    mailboxes.ann = [box('INBOX')];
    await setSetting('paused_accounts', JSON.stringify([id]));
    await state().loadAccounts();
    await flush();
    expect(calls('imap_list_folders')).toHaveLength(0);
    await state().setAccountPaused(id, false);
    await flush();
    expect(calls('imap_list_folders')).toHaveLength(1);
    expect(state().folders.find((f) => f.specialUse === 'inbox')!.id).toBeGreaterThan(0);
  });
});

describe('loadFoldersFor', () => {
  it("logs a listing that cannot read the account's password, and keeps the folders", async () => {
    const id = await addAccount('ann');
    mailboxes.ann = [box('INBOX')];
    await state().loadAccounts();
    await settleCounts();
    const before = state().folders;
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const refused = gate(/SELECT imap_password_enc/);
    refused.fail('disk I/O error');
    gates = [refused];
    await state().loadFoldersFor(id);
    expect(logged).toHaveBeenCalledWith(`loadFoldersFor(${id}) failed`, 'disk I/O error');
    expect(state().folders).toBe(before);
  });

  it('drops \\NoSelect entries and a folder deleted less than 60 s ago', async () => {
    const id = await addAccount('ann');
    mailboxes.ann = [box('INBOX'), box('[Gmail]', ['\\NoSelect']), box('Old'), box('Keep')];
    await state().loadAccounts();
    await flush();
    await state().deleteFolder(id, 'Old'); // the server still lists it
    const paths = state().folders.map((f) => f.path);
    expect(paths).toEqual(['INBOX', 'Keep']);
    expect((await listFolderRows(id)).map((r) => r.path).sort()).toEqual(['INBOX', 'Keep']);
  });

  it('takes a delete of a folder already gone as success', async () => {
    const id = await addAccount('ann');
    mailboxes.ann = [box('INBOX'), box('Gone')];
    await state().loadAccounts();
    await flush();
    answers.imap_delete_folder = () => {
      throw 'imap: delete Gone: NO [NONEXISTENT] Mailbox does not exist';
    };
    mailboxes.ann = [box('INBOX')];
    await expect(state().deleteFolder(id, 'Gone')).resolves.toBeUndefined();
    expect(state().folders.map((f) => f.path)).toEqual(['INBOX']);

    answers.imap_delete_folder = () => {
      throw 'imap: delete INBOX: NO Permission denied';
    };
    await expect(state().deleteFolder(id, 'INBOX')).rejects.toBe('imap: delete INBOX: NO Permission denied');
  });

  it('asks for at most three counts at a time and applies each to its folder', async () => {
    const id = await addAccount('ann');
    mailboxes.ann = ['INBOX', 'a', 'b', 'c', 'd', 'e', 'f'].map((p) => box(p));
    await state().loadAccounts();
    await flush();
    let inFlight = 0;
    let most = 0;
    const waiting: (() => void)[] = [];
    answers.imap_folder_status = (a) => {
      inFlight++;
      most = Math.max(most, inFlight);
      return new Promise((resolve) =>
        waiting.push(() => {
          inFlight--;
          resolve({ unseen: (a.folder as string).length, total: 1 });
        }),
      );
    };
    await state().loadFoldersFor(id);
    while (waiting.length > 0 || inFlight > 0) {
      await flush();
      waiting.shift()?.();
    }
    await settleCounts();
    expect(most).toBe(3);
    expect(state().folders.map((f) => [f.path, f.unreadCount])).toEqual([
      ['INBOX', 5],
      ['a', 1],
      ['b', 1],
      ['c', 1],
      ['d', 1],
      ['e', 1],
      ['f', 1],
    ]);
  });

  it('applies counts answered together in one update, and an adjustment on top of an answered count', async () => {
    const id = await addAccount('ann');
    mailboxes.ann = ['INBOX', 'a', 'b', 'c', 'd', 'e', 'f'].map((p) => box(p));
    await state().loadAccounts();
    await flush();
    const pending: { path: string; release: () => void }[] = [];
    answers.imap_folder_status = (a) =>
      new Promise((resolve) =>
        pending.push({ path: a.folder as string, release: () => resolve({ unseen: (a.folder as string).length + 1, total: 9 }) }),
      );
    await state().loadFoldersFor(id);
    await flush();
    let updates = 0;
    const off = accountsStore.subscribe((next, before) => {
      if (next.folders !== before.folders) updates++;
    });
    const first = pending.splice(0);
    expect(first).toHaveLength(3);
    for (const p of first) p.release(); // three answers in one task
    for (let i = 0; i < 50; i++) await Promise.resolve(); // answered, not yet applied
    const adjusted = state().folders.find((f) => f.path === first[1].path)!;
    state().adjustFolderUnread(adjusted.id, -1);
    await flush();
    off();
    expect(updates).toBe(2); // the three counts, then the adjustment
    const count = (path: string) => state().folders.find((f) => f.path === path)!.unreadCount;
    expect(first.map((p) => count(p.path))).toEqual(first.map((p) => p.path.length + (p === first[1] ? 0 : 1)));
  });

  it("asks for the counts while the folders' rows are written and applies them once written", async () => {
    const id = await addAccount('ann');
    mailboxes.ann = [box('INBOX'), box('a')];
    unseen = { INBOX: 4, a: 2, b: 7 };
    await state().loadAccounts();
    await flush();
    mailboxes.ann = [box('INBOX'), box('a'), box('b')];
    const asked = calls('imap_folder_status').length;
    const write = gate(/INSERT INTO folders/);
    gates = [write];
    const listing = state().loadFoldersFor(id);
    await flush();
    expect(calls('imap_folder_status').length - asked).toBe(3); // all answered, the rows not yet written
    expect(state().folders.map((f) => f.path)).toEqual(['INBOX', 'a']);
    write.open();
    await listing;
    await settleCounts();
    expect(state().folders.map((f) => [f.path, f.unreadCount])).toEqual([
      ['INBOX', 4],
      ['a', 2],
      ['b', 7],
    ]);
  });

  it("lets no older listing prune a folder created since or set the state", async () => {
    const id = await addAccount('ann');
    mailboxes.ann = [box('INBOX')];
    await state().loadAccounts();
    await flush();
    let releaseOld!: (v: FolderInfo[]) => void;
    answers.imap_list_folders = () => new Promise((r) => (releaseOld = r));
    const older = state().loadFoldersFor(id);
    await flush();
    answers.imap_list_folders = () => [box('INBOX'), box('New')];
    await state().createFolder(id, 'New');
    releaseOld([box('INBOX')]);
    await older;
    await flush();
    expect(state().folders.map((f) => f.path)).toEqual(['INBOX', 'New']);
    expect((await listFolderRows(id)).map((r) => r.path).sort()).toEqual(['INBOX', 'New']);
  });
});

describe('unread counts', () => {
  async function splitAccount() {
    const id = await addAccount('ann', { identities: [{ email: 'sales@example.com' }] });
    await setSetting('address_views', JSON.stringify({ split: [id] }));
    mailboxes.ann = [box('INBOX')];
    unseen.INBOX = 2;
    await state().loadAccounts();
    await flush();
    return id;
  }

  it('clamps at 0 and ignores a delta of 0', async () => {
    await splitAccount();
    const inbox = state().folders[0];
    const before = state();
    state().adjustFolderUnread(inbox.id, 0);
    expect(state()).toBe(before);
    state().adjustFolderUnread(inbox.id, -5);
    expect(state().folders[0].unreadCount).toBe(0);
    expect(state().addressUnread[inbox.accountId].rest).toBe(0);
  });

  it('recounts once, 2.5 s after the last of three adjustments', async () => {
    const id = await splitAccount();
    expect(calls('imap_unread_by_address')).toHaveLength(1);
    vi.useFakeTimers();
    const inbox = state().folders[0];
    for (let i = 0; i < 3; i++) {
      state().adjustFolderUnread(inbox.id, -1);
      await vi.advanceTimersByTimeAsync(1000);
    }
    expect(calls('imap_unread_by_address')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1499);
    expect(calls('imap_unread_by_address')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await vi.runOnlyPendingTimersAsync();
    expect(calls('imap_unread_by_address')).toHaveLength(2);
    expect(calls('imap_unread_by_address')[1].args.addresses).toEqual(['sales@example.com']);
    expect(state().addressUnread[id]).toEqual({ byAddress: { 'sales@example.com': 1 }, rest: 4 });
  });

  it('applies only the latest count when an older answer comes back last', async () => {
    const id = await splitAccount();
    const held: ((rest: number) => void)[] = [];
    answers.imap_unread_by_address = () => new Promise((resolve) => held.push((rest) => resolve({ counts: [rest], rest })));
    const older = state().refreshAddressUnread(id);
    await flush();
    const newer = state().refreshAddressUnread(id);
    await flush();
    expect(held).toHaveLength(2);
    held[1](7);
    await newer;
    held[0](3);
    await older;
    expect(state().addressUnread[id]).toEqual({ byAddress: { 'sales@example.com': 7 }, rest: 7 });
  });

  it('skips an unchanged count for five minutes when asked to', async () => {
    const id = await splitAccount();
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(Date.now());
    await state().refreshAddressUnread(id); // stamp "2|sales@example.com"
    const n = calls('imap_unread_by_address').length;
    await state().refreshAddressUnread(id, { ifChanged: true });
    expect(calls('imap_unread_by_address')).toHaveLength(n);
    vi.setSystemTime(Date.now() + 300_000);
    await state().refreshAddressUnread(id, { ifChanged: true });
    expect(calls('imap_unread_by_address')).toHaveLength(n + 1);
    state().adjustFolderUnread(state().folders[0].id, -1); // the stamp changes
    await state().refreshAddressUnread(id, { ifChanged: true });
    expect(calls('imap_unread_by_address')).toHaveLength(n + 2);
  });
});

describe('entry order', () => {
  async function threeAccounts() {
    const ids = [await addAccount('ann'), await addAccount('bob'), await addAccount('cat')];
    await state().loadAccounts();
    return ids;
  }
  const sortOrder = () =>
    (ctx.m.raw.prepare('SELECT id FROM accounts ORDER BY sort_order, id').all() as { id: number }[]).map((r) => r.id);

  it('writes account orders in drag order, even when the older write is slow', async () => {
    const [a, b, c] = await threeAccounts();
    const slow = gate(/SET sort_order/);
    gates = [slow];
    const first = state().setEntryOrder([String(b), String(a), String(c)]);
    await flush();
    const second = state().setEntryOrder([String(c), String(b), String(a)]);
    expect(state().accounts.map((x) => x.id)).toEqual([c, b, a]);
    await flush();
    slow.open();
    await Promise.all([first, second]);
    expect(sortOrder()).toEqual([c, b, a]);
    expect(state().addressViews.order).toEqual([String(c), String(b), String(a)]);
  });

  it('puts the previous list back after a failed write only when no newer order came since', async () => {
    const [a, b, c] = await threeAccounts();
    const failing = gate(/SET sort_order/);
    gates = [failing];
    const first = state().setEntryOrder([String(b), String(a), String(c)]);
    await flush();
    const second = state().setEntryOrder([String(c), String(b), String(a)]);
    await flush();
    failing.fail('sql: database is locked');
    await Promise.all([first, second]);
    expect(state().accounts.map((x) => x.id)).toEqual([c, b, a]);
    expect(sortOrder()).toEqual([c, b, a]);

    gates = [gate(/SET sort_order/)];
    gates[0].fail('sql: database is locked');
    await state().setEntryOrder([String(a), String(b), String(c)]);
    expect(state().accounts.map((x) => x.id)).toEqual([c, b, a]);
    expect(state().addressViews.order).toEqual([String(a), String(b), String(c)]);
  });

  it('takes a synchronised order only when it is newer, without announcing it', async () => {
    const [a, b] = await threeAccounts();
    ctx.announced.length = 0;
    await state().takeSidebarOrder([{ account: 'bob@example.com' }, { account: 'ann@example.com' }], 0);
    expect(state().accounts.map((x) => x.id).slice(0, 2)).toEqual([b, a]);
    expect(state().sidebarOrderAt()).toBe(1);
    await state().takeSidebarOrder([{ account: 'ann@example.com' }], 'soon');
    expect(state().accounts[0].id).toBe(b); // a local order of time 1 is as new
    await state().setEntryOrder([String(a), String(b)], { at: 5000 });
    ctx.announced.length = 0;
    await state().takeSidebarOrder([{ account: 'BOB@example.com ' }, { account: 'ann@example.com' }], 6000);
    expect(state().accounts[0].id).toBe(b);
    expect(state().sidebarOrderAt()).toBe(6000);
    expect(ctx.announced).toEqual([]);
  });
});

describe('per-address entries', () => {
  async function gmailAccount() {
    const id = await insertAccount(
      passwordAccount({
        email: 'me@gmail.com',
        imap: { host: 'imap.gmail.com', port: 993, security: 'ssl', username: 'me@gmail.com', password: '' },
        oauth: { provider: 'google' },
      }),
    );
    mailboxes['me@gmail.com'] = [box('INBOX')];
    return id;
  }

  async function seedInbox(accountId: number, recipients: string[]) {
    const inbox = state().folders.find((f) => f.accountId === accountId && f.specialUse === 'inbox')!;
    await upsertMessageSummariesBulk(
      recipients.map((to, i) => ({
        accountId,
        folderId: inbox.id,
        imapUid: i + 1,
        fromAddress: 'someone@else.org',
        toAddresses: to,
        subject: 's',
        snippet: '',
        receivedAt: 1000 + i,
        flags: [],
        isUnread: true,
        isStarred: false,
        isImportant: false,
        hasAttachments: false,
        isBulk: false,
        isAuto: false,
      })),
    );
    return inbox;
  }

  it('imports Gmail send-as addresses once, keeps external ones out, and counts per address', async () => {
    const id = await gmailAccount();
    answers.oauth_google_send_as = () => [
      { email: 'me@gmail.com', displayName: null, isPrimary: true, external: false },
      { email: 'Work@Shop.biz', displayName: 'Work', isPrimary: false, external: false },
      { email: 'relay@other.org', displayName: null, isPrimary: false, external: true },
    ];
    await state().loadAccounts();
    await flush();
    await flush();
    expect(calls('oauth_google_send_as')[0].args.password).toBe('\u0001oauth:google:' + id);
    expect(state().accounts[0].identities.map((i) => i.email)).toEqual(['Work@Shop.biz']);
    expect(state().addressViews.imported).toEqual({ [id]: ['work@shop.biz'] });
    expect(state().addressViews.external).toEqual({ [id]: ['relay@other.org'] });
    expect(state().addressUnread[id]).toEqual({ byAddress: { 'work@shop.biz': 1 }, rest: 4 });
    const stored = JSON.parse(
      (ctx.m.raw.prepare("SELECT value FROM settings WHERE key = 'address_views'").get() as { value: string }).value,
    );
    expect(stored.imported).toEqual({ [id]: ['work@shop.biz'] });
    expect(stored.elsewhere).toBeUndefined();

    await state().findAddresses(id); // a second run adds nothing
    expect(ctx.m.raw.prepare('SELECT COUNT(*) AS n FROM account_identities').get()).toEqual({ n: 1 });
  });

  it('finds an alias from the cached inbox and tells which entry a message belongs to', async () => {
    const id = await insertAccount(
      passwordAccount({
        email: 'me@shop.biz',
        imap: { host: 'outlook.office365.com', port: 993, security: 'ssl', username: 'me', password: 'pw' },
      }),
    );
    mailboxes.me = [box('INBOX')];
    await state().loadAccounts();
    await flush();
    const inbox = await seedInbox(id, ['sales@shop.biz', 'Sales <sales@shop.biz>', 'me@shop.biz']);
    await state().findAddresses(id);
    expect(state().addressViews.found).toEqual({ [id]: ['sales@shop.biz'] });
    expect(await state().entryForMessage(id, inbox.id, 2)).toBe('sales@shop.biz');
    expect(await state().entryForMessage(id, inbox.id, 3)).toBeNull();
    state().setActiveAccount(id, 'sales@shop.biz');
    expect(state().viewFilter(id, inbox.id)?.key).toBe('recipients:sales@shop.biz');
    state().setAddressShown(id, 'sales@shop.biz', false);
    expect(state().activeAddress).toBeNull();
    expect(state().viewFilter(id, inbox.id)).toBeNull();
  });

  it('a colour pick refreshes the records even when the save fails', async () => {
    const id = await addAccount('ann', { identities: [{ email: 'a@example.com' }, { email: 'b@example.com' }] });
    await setSetting('address_views', JSON.stringify({ split: [id] }));
    await state().loadAccounts();
    const own = { accountId: id, address: null, email: 'ann@example.com', displayName: 'ann', color: '#5B8DEF', canSend: true };
    await state().setEntryColor([own], '#C94A3B');
    expect(state().accounts[0].color).toBe('#C94A3B');
    // the two uncoloured addresses keep showing the old colour
    expect(state().accounts[0].addressColors).toEqual({ 'a@example.com': '#5B8DEF', 'b@example.com': '#5B8DEF' });

    await ctx.m.db.execute("UPDATE accounts SET color = '#123456' WHERE id = $1", [id]);
    gates = [gate(/INSERT INTO settings/)];
    gates[0].fail('sql: disk full');
    await expect(state().setEntryColor([{ ...own, address: 'a@example.com' }], '#00AA00')).rejects.toBe('sql: disk full');
    expect(state().accounts[0].color).toBe('#123456');
  });
});
