// The conversation engine against a real server, timed in the page: a click on a cached folder to
// its first list drawing, loadMore deep in a folder, the first server page, archiving 200
// conversations and the snooze sweep, each against the bare calls it is made of. WebKit's clock is
// 1 ms coarse: figures are means over runs; main-thread gaps come from a 10 ms heartbeat.
import { expireSnoozes } from '../src/app/backgroundLoops';
import { accountImapConfig, getAccount } from '../src/db/accountRows';
import { upsertFolder } from '../src/db/folderRows';
import { LIST_MARKS } from '../src/domain/pageMarks';
import { loadAccountSecrets } from '../src/db/secrets';
import { LIGHT_COLUMNS, listMessagesForAddress } from '../src/db/messages';
import { invoke } from '../src/host/bridge';
import { ipcClient } from '../src/ipc/ipcClient';
import { accountsStore } from '../src/stores/accountsStore';
import { mailListStore, persistSummaries, PAGE_SIZE } from '../src/stores/mailListStore';
import type { ImapConfig } from '../src/types/ipc';
import { syntheticSummaries } from './mailListBench';

const frame = () => new Promise<number>((r) => requestAnimationFrame(r));
const later = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** A 10 ms heartbeat of tasks; stop() answers the largest gap between two of them. */
export function heartbeat(): { stop(): number } {
  let last = performance.now();
  let largest = 0;
  let on = true;
  const tick = () => {
    if (!on) return;
    const t = performance.now();
    largest = Math.max(largest, t - last);
    last = t;
    setTimeout(tick, 10);
  };
  setTimeout(tick, 10);
  return {
    stop() {
      on = false;
      return Math.max(largest, performance.now() - last);
    },
  };
}

async function databaseUrl(): Promise<string> {
  return invoke<string>('get_database_url');
}

async function bareSelect(db: string, query: string, values: unknown[]): Promise<{ ms: number; bytes: number }> {
  const t = performance.now();
  const rows = await invoke<unknown[]>('host:sql|select', { db, query, values });
  const ms = performance.now() - t;
  return { ms, bytes: new TextEncoder().encode(JSON.stringify(rows)).length };
}

const LIST_ORDER = ' ORDER BY received_at DESC, imap_uid DESC LIMIT $2';

function folderIdOf(accountId: number, path: string): number {
  const f = accountsStore.getState().folders.find((x) => x.accountId === accountId && x.path === path);
  if (!f || f.id <= 0) throw new Error(`folder ${path} is not listed`);
  return f.id;
}

/** Caches the whole server folder, as many loaded pages would have. */
export async function cacheFolder(config: ImapConfig, accountId: number, path: string, count: number): Promise<number> {
  const folderId = folderIdOf(accountId, path);
  const summaries = await ipcClient.imapFetchMessages(config, path, count, 0);
  await persistSummaries(accountId, folderId, path, summaries);
  return summaries.length;
}

/** Resolves once the list shows the folder's conversations and its fetch has settled. */
async function settled(folderId: number): Promise<void> {
  for (let i = 0; i < 3000; i++) {
    const m = mailListStore.getState();
    if (!m.loading && m.threads.length > 0 && m.threads.every((t) => t.folderId === folderId)) return;
    await later(5);
  }
  throw new Error(`the list never settled on folder ${folderId}`);
}

function clickFolder(path: string): void {
  const row = document.querySelector<HTMLElement>(`.sidebar-row[data-folder-path="${CSS.escape(path)}"]`);
  if (!row) throw new Error(`no sidebar row for ${path}`);
  row.click();
}

export interface ClickBenchResult {
  rows: number;
  /** Mean ms from the click to the list's commit of the folder's rows, and to the frame after it. */
  toCommit: number;
  toFrame: number;
  /** Mean ms from the click to the store holding the folder's conversations. */
  toStore: number;
  /** Mean ms from the click to the list's call of fetchFolder (the drawing of the click comes first), and to its
   * cached rows read. */
  toFetch: number;
  toRows: number;
  /** Mean ms of the cache read's statement through the bridge, and of the data layer's listMessages. */
  select: number;
  listMessages: number;
  /** Bytes of the cache read's answer and of SELECT * of the same rows. */
  bytes: number;
  bytesSelectAll: number;
}

/** Clicks between another folder and the cached one; times the cached one's first drawing. */
export async function runClickBench(o: { accountId: number; path: string; otherPath: string; runs: number }): Promise<ClickBenchResult> {
  const folderId = folderIdOf(o.accountId, o.path);
  const otherId = folderIdOf(o.accountId, o.otherPath);
  let toCommit = 0;
  let toStore = 0;
  let toFrame = 0;
  let toFetch = 0;
  let toRows = 0;
  let rows = 0;
  // The list's call of the store's fetchFolder is noted on its way through.
  const fetchFolder = mailListStore.getState().fetchFolder;
  let called = 0;
  mailListStore.setState({
    fetchFolder: (...args: Parameters<typeof fetchFolder>) => {
      if (!called && args[2] === folderId) called = performance.now();
      return fetchFolder(...args);
    },
  });
  for (let r = 0; r <= o.runs; r++) {
    clickFolder(o.otherPath);
    await settled(otherId);
    // The fetch's own writes after the list settled (the page's upsert, its reconcile) end first.
    await later(300);
    const newest = (await listMessagesForAddress(folderId, null, '', 1))[0];
    called = 0;
    const t = performance.now();
    let committed = 0;
    const seen = new Promise<void>((resolve) => {
      const observer = new MutationObserver(() => {
        if (document.querySelector(`.thread-row[data-thread-id="${newest.imap_uid}"]`)) {
          committed = performance.now();
          observer.disconnect();
          resolve();
        }
      });
      observer.observe(document.querySelector('.message-list')!, { childList: true, subtree: true });
    });
    let stored = 0;
    const off = mailListStore.subscribe((m) => {
      if (!stored && m.threads.length > 0 && m.threads[0].folderId === folderId) stored = performance.now();
    });
    clickFolder(o.path);
    await seen;
    off();
    const painted = await frame();
    if (r > 0) {
      // the first round warms the statement cache and the code paths
      toCommit += committed - t;
      toStore += stored - t;
      toFetch += called - t;
      toRows += (performance.getEntriesByName(LIST_MARKS.cachedRows).at(-1)?.startTime ?? t) - t;
      toFrame += Math.max(painted, committed) - t;
    }
    rows = mailListStore.getState().threads.length;
    await settled(folderId);
  }
  mailListStore.setState({ fetchFolder });
  let select = 0;
  let listed = 0;
  let bytes = 0;
  let bytesAll = 0;
  const db = await databaseUrl();
  const light = `SELECT ${LIGHT_COLUMNS} FROM messages WHERE folder_id = $1${LIST_ORDER}`;
  const all = `SELECT * FROM messages WHERE folder_id = $1${LIST_ORDER}`;
  for (let r = 0; r < o.runs; r++) {
    const a = await bareSelect(db, light, [folderId, 200]);
    select += a.ms;
    bytes = a.bytes;
    bytesAll = (await bareSelect(db, all, [folderId, 200])).bytes;
    const t = performance.now();
    await listMessagesForAddress(folderId, null, '', 200);
    listed += performance.now() - t;
  }
  return {
    rows,
    toCommit: toCommit / o.runs,
    toStore: toStore / o.runs,
    toFetch: toFetch / o.runs,
    toRows: toRows / o.runs,
    toFrame: toFrame / o.runs,
    select: select / o.runs,
    listMessages: listed / o.runs,
    bytes,
    bytesSelectAll: bytesAll,
  };
}

export interface LoadMoreBenchResult {
  page: number;
  rows: number;
  readLimit: number;
  loadMore: number;
  gap: number;
  select: number;
  serverPage: number;
}

/** loadMore with `page` pages loaded (its cache read of (page + 1) × 200 rows) against that read and its server page. */
export async function runLoadMoreBench(o: {
  config: ImapConfig;
  accountId: number;
  path: string;
  page: number;
  runs: number;
}): Promise<LoadMoreBenchResult> {
  const folderId = folderIdOf(o.accountId, o.path);
  const store = () => mailListStore.getState();
  let total = 0;
  let gap = 0;
  let rows = 0;
  for (let r = 0; r < o.runs; r++) {
    await store().fetchFolder(o.accountId, o.path, folderId, { silent: true });
    for (let p = 1; p < o.page; p++) await store().loadMore(o.accountId, o.path, folderId);
    const beat = heartbeat();
    const t = performance.now();
    await store().loadMore(o.accountId, o.path, folderId);
    total += performance.now() - t;
    gap = Math.max(gap, beat.stop());
    rows = store().threads.length;
  }
  const limit = (o.page + 1) * PAGE_SIZE * 4;
  let select = 0;
  let server = 0;
  const db = await databaseUrl();
  for (let r = 0; r < o.runs; r++) {
    select += (await bareSelect(db, `SELECT ${LIGHT_COLUMNS} FROM messages WHERE folder_id = $1${LIST_ORDER}`, [folderId, limit])).ms;
    const t = performance.now();
    await ipcClient.imapFetchMessages(o.config, o.path, PAGE_SIZE, o.page * PAGE_SIZE);
    server += performance.now() - t;
  }
  return { page: o.page, rows, readLimit: limit, loadMore: total / o.runs, gap, select: select / o.runs, serverPage: server / o.runs };
}

export interface ServerPageBenchResult {
  fetchFolder: number;
  bare: number;
  gap: number;
  /** Mean ms of the account's settings read (its row, then its secrets from the keyring). */
  configRead: number;
}

/** A silent fetchFolder of a cached folder on a warm connection against the bare first page. */
export async function runServerPageBench(o: { config: ImapConfig; accountId: number; path: string; runs: number }): Promise<ServerPageBenchResult> {
  const folderId = folderIdOf(o.accountId, o.path);
  await mailListStore.getState().fetchFolder(o.accountId, o.path, folderId, { silent: true });
  let ours = 0;
  let bare = 0;
  let gap = 0;
  for (let r = 0; r < o.runs; r++) {
    const beat = heartbeat();
    let t = performance.now();
    await mailListStore.getState().fetchFolder(o.accountId, o.path, folderId, { silent: true });
    ours += performance.now() - t;
    gap = Math.max(gap, beat.stop());
    t = performance.now();
    await ipcClient.imapFetchMessages(o.config, o.path, PAGE_SIZE, 0);
    bare += performance.now() - t;
  }
  let configRead = 0;
  for (let r = 0; r < o.runs; r++) {
    const t = performance.now();
    const row = await getAccount(o.accountId);
    if (row) accountImapConfig(row, await loadAccountSecrets(o.accountId));
    configRead += performance.now() - t;
  }
  return { fetchFolder: ours / o.runs, bare: bare / o.runs, gap, configRead: configRead / o.runs };
}

export interface ArchiveBenchResult {
  conversations: number;
  /** The rows were gone from the list at the first frame after the call. */
  oneFrame: boolean;
  gap: number;
  total: number;
  bareMoves: number;
}

/**
 * archiveMany of every conversation of a folder of single messages, then the bare moves of the same
 * messages back, one after another.
 */
export async function runArchiveBench(o: { config: ImapConfig; accountId: number; path: string; archivePath: string }): Promise<ArchiveBenchResult> {
  const folderId = folderIdOf(o.accountId, o.path);
  const store = () => mailListStore.getState();
  await store().fetchFolder(o.accountId, o.path, folderId, { silent: true });
  // Every conversation of the folder in the list, as after scrolling through it.
  for (let i = 0; i < 20 && store().hasMore; i++) await store().loadMore(o.accountId, o.path, folderId);
  await later(300);
  const ids = store().threads.map((t) => t.id);
  const subjects = new Set(store().threads.map((t) => t.subject));
  const beat = heartbeat();
  const t = performance.now();
  const done = store().archiveMany(ids);
  await frame();
  const oneFrame = !ids.some((id) => document.querySelector(`.thread-row[data-thread-id="${id}"]`)) && store().threads.length === 0;
  await done;
  const total = performance.now() - t;
  const gap = beat.stop();

  const moved = (await ipcClient.imapFetchMessages(o.config, o.archivePath, ids.length * 2, 0)).filter((s) =>
    subjects.has(s.subject ?? ''),
  );
  let bare = 0;
  for (const s of moved) {
    const m = performance.now();
    await ipcClient.imapMoveUid(o.config, o.archivePath, o.path, s.uid);
    bare += performance.now() - m;
  }
  if (moved.length !== ids.length) throw new Error(`archived ${ids.length}, found ${moved.length} in ${o.archivePath}`);
  return { conversations: ids.length, oneFrame, gap, total, bareMoves: bare };
}

export interface SweepBenchResult {
  folders: number;
  rows: number;
  sweep: number;
  bareSelects: number;
}

/** The snooze sweep over `paths` as the only inboxes, each with `rows` cached rows, against its bare selects. */
export async function runSweepBench(o: { accountId: number; paths: string[]; rows: number; runs: number }): Promise<SweepBenchResult> {
  const ids: number[] = [];
  for (const path of o.paths) {
    const id = await upsertFolder({ accountId: o.accountId, path, name: path, delimiter: '/', specialUse: null });
    await persistSummaries(o.accountId, id, path, syntheticSummaries(o.rows));
    ids.push(id);
  }
  const before = accountsStore.getState().folders;
  const inboxes = o.paths.map((path, i) => ({ id: ids[i], accountId: o.accountId, name: path, path, delimiter: '/', unreadCount: 0, specialUse: 'inbox' as const }));
  let sweep = 0;
  let bare = 0;
  const db = await databaseUrl();
  try {
    accountsStore.setState({ folders: inboxes });
    await expireSnoozes(() => false);
    for (let r = 0; r < o.runs; r++) {
      const t = performance.now();
      await expireSnoozes(() => false);
      sweep += performance.now() - t;
      for (const id of ids) bare += (await bareSelect(db, `SELECT * FROM messages WHERE folder_id = $1${LIST_ORDER}`, [id, o.rows])).ms;
    }
  } finally {
    accountsStore.setState({ folders: before });
  }
  return { folders: ids.length, rows: o.rows, sweep: sweep / o.runs, bareSelects: bare / o.runs };
}
