// The mail list store on a real SQLite file, with a scripted stand-in for the back end's IMAP
// commands (a folder is a list of summaries; moves and refusals are set per test).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { summaryFixture } from '../summaryFixture';
import { insertAccount } from '../../src/db/accounts';
import { upsertFolder } from '../../src/db/folderRows';
import { getDatabase, setDatabaseLoaderForTests } from '../../src/db/connection';
import { listMessages } from '../../src/db/messages';
import { snoozeKeyword } from '../../src/domain/threading';
import { firstPageAnswered, madeAnewUidValidity, mailListStore, persistSummaries, resetMailListForTests } from '../../src/stores/mailListStore';
import type { Folder } from '../../src/domain/folderModel';
import { accountsStore, resetAccountsStoreForTests } from '../../src/stores/accountsStore';
import { prefsStore } from '../../src/stores/prefsStore';
import { resetMailListWiring, wireMailList } from '../../src/stores/mailListWiring';
import type { MessageSummary } from '../../src/types/ipc';
import { passwordAccount, settle, useTestDatabase } from '../db/harness';
import { installFakeHost, type FakeHost } from '../host/fakeHost';

const ctx = useTestDatabase();
const adjust = accountsStore.getState().adjustFolderUnread;

interface Server {
  folders: Map<string, MessageSummary[]>;
  /** Per command, a function that may throw the back end's refusal text. */
  refuse: (cmd: string, args: Record<string, unknown>) => string | null;
  /** Holds answers of a command until released. */
  hold: Set<string>;
  released: (() => void)[];
  inFlight: number;
  maxInFlight: number;
  /** A held page answers what the folder held when it was asked (else when released). */
  pageAtAsk: boolean;
}

let server: Server;
let fake: FakeHost;
let accountId: number;
let folders: Folder[];
let inbox: Folder;
let notices: string[];
let notified: { subject: string; from: string; count: number; label: string | null; uid: number | undefined }[];
let ruled: number[][];
let adjusted: [number, number][];
let cleared: string[];

function msg(uid: number, over: Partial<MessageSummary> = {}): MessageSummary {
  return summaryFixture(uid, {
    subject: `Subject ${uid}`,
    from: `Sender ${uid} <s${uid}@example.com>`,
    to: ['ann@example.com'],
    date: 1_700_000_000 + uid * 60,
    flags: ['Seen'],
    messageId: `m${uid}@example.com`,
    ...over,
  });
}

function page(list: MessageSummary[], limit: number, offset: number): MessageSummary[] {
  const byUid = [...list].sort((a, b) => a.uid - b.uid);
  const n = byUid.length;
  if (n === 0 || offset >= n) return [];
  const slice = byUid.slice(Math.max(0, n - offset - limit), n - offset);
  return slice.sort((a, b) => (b.date ?? 0) - (a.date ?? 0));
}

function answer(cmd: string, args: Record<string, unknown>): unknown {
  const refusal = server.refuse(cmd, args);
  const folder = server.folders.get(args.folder as string) ?? [];
  const result = (): unknown => {
    if (refusal !== null) throw refusal;
    switch (cmd) {
      case 'imap_fetch_messages':
        return page(folder, args.limit as number, (args.offset as number) ?? 0);
      case 'imap_fetch_unread':
        return folder.filter((s) => !s.flags.includes('Seen')).sort((a, b) => b.uid - a.uid);
      case 'imap_fetch_matching': {
        const hits = folder.filter((m) => m.to.includes((args.addresses as string[])[0]));
        const found = page(hits, args.limit as number, (args.offset as number) ?? 0);
        return { summaries: found, more: hits.length > ((args.offset as number) ?? 0) + found.length };
      }
      case 'imap_set_flags':
      case 'imap_set_flags_bulk': {
        // The server keeps what it was told, as a real one does ("\\Seen" is listed as "Seen").
        const uids = (args.uids as number[] | undefined) ?? [args.uid as number];
        const names = (args.flags as string[]).map((f) => f.replace(/^\\/, ''));
        for (const s of folder)
          if (uids.includes(s.uid))
            s.flags = args.mode === 'add' ? [...s.flags.filter((f) => !names.includes(f)), ...names] : s.flags.filter((f) => !names.includes(f));
        return null;
      }
      case 'imap_move_uid': {
        const i = folder.findIndex((s) => s.uid === args.uid);
        const [moved] = folder.splice(i, 1);
        const dest = server.folders.get(args.destFolder as string) ?? [];
        server.folders.set(args.destFolder as string, dest);
        dest.push({ ...moved, uid: 1000 + dest.length });
        return null;
      }
      default:
        return null;
    }
  };
  if (!server.hold.has(cmd)) return result();
  const asked = server.pageAtAsk && cmd === 'imap_fetch_messages' ? structuredClone(result()) : undefined;
  server.inFlight++;
  server.maxInFlight = Math.max(server.maxInFlight, server.inFlight);
  return new Promise((resolve, reject) => {
    server.released.push(() => {
      server.inFlight--;
      try {
        resolve(asked ?? result());
      } catch (e) {
        reject(e);
      }
    });
  });
}

const imapCalls = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const state = () => mailListStore.getState();
const ids = () => state().threads.map((t) => t.id);
const cachedUids = async (folderId = inbox.id) => (await listMessages(folderId, 1000)).map((r) => r.imap_uid).sort((a, b) => a - b);

async function releaseAll() {
  while (server.released.length > 0) {
    server.released.shift()!();
    await settle();
  }
}

beforeEach(async () => {
  server = { folders: new Map(), refuse: () => null, hold: new Set(), released: [], inFlight: 0, maxInFlight: 0, pageAtAsk: false };
  fake = installFakeHost(answer);
  accountId = await insertAccount(passwordAccount());
  const made = async (path: string, specialUse: Folder['specialUse'] | null): Promise<Folder> => ({
    id: await upsertFolder({ accountId, path, name: path, delimiter: '.', specialUse: specialUse ?? null }),
    accountId,
    name: path,
    path,
    delimiter: '.',
    specialUse: specialUse ?? undefined,
    unreadCount: 10,
  });
  inbox = await made('INBOX', 'inbox');
  folders = [inbox, await made('INBOX.Archive', 'archive'), await made('INBOX.Trash', 'trash')];
  notices = [];
  notified = [];
  ruled = [];
  adjusted = [];
  cleared = [];
  resetMailListForTests();
  resetAccountsStoreForTests();
  accountsStore.setState({ folders, activeAccountId: accountId, activeFolderId: inbox.id });
  accountsStore.setState({
    adjustFolderUnread: (id: number, delta: number) => {
      adjusted.push([id, delta]);
      adjust(id, delta);
    },
  });
  wireMailList({
    notice: (kind, text) => notices.push(`${kind}: ${text}`),
    notifyNewMail: (subject, from, count, label, extra) => {
      notified.push({ subject, from, count, label, uid: extra?.uid });
    },
    notificationLabel: () => 'Ann',
    runRules: async (_a, _f, _p, summaries) => {
      ruled.push(summaries.map((s) => s.uid));
    },
    clearBodies: (_a, path) => cleared.push(path),
  });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => resetMailListWiring());

const fetchInbox = async (silent = false) => {
  await state().fetchFolder(accountId, 'INBOX', inbox.id, { silent });
  await settle();
};

describe('new mail', () => {
  it('the first fetch only sets the mark; later fetches announce and hand new UIDs to the rules once', async () => {
    const soon = snoozeKeyword(Date.now() / 1000 + 3600);
    server.folders.set('INBOX', [
      msg(1, { flags: [] }),
      msg(2, { flags: [] }),
      // Snoozed at start, and an older-dated reply with a higher UID: neither is new later.
      msg(3, { flags: [soon] }),
      msg(4, { date: 1_600_000_000, inReplyTo: 'm1@example.com' }),
    ]);
    await fetchInbox();
    expect(notified).toEqual([]);
    expect(ruled).toEqual([]);
    expect(ids()).toEqual([2, 1]);

    const inboxMail = server.folders.get('INBOX')!;
    inboxMail.push(msg(5, { flags: [] }), msg(6, { flags: [] }), msg(7), msg(8, { flags: [soon] }));
    await fetchInbox(true);
    expect(notified).toEqual([{ subject: 'Subject 6', from: 'Sender 6 <s6@example.com>', count: 2, label: 'Ann', uid: 6 }]);
    expect(ruled).toEqual([[8, 7, 6, 5]]);

    await fetchInbox(true);
    expect(notified).toHaveLength(1);
    expect(ruled).toHaveLength(1);
  });

  it('starts the rules only once the rows they may delete are written', async () => {
    server.folders.set('INBOX', [msg(1)]);
    await fetchInbox();
    server.folders.get('INBOX')!.push(msg(2, { flags: [] }));
    // The summaries' write takes a while, as the host's database thread may: the rules must wait for it.
    const db = await getDatabase();
    setDatabaseLoaderForTests(async () => ({
      ...db,
      select: (q, v) => db.select(q, v),
      async execute(q, v) {
        if (/^INSERT INTO messages/.test(q)) await new Promise((r) => setTimeout(r, 50));
        return db.execute(q, v);
      },
    }));
    let rowsAtRuleStart: number[] | null = null;
    let rulesStarted!: () => void;
    const started = new Promise<void>((r) => (rulesStarted = r));
    wireMailList({
      runRules: async () => {
        rowsAtRuleStart = await cachedUids();
        rulesStarted();
      },
    });
    await fetchInbox();
    await started;
    expect(rowsAtRuleStart).toEqual([1, 2]);
  });
});

describe('cache', () => {
  it('shows a cached row above the server newest, then removes it from list and file', async () => {
    await persistSummaries(accountId, inbox.id, 'INBOX', [msg(1), msg(2), msg(3), msg(9)]);
    server.folders.set('INBOX', [msg(1), msg(3)]);
    server.hold.add('imap_fetch_messages');
    const running = state().fetchFolder(accountId, 'INBOX', inbox.id);
    await settle();
    expect(ids()).toEqual([9, 3, 2, 1]);
    expect(state().loading).toBe(true);
    await releaseAll();
    await running;
    await settle();
    expect(ids()).toEqual([3, 1]);
    expect(await cachedUids()).toEqual([1, 3]);
  });

  it.each<[string, number[], number[], number[]]>([
    // cached rows, server, rows after the first page
    ['an empty folder empties the cache', [1, 2], [], []],
    ['a snoozed message counts as present', [1, 2, 3], [1, 2, 3], [1, 2, 3]],
  ])('%s', async (_name, cached, onServer, after) => {
    const soon = snoozeKeyword(Date.now() / 1000 + 3600);
    await persistSummaries(accountId, inbox.id, 'INBOX', cached.map((u) => msg(u)));
    server.folders.set('INBOX', onServer.map((u) => msg(u, u === 2 ? { flags: [soon] } : {})));
    await fetchInbox();
    expect(await cachedUids()).toEqual(after);
  });

  it('an older page never deletes rows a newer page brought', async () => {
    await persistSummaries(accountId, inbox.id, 'INBOX', [msg(1)]);
    const older = firstPageAnswered(inbox.id);
    const newer = firstPageAnswered(inbox.id);
    const a = persistSummaries(accountId, inbox.id, 'INBOX', [msg(1)], { first: true, answer: older });
    const b = persistSummaries(accountId, inbox.id, 'INBOX', [msg(1), msg(2)], { first: true, answer: newer });
    await Promise.all([a, b]);
    expect(await cachedUids()).toEqual([1, 2]);
  });

  it('loadMore reconciles only inside its own range and lists from the cache', async () => {
    const all = Array.from({ length: 60 }, (_, i) => msg(i + 1));
    await persistSummaries(accountId, inbox.id, 'INBOX', [...all, msg(100)]);
    server.folders.set('INBOX', all.filter((s) => s.uid !== 5));
    await fetchInbox();
    expect(state().hasMore).toBe(true);
    await state().loadMore(accountId, 'INBOX', inbox.id);
    expect(imapCalls('imap_fetch_messages').map((a) => a.offset)).toEqual([0, 50]);
    const uids = await cachedUids();
    expect(uids).not.toContain(5);
    expect(uids).not.toContain(100);
    expect(ids()).toHaveLength(59);
  });

  it('a new UIDVALIDITY drops rows, search rows, marks and bodies, then fetches the shown folder again; a first value is only stored', async () => {
    server.folders.set('INBOX', [msg(1), msg(2)]);
    await fetchInbox();
    await persistSummaries(accountId, folders[1].id, 'INBOX.Archive', [msg(50)]);
    await state().noteFolderStatus(accountId, inbox.id, 'INBOX', { unseen: 0, total: 2, uidValidity: 7 });
    expect(await cachedUids()).toEqual([1, 2]);
    await state().noteFolderStatus(accountId, inbox.id, 'INBOX', { unseen: 0, total: 2, uidValidity: 7 });
    expect(cleared).toEqual([]);
    // The folder was made anew: UID 1 is another message now, and 2 is gone.
    server.folders.set('INBOX', [msg(1, { subject: 'Made anew' })]);
    prefsStore.setState({ selectedThreadId: 2 });
    server.hold.add('imap_fetch_messages');
    const noted = state().noteFolderStatus(accountId, inbox.id, 'INBOX', { unseen: 0, total: 1, uidValidity: 8 });
    await settle();
    expect(ids()).toEqual([]);
    expect(prefsStore.getState().selectedThreadId).toBeNull();
    expect(await cachedUids()).toEqual([]);
    const searchRows = (path: string) =>
      ctx.m.raw.prepare('SELECT COUNT(*) AS n FROM search_index WHERE folder_path = ?').get(path);
    expect(searchRows('INBOX')).toEqual({ n: 0 });
    expect(searchRows('INBOX.Archive')).toEqual({ n: 1 });
    expect(cleared).toEqual(['INBOX']);
    expect(ctx.m.raw.prepare('SELECT uid_validity FROM folders WHERE id = ?').get(inbox.id)).toEqual({ uid_validity: 8 });
    await releaseAll();
    await noted;
    await settle();
    expect(state().threads.map((t) => [t.id, t.subject])).toEqual([[1, 'Made anew']]);
    expect(await cachedUids()).toEqual([1]);
  });

  describe('a page the server refuses because the folder was made anew', () => {
    const checked = ['imap_fetch_messages', 'imap_fetch_unread', 'imap_fetch_matching'];
    const remade = (now: number) => {
      server.refuse = (cmd, args) =>
        checked.includes(cmd) && args.uidValidity !== undefined && args.uidValidity !== now
          ? `imap: select INBOX: UIDVALIDITY is now ${now}`
          : null;
    };
    const settleLong = async () => {
      for (let i = 0; i < 10; i++) {
        await new Promise((r) => setTimeout(r, 20));
        await settle();
      }
    };
    // Runs `during` while a reset deletes the folder's rows (after it counted the reset, before it stored the value).
    const duringTheReset = async (during: () => void) => {
      const db = await getDatabase();
      let done = false;
      setDatabaseLoaderForTests(async () => ({
        ...db,
        select: (q, v) => db.select(q, v),
        async execute(q, v) {
          if (!done && /^DELETE FROM messages WHERE folder_id/.test(q)) {
            done = true;
            during();
            await new Promise((r) => setTimeout(r, 30));
          }
          return db.execute(q, v);
        },
      }));
    };
    const stored = () => ctx.m.raw.prepare('SELECT uid_validity FROM folders WHERE id = ?').get(inbox.id);

    beforeEach(async () => {
      server.folders.set('INBOX', Array.from({ length: 60 }, (_, i) => msg(i + 1, { flags: i === 0 ? [] : ['Seen'] })));
      await fetchInbox();
      await state().noteFolderStatus(accountId, inbox.id, 'INBOX', { unseen: 1, total: 60, uidValidity: 7 });
      server.folders.set('INBOX', [msg(1, { subject: 'Made anew', flags: [] })]);
      remade(8);
    });

    it.each([
      ['a refresh', () => fetchInbox(true)],
      ['Load more', () => state().loadMore(accountId, 'INBOX', inbox.id)],
      ['the unread completion', () => state().fetchAllUnread(accountId, 'INBOX', inbox.id)],
    ])('%s resets the folder and lists the new one; a later status of that value changes nothing', async (_name, ask) => {
      await ask();
      await settle();
      expect(state().threads.map((t) => [t.id, t.subject])).toEqual([[1, 'Made anew']]);
      expect(await cachedUids()).toEqual([1]);
      expect(cleared).toEqual(['INBOX']);
      expect(stored()).toEqual({ uid_validity: 8 });
      expect(imapCalls('imap_fetch_messages').at(-1)).toMatchObject({ uidValidity: 8 });
      expect(notices).toEqual([]);
      // Opened from the refilled list: the folder listing's status, arriving later, leaves it open.
      prefsStore.getState().selectThread(1);
      await state().noteFolderStatus(accountId, inbox.id, 'INBOX', { unseen: 1, total: 1, uidValidity: 8 });
      expect(prefsStore.getState().selectedThreadId).toBe(1);
      expect(cleared).toEqual(['INBOX']);
    });

    it.each([
      ['Load more', () => state().loadMore(accountId, 'INBOX', inbox.id)],
      ['a refresh', () => state().fetchFolder(accountId, 'INBOX', inbox.id, { silent: true })],
    ])('%s asked while a status answer resets the folder is neither the last page nor an empty folder', async (_name, ask) => {
      server.folders.set('INBOX', Array.from({ length: 120 }, (_, i) => msg(i + 1, { subject: `New ${i + 1}` })));
      const emptyShown: boolean[] = [];
      const off = mailListStore.subscribe((s) => {
        if (s.threads.length === 0 && !s.loading && s.firstPageIn !== null) emptyShown.push(s.hasMore);
      });
      let asked: Promise<void> | null = null;
      await duringTheReset(() => {
        asked = ask();
      });
      await state().noteFolderStatus(accountId, inbox.id, 'INBOX', { unseen: 0, total: 120, uidValidity: 8 });
      await asked;
      await settleLong();
      off();
      expect(emptyShown).toEqual([]);
      expect(state().threads).toHaveLength(50);
      expect(state().threads[0].subject).toBe('New 120');
      expect(state().hasMore).toBe(true);
      expect(cleared).toEqual(['INBOX']);
    });

    it('an address view checks its own pages: a refresh and Load more there reset the folder', async () => {
      const viewFilter = accountsStore.getState().viewFilter;
      accountsStore.setState({ viewFilter: () => ({ key: 'ann', field: 'recipients', only: 'ann@example.com', exclude: [] }) });
      try {
        server.folders.set('INBOX', Array.from({ length: 60 }, (_, i) => msg(i + 1, { subject: `New ${i + 1}` })));
        await fetchInbox(true);
        await settleLong();
        expect(cleared).toEqual(['INBOX']);
        expect(state().threads[0].subject).toBe('New 60');
        remade(9);
        await state().loadMore(accountId, 'INBOX', inbox.id);
        await settleLong();
        expect(cleared).toEqual(['INBOX', 'INBOX']);
        expect(state().threads).toHaveLength(50);
        const asked = imapCalls('imap_fetch_matching').map((a) => [a.offset, a.uidValidity]);
        expect(asked.slice(-4)).toEqual([[0, 7], [0, 8], [50, 8], [0, 9]]);
        expect(notices).toEqual([]);
      } finally {
        accountsStore.setState({ viewFilter });
      }
    });

    it('a status answer naming the value the folder was made anew from, asked before its reset, resets nothing', async () => {
      await fetchInbox(true);
      expect(cleared).toEqual(['INBOX']);
      prefsStore.getState().selectThread(1);
      await state().noteFolderStatus(accountId, inbox.id, 'INBOX', { unseen: 0, total: 60, uidValidity: 7 });
      await fetchInbox(true);
      expect({ cleared, selected: prefsStore.getState().selectedThreadId, stored: stored() }).toEqual({
        cleared: ['INBOX'],
        selected: 1,
        stored: { uid_validity: 8 },
      });
    });

    it.each([
      ['imap: select INBOX: UIDVALIDITY is now 8', 8],
      ['imap: select INBOX: UIDVALIDITY is now 4294967295', 4294967295],
      ['imap: select INBOX: UIDVALIDITY is now 4294967296', null],
      ['imap: select INBOX.Archive: UIDVALIDITY is now 8', null],
      // A server's refusal text is quoted after the back end's own words: it never reads as the back end's refusal.
      ['imap: select INBOX: no response: [SERVERBUG] x: UIDVALIDITY is now 8', null],
      ['imap: select INBOX: UIDVALIDITY is now 8 ', null],
    ])('%s names the new value %s', (text, value) => {
      expect(madeAnewUidValidity(text, 'INBOX')).toBe(value);
      expect(madeAnewUidValidity(new Error(text), 'INBOX')).toBe(value);
    });

    it('two status answers of one new value noted at once reset the folder once', async () => {
      remade(9);
      await Promise.all([
        state().noteFolderStatus(accountId, inbox.id, 'INBOX', { unseen: 1, total: 1, uidValidity: 9 }),
        state().noteFolderStatus(accountId, inbox.id, 'INBOX', { unseen: 1, total: 1, uidValidity: 9 }),
      ]);
      await settle();
      expect(cleared).toEqual(['INBOX']);
      expect(state().threads.map((t) => t.subject)).toEqual(['Made anew']);
    });
  });

  it('a page asked before the folder was made anew feeds neither the list nor new-mail detection', async () => {
    server.folders.set('INBOX', Array.from({ length: 10 }, (_, i) => msg(i + 1)));
    await fetchInbox();
    await state().noteFolderStatus(accountId, inbox.id, 'INBOX', { unseen: 0, total: 10, uidValidity: 7 });
    // A refresh reads the old folder's page; the next status answer then tells the folder was made anew.
    server.hold.add('imap_fetch_messages');
    const running = state().fetchFolder(accountId, 'INBOX', inbox.id, { silent: true });
    await settle();
    server.folders.set('INBOX', [msg(1, { subject: 'New 1' }), msg(2, { subject: 'New 2' })]);
    await state().noteFolderStatus(accountId, inbox.id, 'INBOX', { unseen: 0, total: 2, uidValidity: 8 });
    server.hold.delete('imap_fetch_messages');
    await releaseAll(); // the old page (UIDs 1 to 10) answers now
    await running;
    await settle();
    expect(state().threads.map((t) => t.subject)).toEqual(['New 2', 'New 1']);
    expect(await cachedUids()).toEqual([1, 2]);
    // New mail of the new folder is announced and handed to the rules.
    server.folders.get('INBOX')!.push(msg(3, { flags: [], subject: 'New 3' }));
    await fetchInbox(true);
    expect({ notified: notified.map((n) => n.uid), ruled }).toEqual({ notified: [3], ruled: [[3]] });
  });

  describe('a mark made while a refresh reads the page, the page answering before or after the write', () => {
    const shown = (id: number) => state().threads.find((t) => t.id === id);
    const row = async (uid: number) => (await listMessages(inbox.id, 100)).find((r) => r.imap_uid === uid)!;
    const marks: [string, () => Promise<void>, () => Promise<boolean>][] = [
      ['read', () => state().markRead(60), async () => shown(60)?.hasUnread === false && (await row(60)).is_unread === 0],
      ['star', () => state().toggleStar(60), async () => shown(60)?.isPinned === true && (await row(60)).is_starred === 1],
      ['importance', () => state().toggleImportance(60), async () => shown(60)?.isImportant === true && (await row(60)).is_important === 1],
      ['snooze', () => state().snoozeThread(60, Date.now() / 1000 + 3600), async () => shown(60) === undefined && (await row(60)).flags!.includes('SnoozedUntil')],
      ['read of a selection', () => state().markManyRead([60]), async () => shown(60)?.hasUnread === false && (await row(60)).is_unread === 0],
      ['star of a selection', () => state().toggleStarMany([60]), async () => shown(60)?.isPinned === true && (await row(60)).is_starred === 1],
    ];
    it.each(marks.flatMap(([name, act, kept]) => [[name, 'page first', act, kept] as const, [name, 'write first', act, kept] as const]))(
      '%s (%s)',
      async (_name, order, act, kept) => {
        server.folders.set('INBOX', Array.from({ length: 60 }, (_, i) => msg(i + 1, { flags: [] })));
        await fetchInbox();
        server.pageAtAsk = true;
        for (const cmd of ['imap_fetch_messages', 'imap_set_flags', 'imap_set_flags_bulk']) server.hold.add(cmd);
        const refresh = state().fetchFolder(accountId, 'INBOX', inbox.id, { silent: true });
        await settle();
        const marked = act();
        await settle();
        if (order === 'write first') server.released.reverse();
        await releaseAll();
        server.hold.clear();
        await Promise.all([refresh, marked]);
        await settle();
        expect(await kept()).toBe(true);
        await state().loadMore(accountId, 'INBOX', inbox.id);
        expect(await kept()).toBe(true);
      },
    );
  });

  it('read, star and snooze marks survive lists rebuilt from the cache', async () => {
    server.folders.set('INBOX', Array.from({ length: 60 }, (_, i) => msg(i + 1, { flags: [] })));
    await fetchInbox();
    await state().markRead(60);
    await state().toggleStar(59);
    await state().snoozeThread(58, Date.now() / 1000 + 3600);
    await settle();
    const marks = () => {
      const of = (id: number) => state().threads.find((t) => t.id === id);
      return { read: of(60)?.hasUnread === false, starred: of(59)?.isPinned === true, snoozedAway: of(58) === undefined };
    };
    const kept = { read: true, starred: true, snoozedAway: true };
    expect(marks()).toEqual(kept);
    await state().loadMore(accountId, 'INBOX', inbox.id);
    expect(ids()).toHaveLength(59);
    expect(marks()).toEqual(kept);
    await state().fetchAllUnread(accountId, 'INBOX', inbox.id);
    expect(marks()).toEqual(kept);
    // The cache-first drawing of the next refresh shows them too.
    server.hold.add('imap_fetch_messages');
    const refresh = state().fetchFolder(accountId, 'INBOX', inbox.id, { silent: true });
    await settle();
    expect(marks()).toEqual(kept);
    await releaseAll();
    await refresh;
  });

  it('fetchAllUnread keeps unread conversations older than the rows it rebuilds from', async () => {
    const newest = Array.from({ length: 1000 }, (_, i) => msg(i + 10));
    await persistSummaries(accountId, inbox.id, 'INBOX', newest);
    server.folders.set('INBOX', [msg(1, { flags: [], date: 1_000 }), ...newest]);
    wantView();
    await state().fetchAllUnread(accountId, 'INBOX', inbox.id);
    expect(ids()).toContain(1);
    expect(ids()[ids().length - 1]).toBe(1);
  }, 60_000);
});

function wantView() {
  // Makes the inbox the wanted view without a server page.
  server.hold.add('imap_fetch_messages');
  void state().fetchFolder(accountId, 'INBOX', inbox.id);
}

describe('fetch guards', () => {
  it('two fetches of one view send one request', async () => {
    server.folders.set('INBOX', [msg(1)]);
    server.hold.add('imap_fetch_messages');
    const a = state().fetchFolder(accountId, 'INBOX', inbox.id);
    const b = state().fetchFolder(accountId, 'INBOX', inbox.id);
    await settle();
    await releaseAll();
    await Promise.all([a, b]);
    expect(imapCalls('imap_fetch_messages')).toHaveLength(1);
    expect(ids()).toEqual([1]);
  });

  it('a server change while a fetch runs is followed by one more fetch, which shows what the first missed', async () => {
    server.folders.set('INBOX', [msg(1)]);
    await fetchInbox();
    server.hold.add('imap_fetch_messages');
    const running = state().fetchFolder(accountId, 'INBOX', inbox.id, { silent: true });
    await settle();
    // Mail lands after the running fetch asked the server; the push about it finds that fetch running.
    server.folders.get('INBOX')!.push(msg(2));
    await state().fetchFolder(accountId, 'INBOX', inbox.id, { silent: true, serverChanged: true });
    await state().fetchFolder(accountId, 'INBOX', inbox.id, { silent: true, serverChanged: true });
    server.released.shift()!();
    await running;
    await settle();
    expect(imapCalls('imap_fetch_messages')).toHaveLength(3);
    await releaseAll();
    await settle();
    expect(imapCalls('imap_fetch_messages')).toHaveLength(3);
    expect(ids()).toEqual([2, 1]);
  });

  it('after a view switch the old answer never shows; the new view shows its cache at once', async () => {
    const archive = folders[1];
    await persistSummaries(accountId, archive.id, 'INBOX.Archive', [msg(50)]);
    server.folders.set('INBOX', [msg(1)]);
    server.folders.set('INBOX.Archive', [msg(50), msg(51)]);
    server.hold.add('imap_fetch_messages');
    const a = state().fetchFolder(accountId, 'INBOX', inbox.id);
    await settle();
    const b = state().fetchFolder(accountId, 'INBOX.Archive', archive.id);
    await settle();
    expect(ids()).toEqual([50]);
    server.released.shift()!();
    await a;
    expect(ids()).toEqual([50]);
    await releaseAll();
    await b;
    expect(ids()).toEqual([51, 50]);
  });

  it('a login refused with the kept password reads the password again on the next fetch, and for Load more', async () => {
    // The password changes in the credential store behind the kept settings; the server takes only the new one.
    let good = 'imap-pass-Qx7';
    server.refuse = (_cmd, args) =>
      (args.config as { password?: string } | undefined)?.password === good ? null : 'imap: login: authentication failed';
    server.folders.set('INBOX', Array.from({ length: 60 }, (_, i) => msg(i + 1)));
    await fetchInbox();
    expect(state().error).toBeNull();

    good = 'changed-Lp2';
    ctx.host.store.set(`imap.${accountId}`, good);
    await fetchInbox(true);
    expect(state().error).toBe('imap: login: authentication failed');
    await fetchInbox(true);
    expect(state().error).toBeNull();

    good = 'changed-again-Zr8';
    ctx.host.store.set(`imap.${accountId}`, good);
    await state().loadMore(accountId, 'INBOX', inbox.id);
    expect(notices).toEqual(['error: Load more failed: imap: login: authentication failed']);
    await state().loadMore(accountId, 'INBOX', inbox.id);
    expect(notices).toHaveLength(1);
    expect(state().threads).toHaveLength(60);
  });

  it('a failed first page with another view shown empties the list and keeps the error', async () => {
    server.refuse = (cmd) => (cmd === 'imap_fetch_messages' ? 'imap: select INBOX: gone' : null);
    await fetchInbox();
    expect(state()).toMatchObject({ threads: [], error: 'imap: select INBOX: gone', loading: false });
  });
});

describe('actions', () => {
  // A conversation of three (two unread) and a single read message.
  async function conversation() {
    server.folders.set('INBOX', [
      msg(1, { flags: ['Seen', 'Flagged'] }),
      msg(2, { inReplyTo: 'm1@example.com', flags: [] }),
      msg(3, { inReplyTo: 'm2@example.com', flags: [] }),
      msg(9),
    ]);
    await fetchInbox();
    fake.calls.length = 0;
    adjusted = [];
  }

  it('archives every member, newest first, deleting each row', async () => {
    await conversation();
    await state().archiveThread(3);
    await settle();
    expect(imapCalls('imap_move_uid').map((a) => [a.uid, a.destFolder])).toEqual([
      [3, 'INBOX.Archive'],
      [2, 'INBOX.Archive'],
      [1, 'INBOX.Archive'],
    ]);
    expect(ids()).toEqual([9]);
    expect(adjusted).toEqual([[inbox.id, -2]]);
    expect(await cachedUids()).toEqual([9]);
    expect(notices).toEqual(['success: Archived']);
  });

  it('a move refused part way puts back what stayed and counts its unread mail again', async () => {
    await conversation();
    server.refuse = (cmd, args) => (cmd === 'imap_move_uid' && args.uid === 2 ? 'imap: uid_copy: NO [OVERQUOTA] full' : null);
    await expect(state().archiveThread(3)).rejects.toBe('imap: uid_copy: NO [OVERQUOTA] full');
    // 3 went to the archive; 2 (unread) and 1 stayed.
    expect(ids()).toEqual([9, 2]);
    expect(state().threads[1]).toMatchObject({ memberUids: [2, 1], unreadUids: [2], messageCount: 2 });
    expect(adjusted).toEqual([
      [inbox.id, -2],
      [inbox.id, 1],
    ]);
    expect(notices).toEqual(['error: Archive failed: imap: uid_copy: NO [OVERQUOTA] full']);
    expect(imapCalls('imap_move_uid').map((a) => a.uid)).toEqual([3, 2]);
  });

  it.each<[string, (id: number) => Promise<void>, { cmd: string; uids: number[]; flags: string[]; mode: string }]>([
    ['snooze', (id) => state().snoozeThread(id, 1_900_000_000), { cmd: 'imap_set_flags_bulk', uids: [3, 2, 1], flags: ['Pelory-SnoozedUntil:1900000000'], mode: 'add' }],
    ['unstar', (id) => state().toggleStar(id), { cmd: 'imap_set_flags_bulk', uids: [3, 2, 1], flags: ['\\Flagged'], mode: 'remove' }],
    ['mark read', (id) => state().markRead(id), { cmd: 'imap_set_flags_bulk', uids: [3, 2, 1], flags: ['\\Seen'], mode: 'add' }],
    ['importance on', (id) => state().toggleImportance(id), { cmd: 'imap_set_flags', uids: [3], flags: ['Pelory-Important'], mode: 'add' }],
  ])('%s addresses the right members', async (_name, act, expected) => {
    await conversation();
    await act(3);
    const [call] = fake.calls.filter((c) => c.cmd.startsWith('imap_'));
    expect(call.cmd).toBe(expected.cmd);
    expect(call.args.uids ?? [call.args.uid]).toEqual(expected.uids);
    expect(call.args).toMatchObject({ flags: expected.flags, mode: expected.mode });
  });

  it('a failed mark read restores only the messages that were unread', async () => {
    await conversation();
    server.refuse = (cmd) => (cmd === 'imap_set_flags_bulk' ? 'imap: uid_store: NO' : null);
    await state().markRead(3);
    await settle();
    const rows = await listMessages(inbox.id, 10);
    const unread = rows.filter((r) => r.is_unread === 1).map((r) => r.imap_uid).sort();
    expect(unread).toEqual([2, 3]);
    expect(adjusted).toEqual([
      [inbox.id, -2],
      [inbox.id, 2],
    ]);
    expect(state().threads.find((t) => t.id === 3)).toMatchObject({ hasUnread: true, unreadUids: [3, 2] });
    expect(notices).toEqual([]);
  });

  it('ids whose move is in flight stay out of a refresh that lands meanwhile', async () => {
    await conversation();
    server.hold.add('imap_move_uid');
    const moving = state().archiveThread(3);
    await settle();
    await state().fetchFolder(accountId, 'INBOX', inbox.id, { silent: true });
    expect(ids()).toEqual([9]);
    await releaseAll();
    await moving;
  });

  it('spam without a spam folder changes nothing', async () => {
    await conversation();
    await state().markAsSpam(3);
    expect(notices).toEqual(['error: No Spam folder found for this account']);
    expect(ids()).toEqual([9, 3]);
  });
});

describe('bulk', () => {
  it('archives five with at most three in flight; two refusals come back in date order', async () => {
    server.folders.set('INBOX', [1, 2, 3, 4, 5].map((u) => msg(u, { flags: [] })));
    await fetchInbox();
    adjusted = [];
    server.hold.add('imap_move_uid');
    server.refuse = (cmd, args) => (cmd === 'imap_move_uid' && (args.uid === 2 || args.uid === 4) ? 'imap: no' : null);
    const running = state().archiveMany([1, 2, 3, 4, 5]);
    await settle();
    expect(ids()).toEqual([]);
    await releaseAll();
    await running;
    expect(server.maxInFlight).toBe(3);
    expect(ids()).toEqual([4, 2]);
    expect(adjusted).toEqual([
      [inbox.id, -5],
      [inbox.id, 2],
    ]);
    expect(notices).toEqual(['error: Archive failed for 2 of 5']);
  });

  it('a conversation whose move stopped part way comes back with only what stayed', async () => {
    server.folders.set('INBOX', [
      msg(1, { flags: [] }),
      msg(2, { inReplyTo: 'm1@example.com', flags: [] }),
      msg(3, { inReplyTo: 'm2@example.com', flags: ['Flagged'] }),
      msg(9),
    ]);
    await fetchInbox();
    adjusted = [];
    server.refuse = (cmd, args) => (cmd === 'imap_move_uid' && args.uid === 2 ? 'imap: no' : null);
    await state().trashMany([3, 9]);
    expect(ids()).toEqual([2]);
    // The star and the date were the moved member's: what stayed has neither.
    expect(state().threads[0]).toMatchObject({
      memberUids: [2, 1], unreadUids: [2, 1], messageCount: 2, isPinned: false, lastMessageAt: (1_700_000_000 + 2 * 60) * 1000,
    });
    expect(adjusted).toEqual([
      [inbox.id, -3],
      [inbox.id, 2],
    ]);
    expect(notices).toEqual(['error: Trash failed for 1 of 2']);
  });

  it('a single conversation whose move stopped part way comes back without the moved member\'s star and date', async () => {
    server.folders.set('INBOX', [
      msg(1),
      msg(2, { inReplyTo: 'm1@example.com' }),
      msg(3, { inReplyTo: 'm2@example.com', flags: ['Seen', 'Flagged'] }),
    ]);
    await fetchInbox();
    server.refuse = (cmd, args) => (cmd === 'imap_move_uid' && args.uid === 2 ? 'imap: no' : null);
    await state().archiveThread(3).catch(() => {});
    expect(state().threads.map((t) => [t.id, t.memberUids, t.isPinned, t.lastMessageAt])).toEqual([
      [2, [2, 1], false, (1_700_000_000 + 2 * 60) * 1000],
    ]);
  });

  it('stars all when one is unstarred, and says nothing on success', async () => {
    server.folders.set('INBOX', [msg(1, { flags: ['Seen', 'Flagged'] }), msg(2)]);
    await fetchInbox();
    await state().toggleStarMany([1, 2]);
    expect(state().threads.every((t) => t.isPinned)).toBe(true);
    expect(imapCalls('imap_set_flags').map((a) => [a.uid, a.mode])).toEqual([
      [2, 'add'],
      [1, 'add'],
    ]);
    expect(notices).toEqual([]);
  });
});
