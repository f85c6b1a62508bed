// A full account-sync run in the real page: 100 local accounts and 150 keys the base holds but this device deleted
// (250 items, three PUT slices), against a service in the page that answers at once. The run's time (collect, hash,
// merge, plan, serialise) is set against JSON.stringify of the same 250 items, and a heartbeat of empty tasks
// shows the longest stretch the run held the main thread.
import { account, FakeCloud, FakeDevice } from '../tests/stores/cloudFakes';

export interface CloudSyncBenchResult {
  accounts: number;
  deleted: number;
  items: number;
  puts: number;
  runMs: number;
  stringifyMs: number;
  longestBlockMs: number;
  ratio: number;
}

function heartbeat(): () => number {
  let longest = 0;
  let last = performance.now();
  let running = true;
  const beat = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (running) setTimeout(beat, 0);
  };
  setTimeout(beat, 0);
  return () => {
    running = false;
    beat();
    return longest;
  };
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
    base: Object.fromEntries(gone.map((key) => [key, {}])),
    version: 0,
    flags: new Set(['orderShared', 'pauseShared', 'signInsShared', 'placesShared', 'entriesShared']),
  });
  device.store.setState({ user: { id: 'user-1', email: 'me@example.com', providers: ['email'], sync: true } });

  const stop = heartbeat();
  const t = performance.now();
  await device.store.getState().sync(true);
  const runMs = performance.now() - t;
  const longestBlockMs = stop();

  const items = cloud.puts().flat();
  const rounds = 20;
  let size = 0;
  const s = performance.now();
  for (let i = 0; i < rounds; i++) size += JSON.stringify(items).length;
  const stringifyMs = (performance.now() - s) / rounds + (size & 0);
  return { runMs, stringifyMs, longestBlockMs, items: items.length, puts: cloud.puts().length };
}

export async function runCloudSyncBench(options: { runs?: number } = {}): Promise<CloudSyncBenchResult> {
  const accounts = 100;
  const deleted = 150;
  await oneRun(accounts, deleted); // warm-up
  const runs = options.runs ?? 10;
  let runMs = 0;
  let stringifyMs = 0;
  let longestBlockMs = 0;
  let last = { items: 0, puts: 0 };
  for (let i = 0; i < runs; i++) {
    const r = await oneRun(accounts, deleted);
    runMs += r.runMs / runs;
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
    stringifyMs,
    longestBlockMs,
    ratio: runMs / stringifyMs,
  };
}
