// loadAccounts in the real page against real servers: the sidebar from the database against the
// same statements back to back, and every count shown against the bare LIST and STATUS round trips,
// all in turn and each account's own chain. Call it cold (after the server dropped every session)
// and warm (on the pooled sessions).
import { flushSync } from 'react-dom';
import { listAccounts } from '../src/db/accountRows';
import { getAddressColors } from '../src/db/colors';
import { listFolderRows } from '../src/db/folderRows';
import { listAllIdentities } from '../src/db/identities';
import { getPausedAccountIds } from '../src/db/paused';
import { getSettings } from '../src/db/settings';
import { ipcClient } from '../src/ipc/ipcClient';
import { accountsStore, ADDRESS_VIEWS_KEY, HIDDEN_FOLDERS_KEY } from '../src/stores/accountsStore';
import type { ImapConfig } from '../src/types/ipc';

export interface LoadAccountsBenchResult {
  accounts: number;
  folders: number;
  /** ms from the call to the sidebar's commit of every account, and of the same statements back to back. */
  sidebar: number;
  statements: number;
  /** ms from the call to the last count applied. */
  counts: number;
  /** The bare LIST and STATUS round trips: all accounts in turn, and the slowest account's own chain. */
  bareSum: number;
  slowestChain: number;
  /** The same bare chains of all accounts side by side, one status at a time each and three at a time each. */
  bareSideBySide: number;
  bareSideBySideThree: number;
  /** The store's own LIST and STATUS calls of the run. */
  lists: number;
  statuses: number;
  /** Where the counts' time went: per phase, ms from the call to its first start and to its last end, and the
   *  summed time of its calls (keyring reads, listings, statuses), so a serialised phase shows as a wide span. */
  profile: Record<string, { first: number; last: number; busy: number; calls: number }>;
  /** The page's main thread from the call to the last count: ms of heartbeat gaps beyond 5 ms, and the longest gap. */
  blocked: number;
  longestGap: number;
  /** Gaps over 10 ms: [ms from the call to the gap's start, its length]. */
  gaps: [number, number][];
  /** The same for the bare chains side by side, three statuses in flight each. */
  bareBlocked: number;
}

const later = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** A timer chain on the page's main thread: the time it was held up beyond 5 ms a beat, from `t` until stopped. */
function heartbeat(t: number) {
  let beating = true;
  let blocked = 0;
  let longestGap = 0;
  const gaps: [number, number][] = [];
  let last = performance.now();
  const beat = () => {
    const now = performance.now();
    blocked += Math.max(0, now - last - 5);
    longestGap = Math.max(longestGap, now - last);
    if (now - last > 10) gaps.push([last - t, now - last]);
    last = now;
    if (beating) setTimeout(beat, 1);
  };
  setTimeout(beat, 1);
  return {
    stop() {
      beating = false;
      return { blocked, longestGap, gaps };
    },
  };
}

async function statementsBackToBack(): Promise<number> {
  const t = performance.now();
  const rows = await listAccounts();
  await getSettings([HIDDEN_FOLDERS_KEY, ADDRESS_VIEWS_KEY]);
  await getPausedAccountIds();
  await listAllIdentities();
  await getAddressColors();
  for (const row of rows) await listFolderRows(row.id);
  return performance.now() - t;
}

/** The bare chain of one account: its listing, then the status of each selectable folder, `inFlight` at a time. */
async function chainOf(config: ImapConfig, inFlight = 1): Promise<number> {
  const t = performance.now();
  const listing = await ipcClient.imapListFolders(config);
  const paths = listing.filter((f) => !f.flags.includes('\\NoSelect')).map((f) => f.path);
  await Promise.all(
    Array.from({ length: inFlight }, async () => {
      for (let path = paths.shift(); path !== undefined; path = paths.shift()) await ipcClient.imapFolderStatus(config, path);
    }),
  );
  return performance.now() - t;
}

export async function runLoadAccountsBench(o: { configs: ImapConfig[]; bare: boolean }): Promise<LoadAccountsBenchResult> {
  const wanted = o.configs.length;
  // The store's own server calls, counted where it makes them.
  const list = ipcClient.imapListFolders;
  const status = ipcClient.imapFolderStatus;
  const secret = ipcClient.secretsLoad;
  const spans: { phase: string; start: number; end: number }[] = [];
  const timed = async <R>(phase: string, call: () => Promise<R>): Promise<R> => {
    const start = performance.now();
    try {
      return await call();
    } finally {
      spans.push({ phase, start, end: performance.now() });
    }
  };
  ipcClient.secretsLoad = (key) => timed('keyring', () => secret(key));
  // Every other host call of the run, by name: work beside the counts that shares the page and the sessions.
  const client = ipcClient as unknown as Record<string, unknown>;
  const others = Object.entries(client).filter(
    (e): e is [string, (...a: unknown[]) => Promise<unknown>] =>
      typeof e[1] === 'function' && !['imapListFolders', 'imapFolderStatus', 'secretsLoad'].includes(e[0]),
  );
  for (const [name, call] of others) client[name] = (...a: unknown[]) => timed(name, () => call(...a));
  // The bare chains below go through the unwrapped calls: their answers are no count of the store's.
  const unwrap = () => {
    ipcClient.imapListFolders = list;
    ipcClient.imapFolderStatus = status;
    ipcClient.secretsLoad = secret;
    for (const [name, call] of others) client[name] = call;
  };
  let listed = 0;
  let expected = 0;
  let answered = 0;
  let lastCount = 0;
  ipcClient.imapListFolders = async (config) => {
    const r = await timed('list', () => list(config));
    listed++;
    expected += r.filter((f) => !f.flags.includes('\\NoSelect')).length;
    return r;
  };
  ipcClient.imapFolderStatus = async (config, folder) => {
    const r = await timed('status', () => status(config, folder));
    answered++;
    return r;
  };
  try {
    flushSync(() => accountsStore.setState({ accounts: [], folders: [], activeAccountId: null, activeFolderId: null }));
    await later(50);
    let sidebarAt = 0;
    const t = performance.now();
    const beat = heartbeat(t);
    const observer = new MutationObserver(() => {
      if (!sidebarAt && document.querySelectorAll('.sidebar-entries .sidebar-entry').length >= wanted) sidebarAt = performance.now();
    });
    observer.observe(document.querySelector('.sidebar')!, { childList: true, subtree: true });
    // The counts shown: the last change of the folders (the store applies answered counts in bursts).
    const offCounts = accountsStore.subscribe((next, before) => {
      if (next.folders !== before.folders) lastCount = performance.now();
    });
    await accountsStore.getState().loadAccounts();
    for (let i = 0; i < 12000 && !(listed >= wanted && answered >= expected); i++) await later(5);
    await later(200);
    offCounts();
    observer.disconnect();
    unwrap();
    const { blocked, longestGap, gaps } = beat.stop();
    const counts = lastCount - t;
    const calls = { lists: listed, statuses: answered };
    const profile: LoadAccountsBenchResult['profile'] = {};
    for (const { phase, start, end } of spans) {
      const p = (profile[phase] ??= { first: Infinity, last: 0, busy: 0, calls: 0 });
      p.first = Math.min(p.first, start - t);
      p.last = Math.max(p.last, end - t);
      p.busy += end - start;
      p.calls++;
    }
    if (answered < expected) throw new Error(`only ${answered} of ${expected} counts answered`);
    const folders = accountsStore.getState().folders.filter((f) => f.id > 0).length;
    const statements: number[] = [];
    for (let i = 0; i < 10; i++) statements.push(await statementsBackToBack());
    let bareSum = 0;
    let slowest = 0;
    let sideBySide = 0;
    let sideBySideThree = 0;
    let bareBlocked = 0;
    if (o.bare) {
      for (const config of o.configs) {
        const c = await chainOf(config);
        bareSum += c;
        slowest = Math.max(slowest, c);
      }
      let t2 = performance.now();
      await Promise.all(o.configs.map((c) => chainOf(c)));
      sideBySide = performance.now() - t2;
      t2 = performance.now();
      const bareBeat = heartbeat(t2);
      await Promise.all(o.configs.map((c) => chainOf(c, 3)));
      sideBySideThree = performance.now() - t2;
      bareBlocked = bareBeat.stop().blocked;
    }
    return {
      accounts: wanted,
      folders,
      sidebar: sidebarAt - t,
      statements: statements.reduce((a, b) => a + b, 0) / statements.length,
      counts,
      blocked,
      longestGap,
      gaps,
      bareBlocked,
      bareSum,
      slowestChain: slowest,
      bareSideBySide: sideBySide,
      bareSideBySideThree: sideBySideThree,
      ...calls,
      profile,
    };
  } finally {
    unwrap();
  }
}
