// The sidebar in the real page: its first drawing of 10 accounts × 50 folders, and what one
// unread-count change costs to commit, against the bare bridge round trip of the same run.
// WebKit's clock is 1 ms coarse, so every figure is a mean over many runs; the gap a change adds
// to a heartbeat of empty tasks is reported beside it.
import { flushSync } from 'react-dom';
import { invoke } from '../src/host/bridge';
import { emptyAddressViews, type Account } from '../src/domain/addressViews';
import type { Folder, SpecialUse } from '../src/domain/folderModel';
import { accountsStore, type AccountsFields } from '../src/stores/accountsStore';

export interface SidebarBenchOptions {
  accounts?: number;
  folders?: number;
  renders?: number;
  changes?: number;
}

export interface SidebarBenchReport {
  accounts: number;
  folders: number;
  firstRenderMs: number;
  /** The store update and React's commit of one change. */
  changeMs: number;
  /** A store update that no row reads: the subscriptions' selectors alone. */
  selectorsMs: number;
  /** The change of a tree folder of the open account (its folder row) and of another account's inbox (its entry). */
  folderRowMs: number;
  entryRowMs: number;
  /** What a change adds to a task of the heartbeat: the commit and the browser's drawing of the frame. */
  taskGapMs: number;
  roundTripMs: number;
  changeOverRoundTrip: number;
}

const SPECIAL: [string, SpecialUse][] = [
  ['INBOX', 'inbox'],
  ['Sent', 'sent'],
  ['Drafts', 'drafts'],
  ['Archive', 'archive'],
  ['Junk', 'spam'],
  ['Trash', 'trash'],
];

/** Accounts with folders in three-level trees; the first two show address entries. */
export function sidebarFixture(accountCount: number, folderCount: number): Partial<AccountsFields> {
  const accounts: Account[] = [];
  const folders: Folder[] = [];
  let id = 1;
  for (let a = 1; a <= accountCount; a++) {
    const identities =
      a <= 2 ? ['sales', 'info', 'jobs'].map((l) => ({ email: `${l}@shop${a}.test`, displayName: null, signatureHtml: null })) : [];
    accounts.push({
      id: a,
      email: `user${a}@shop${a}.test`,
      displayName: `User ${a}`,
      color: '#5B8DEF',
      signatureHtml: null,
      aliasHost: false,
      identities,
      addressColors: {},
    });
    for (let f = 0; f < folderCount; f++) {
      const special = SPECIAL[f];
      const path = special ? special[0] : `Projects ${f % 4}/Year ${f % 3}/Part ${f}`;
      const folder: Folder = { id: id++, accountId: a, name: path.split('/').pop()!, path, delimiter: '/', unreadCount: f % 7 };
      if (special) folder.specialUse = special[1];
      folders.push(folder);
    }
  }
  const record = { ...emptyAddressViews(), split: [1, 2] };
  return {
    accounts,
    folders,
    activeAccountId: 1,
    activeFolderId: 1,
    activeAddress: null,
    addressViews: record,
    addressUnread: { 1: { byAddress: { 'sales@shop1.test': 3 }, rest: 2 }, 2: { byAddress: {}, rest: 1 } },
    collapsedNodes: [],
  };
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

async function heartbeat(count: number, work: (i: number) => void): Promise<number> {
  const start = performance.now();
  for (let i = 0; i < count; i++) {
    await nextTask();
    work(i);
  }
  return performance.now() - start;
}

export async function runSidebarBench(options: SidebarBenchOptions = {}): Promise<SidebarBenchReport> {
  const accountCount = options.accounts ?? 10;
  const folderCount = options.folders ?? 50;
  const renders = options.renders ?? 20;
  const changes = options.changes ?? 500;
  const fixture = sidebarFixture(accountCount, folderCount);
  const empty: Partial<AccountsFields> = { accounts: [], folders: [], activeAccountId: null, activeFolderId: null };
  const before = accountsStore.getState();

  let drawing = 0;
  for (let r = 0; r < renders; r++) {
    flushSync(() => accountsStore.setState(empty));
    await nextTask();
    const t0 = performance.now();
    flushSync(() => accountsStore.setState(fixture));
    drawing += performance.now() - t0;
  }

  // Counts of a tree folder of the open account and of another account's inbox, in turn.
  const treeFolder = fixture.folders!.find((f) => f.accountId === 1 && f.specialUse === undefined)!.id;
  const otherInbox = fixture.folders!.find((f) => f.accountId === 3 && f.specialUse === 'inbox')!.id;
  const idle = await heartbeat(changes, () => {});
  // The commit itself is timed inside each task: each task starts at a random point of the clock's
  // step, so the sum of the coarse readings is a fair sum of the true times.
  let commit = 0;
  const byRow = [0, 0];
  const busy = await heartbeat(changes, (i) => {
    const t = performance.now();
    flushSync(() => accountsStore.getState().adjustFolderUnread(i % 2 ? treeFolder : otherInbox, i % 4 < 2 ? 1 : -1));
    const spent = performance.now() - t;
    commit += spent;
    byRow[i % 2] += spent;
  });

  // A store update no row reads: what every subscription's selector costs, with nothing to commit.
  let unread = 0;
  await heartbeat(changes, () => {
    const t = performance.now();
    flushSync(() => accountsStore.setState({}));
    unread += performance.now() - t;
  });

  const t0 = performance.now();
  for (let i = 0; i < changes; i++) await invoke('ping', {});
  const roundTrip = (performance.now() - t0) / changes;

  flushSync(() => accountsStore.setState(before, true));
  const changeMs = commit / changes;
  return {
    accounts: accountCount,
    folders: folderCount,
    firstRenderMs: drawing / renders,
    changeMs,
    selectorsMs: unread / changes,
    folderRowMs: byRow[1] / Math.floor(changes / 2),
    entryRowMs: byRow[0] / Math.ceil(changes / 2),
    taskGapMs: Math.max(0, busy - idle) / changes,
    roundTripMs: roundTrip,
    changeOverRoundTrip: changeMs / roundTrip,
  };
}
