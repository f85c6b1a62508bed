// A full account-sync run in the real page: 100 local accounts and 150 keys the base holds but this device deleted
// (250 items, three PUT slices), against a service in the page that answers at once. The run's time (collect, hash,
// merge, plan, serialise: its main-thread share, told by a heartbeat of empty tasks) is set against JSON.stringify
// of the same 250 items; the heartbeat also shows the longest stretch the run held the main thread.
import { account, FakeCloud, FakeDevice } from '../tests/stores/cloudFakes';

export interface CloudSyncBenchResult {
  accounts: number;
  deleted: number;
  items: number;
  puts: number;
  /** The run's main-thread time. */
  runMs: number;
  /** From the call to its end, waits included. */
  wallMs: number;
  stringifyMs: number;
  longestBlockMs: number;
  ratio: number;
}

/**
 * Empty tasks one after the other while the run goes on. A gap longer than an idle beat is the page's own work in
 * between (the run's share of the main thread); waits on the fakes leave only idle beats.
 */
function heartbeat(idleBeat: number): () => Promise<{ busy: number; longest: number }> {
  let longest = 0;
  let busy = 0;
  let last = performance.now();
  let stopped: ((figures: { busy: number; longest: number }) => void) | null = null;
  const beat = () => {
    const now = performance.now();
    const gap = now - last;
    longest = Math.max(longest, gap);
    // Unclamped: performance.now() is coarse (1 ms in WebKit), so an idle beat reads as a little more or less than
    // the mean, and clamping at 0 would count every rounding up as the run's work.
    busy += gap - idleBeat;
    last = now;
    if (stopped) stopped({ busy: Math.max(0, busy), longest });
    else setTimeout(beat, 0);
  };
  setTimeout(beat, 0);
  // Ends at the next beat, so that the last gap too is a whole one.
  return () => new Promise((resolve) => (stopped = resolve));
}

/** The mean gap between empty tasks with nothing else to do. */
async function idleBeat(): Promise<number> {
  const beats = 50;
  const t = performance.now();
  for (let i = 0; i < beats; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  return (performance.now() - t) / beats;
}

async function oneRun(accounts: number, deleted: number) {
  const cloud = new FakeCloud();
  const device = new FakeDevice(cloud, (d) => {
    d.signedIn();
    for (let i = 0; i < accounts; i++) d.add(account(`user${String(i).padStart(3, '0')}@example.com`));
  });
  const gone = Array.from({ length: deleted }, (_, i) => `gone${String(i).padStart(3, '0')}@example.com`);
  device.store.getState().runner().restore({
    pending: new Set(gone),
    edited: new Set(),
    base: Object.fromEntries(gone.map((key) => [key, {}])),
    version: 0,
    flags: new Set(['orderShared', 'pauseShared', 'signInsShared', 'placesShared', 'entriesShared']),
  });
  device.store.setState({ user: { id: 'user-1', email: 'me@example.com', providers: ['email'], sync: true } });

  const beat = await idleBeat();
  device.spentInFakes = 0;
  const stop = heartbeat(beat);
  const t = performance.now();
  await device.store.getState().sync(true);
  const wallMs = performance.now() - t;
  const { busy, longest: longestBlockMs } = await stop();
  // What the stand-ins of the service and the data layer spent (copying bodies, building entries) is not the run's.
  const runMs = Math.max(0, busy - device.spentInFakes);

  const items = cloud.puts().flat();
  const rounds = 20;
  let size = 0;
  const s = performance.now();
  for (let i = 0; i < rounds; i++) size += JSON.stringify(items).length;
  const stringifyMs = (performance.now() - s) / rounds + (size & 0);
  return { runMs, wallMs, stringifyMs, longestBlockMs, items: items.length, puts: cloud.puts().length };
}

export async function runCloudSyncBench(options: { runs?: number } = {}): Promise<CloudSyncBenchResult> {
  const accounts = 100;
  const deleted = 150;
  await oneRun(accounts, deleted); // warm-up
  const runs = options.runs ?? 10;
  let runMs = 0;
  let wallMs = 0;
  let stringifyMs = 0;
  let longestBlockMs = 0;
  let last = { items: 0, puts: 0 };
  for (let i = 0; i < runs; i++) {
    const r = await oneRun(accounts, deleted);
    runMs += r.runMs / runs;
    wallMs += r.wallMs / runs;
    stringifyMs += r.stringifyMs / runs;
    longestBlockMs = Math.max(longestBlockMs, r.longestBlockMs);
    last = r;
  }
  return {
    accounts,
    deleted,
    items: last.items,
    puts: last.puts,
    runMs,
    wallMs,
    stringifyMs,
    longestBlockMs,
    ratio: runMs / stringifyMs,
  };
}
