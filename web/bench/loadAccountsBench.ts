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
}

const later = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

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
  let listed = 0;
  let expected = 0;
  let answered = 0;
  let lastCount = 0;
  ipcClient.imapListFolders = async (config) => {
    const r = await list(config);
    listed++;
    expected += r.filter((f) => !f.flags.includes('\\NoSelect')).length;
    return r;
  };
  ipcClient.imapFolderStatus = async (config, folder) => {
    const r = await status(config, folder);
    answered++;
    // The store applies the count right after this answer.
    setTimeout(() => (lastCount = performance.now()), 0);
    return r;
  };
  try {
    flushSync(() => accountsStore.setState({ accounts: [], folders: [], activeAccountId: null, activeFolderId: null }));
    await later(50);
    let sidebarAt = 0;
    const t = performance.now();
    const observer = new MutationObserver(() => {
      if (!sidebarAt && document.querySelectorAll('.sidebar-entries .sidebar-entry').length >= wanted) sidebarAt = performance.now();
    });
    observer.observe(document.querySelector('.sidebar')!, { childList: true, subtree: true });
    await accountsStore.getState().loadAccounts();
    for (let i = 0; i < 12000 && !(listed >= wanted && answered >= expected && lastCount > 0); i++) await later(5);
    await later(20);
    observer.disconnect();
    const calls = { lists: listed, statuses: answered };
    if (answered < expected) throw new Error(`only ${answered} of ${expected} counts answered`);
    const folders = accountsStore.getState().folders.filter((f) => f.id > 0).length;
    const statements: number[] = [];
    for (let i = 0; i < 10; i++) statements.push(await statementsBackToBack());
    let bareSum = 0;
    let slowest = 0;
    let sideBySide = 0;
    let sideBySideThree = 0;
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
      await Promise.all(o.configs.map((c) => chainOf(c, 3)));
      sideBySideThree = performance.now() - t2;
    }
    return {
      accounts: wanted,
      folders,
      sidebar: sidebarAt - t,
      statements: statements.reduce((a, b) => a + b, 0) / statements.length,
      counts: lastCount - t,
      bareSum,
      slowestChain: slowest,
      bareSideBySide: sideBySide,
      bareSideBySideThree: sideBySideThree,
      ...calls,
    };
  } finally {
    ipcClient.imapListFolders = list;
    ipcClient.imapFolderStatus = status;
  }
}
