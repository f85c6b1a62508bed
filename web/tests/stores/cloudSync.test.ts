import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BASE_MARK, baseMark, groupHashes } from '../../src/domain/sync';
import { account, FakeCloud, FakeDevice, turnsUntil } from './cloudFakes';

const BOB = 'bob@example.com';

const ANN = 'ann@example.com';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
});
afterEach(() => {
  vi.useRealTimers();
});

/** A device signed in with sync on, holding the given accounts, started. */
async function device(cloud: FakeCloud, emails: string[] = [], setup: (d: FakeDevice) => void = () => {}) {
  const d = new FakeDevice(cloud, (d) => {
    d.signedIn();
    for (const email of emails) d.add(account(email));
    setup(d);
  });
  await d.start();
  return d;
}

describe('two devices on one service', () => {
  it('a rename on A and a signature on B both end up on both', async () => {
    const cloud = new FakeCloud();
    const a = await device(cloud, [ANN]);
    const b = await device(cloud);
    expect(b.find(ANN)).toBeDefined(); // B took A's account with its first run

    a.edit(ANN, (i) => (i.displayName = 'Ann Arbor'));
    b.edit(ANN, (i) => (i.signatureHtml = '<p>B</p>'));
    await a.sync();
    await b.sync();
    await a.sync();

    for (const d of [a, b]) {
      expect(d.find(ANN)!.input).toMatchObject({ displayName: 'Ann Arbor', signatureHtml: '<p>B</p>' });
    }
  });

  it('when both change the colour, the last sender wins on both', async () => {
    const cloud = new FakeCloud();
    const a = await device(cloud, [ANN]);
    const b = await device(cloud);
    a.edit(ANN, (i) => (i.color = '#111111'));
    b.edit(ANN, (i) => (i.color = '#222222'));
    await a.sync();
    await b.sync();
    await a.sync();
    expect([a.find(ANN)!.input.color, b.find(ANN)!.input.color]).toEqual(['#222222', '#222222']);
  });

  it('a remote change of only the pause state pauses without a save, and every write is marked as the sync', async () => {
    const cloud = new FakeCloud();
    const a = await device(cloud, [ANN]);
    const b = await device(cloud);
    b.writes = [];
    const id = a.find(ANN)!.id;
    a.paused.add(id);
    a.listener!([ANN]);
    await a.sync();
    await b.sync();
    expect(b.paused.has(b.find(ANN)!.id)).toBe(true);
    expect(b.writes).toEqual([{ call: 'pause', key: ANN, fromSync: true }]);
  });
});

describe('sending', () => {
  it('sends 250 pending keys as 100, 100 and 50 items in ascending key order', async () => {
    const cloud = new FakeCloud();
    const emails = Array.from({ length: 250 }, (_, i) => `u${String(249 - i).padStart(3, '0')}@example.com`);
    await device(cloud, emails, (d) => d.settings.set('cloud.placesShared', '1'));
    const puts = cloud.puts();
    expect(puts.map((p) => p.length)).toEqual([100, 100, 50]);
    const keys = puts.flat().map((i) => i.key);
    expect(keys).toEqual([...keys].sort());
    expect(keys[0]).toBe('u000@example.com');
  });

  it('a local edit sends one PUT about 1.5 s after the last change', async () => {
    const cloud = new FakeCloud();
    const a = await device(cloud, [ANN]);
    const before = cloud.puts().length;
    a.edit(ANN, (i) => (i.displayName = 'One'));
    await vi.advanceTimersByTimeAsync(1_000);
    a.edit(ANN, (i) => (i.displayName = 'Two'));
    await vi.advanceTimersByTimeAsync(1_400);
    expect(cloud.puts().length).toBe(before);
    await vi.advanceTimersByTimeAsync(200);
    await a.settle();
    expect(cloud.puts().slice(before)).toEqual([[{ key: ANN, entry: expect.objectContaining({ displayName: 'Two' }) }]]);
  });

  it.each([
    ['a synced account sends a deletion', true, [[{ key: ANN, deleted: true }]]],
    ['a never-synced account sends nothing', false, []],
  ])('deleting %s', async (_name, synced, want) => {
    const cloud = new FakeCloud();
    const a = await device(cloud, synced ? [ANN] : []);
    if (!synced) {
      cloud.failSync = 503; // the account never reaches the service
      a.add(account(ANN));
      a.listener!([ANN]);
      await a.sync();
      cloud.failSync = null;
    }
    const before = cloud.puts().length;
    a.remove(ANN);
    await a.sync();
    expect(cloud.puts().slice(before)).toEqual(want);
    expect(a.pendingSetting()).toEqual([]);
  });

  it('keys changed during a run go out with the next run', async () => {
    const cloud = new FakeCloud();
    const a = await device(cloud, [ANN, 'bob@example.com']);
    let open!: () => void;
    cloud.gate = new Promise((resolve) => (open = resolve));
    cloud.gatePuts = true;
    a.edit(ANN, (i) => (i.displayName = 'First'));
    const run = a.store.getState().sync();
    await turnsUntil(() => cloud.atGate > 0);
    a.edit('bob@example.com', (i) => (i.displayName = 'During')); // after the run took its copy
    cloud.gate = null;
    open();
    await run;
    expect(cloud.entry(ANN)?.displayName).toBe('First');
    expect(a.pendingSetting()).toEqual(['bob@example.com']);
    await vi.advanceTimersByTimeAsync(1_500);
    await a.settle();
    expect(cloud.entry('bob@example.com')?.displayName).toBe('During');
    expect(a.pendingSetting()).toEqual([]);
  });

  it('five requests during a run give one more run', async () => {
    const cloud = new FakeCloud();
    const a = await device(cloud, [ANN]);
    const before = cloud.gets();
    let open!: () => void;
    cloud.gate = new Promise((resolve) => (open = resolve));
    const run = a.store.getState().sync();
    for (let i = 0; i < 5; i++) void a.store.getState().sync();
    cloud.gate = null;
    open();
    await run;
    await a.settle();
    expect(cloud.gets() - before).toBe(2); // nothing pending: each run only receives
  });
});

describe('receiving', () => {
  it('a remote tombstone removes the account only when nothing changed here since both agreed', async () => {
    const cloud = new FakeCloud();
    const a = await device(cloud, [ANN, 'bob@example.com']);
    a.edit('bob@example.com', (i) => (i.displayName = 'Changed here'));
    cloud.failSync = 503;
    await a.sync(); // the change stays pending, unsent
    cloud.failSync = null;
    cloud.inject({ key: ANN, deleted: true });
    cloud.inject({ key: 'bob@example.com', deleted: true });
    await a.sync();
    expect(a.find(ANN)).toBeUndefined();
    expect(a.find('bob@example.com')?.input.displayName).toBe('Changed here');
    expect(cloud.entry('bob@example.com')?.displayName).toBe('Changed here'); // sent again
  });

  it('a tombstone for a key the base never held keeps the local account here, unsent, until the user edits it', async () => {
    const cloud = new FakeCloud();
    cloud.inject({ key: ANN, deleted: true });
    const a = new FakeDevice(cloud, (d) => {
      d.signedIn();
      d.add(account(ANN));
      d.settings.set('cloud.orderShared', '1');
      d.settings.set('cloud.placesShared', '1');
    });
    await a.start();
    expect(a.find(ANN)).toBeDefined();
    expect(cloud.entry(ANN)).toBeNull();
    expect(a.pendingSetting()).toEqual([]);

    a.edit(ANN, (i) => (i.displayName = 'Back'));
    await a.sync();
    expect(cloud.entry(ANN)?.displayName).toBe('Back');
  });

  it('a save that fails keeps the base record and the version, so the item comes again', async () => {
    const cloud = new FakeCloud();
    const a = await device(cloud, [ANN]);
    const before = a.store.getState().runner().snapshot();
    const remote = structuredClone(cloud.entry(ANN)!);
    remote.displayName = 'Remote';
    cloud.inject({ key: ANN, entry: remote });
    a.failWrites.add(ANN);
    await a.sync();
    expect(a.logs).toContain('sync: save failed');
    const after = a.store.getState().runner().snapshot();
    expect(after.base[ANN]).toEqual(before.base[ANN]);
    expect(after.version).toBe(before.version);
    expect(a.settings.get('cloud.version')).toBe(String(before.version));

    a.failWrites.clear();
    await a.sync();
    expect(a.find(ANN)!.input.displayName).toBe('Remote');
  });

  it.each([
    [
      'the pause',
      'pause',
      (d: FakeDevice) => d.paused.add(d.find(ANN)!.id),
      (d: FakeDevice) => d.paused.has(d.find(ANN)!.id),
    ],
    [
      'the account order',
      'reorder',
      (d: FakeDevice) => {
        d.find(ANN)!.sortOrder = 1;
        d.find(BOB)!.sortOrder = 0;
      },
      (d: FakeDevice) => d.find(BOB)!.sortOrder < d.find(ANN)!.sortOrder,
    ],
    [
      'the address colours',
      'colors',
      (d: FakeDevice) => (d.find(ANN)!.addressColors = { 'sales@example.com': '#AA0000' }),
      (d: FakeDevice) => d.find(ANN)!.addressColors['sales@example.com'] === '#AA0000',
    ],
  ])('a failed write of %s keeps the version and the base, so the change comes again', async (_name, call, change, applied) => {
    const cloud = new FakeCloud();
    const a = await device(cloud, [ANN, BOB]);
    const b = await device(cloud);
    change(a);
    a.listener!([ANN, BOB]);
    await a.sync();
    const before = b.store.getState().runner().snapshot();
    b.failCalls.add(call);
    await b.sync();
    const after = b.store.getState().runner().snapshot();
    expect(after.version).toBe(before.version);
    expect(after.base).toEqual(before.base);
    expect(applied(b)).toBe(false);

    b.failCalls.clear();
    await b.sync();
    expect(applied(b)).toBe(true);
    expect(b.store.getState().runner().snapshot().version).toBe(cloud.version);
  });

  it('a received entry refused for its shape stays out of the base; the version moves on', async () => {
    const cloud = new FakeCloud();
    const a = await device(cloud, [ANN]);
    const before = a.store.getState().runner().snapshot();
    const broken = structuredClone(cloud.entry(ANN)!);
    broken.displayName = 'Broken';
    (broken.imap as { port: unknown }).port = 'x';
    cloud.inject({ key: ANN, entry: broken });
    await a.sync();
    expect(a.logs).toContain('sync: save failed: imap.port is not a port number');
    const after = a.store.getState().runner().snapshot();
    expect(after.base[ANN]).toEqual(before.base[ANN]);
    expect(after.version).toBe(cloud.version);
    expect(a.find(ANN)!.input.displayName).toBe('ann');
  });

  it('the base is stored right after a send, even when the receive then fails', async () => {
    const cloud = new FakeCloud();
    const a = await device(cloud, [ANN]);
    a.edit(ANN, (i) => (i.displayName = 'Sent'));
    const answer = cloud.answer.bind(cloud);
    let gets = 0;
    cloud.answer = async (request, user) => {
      if (request.method === 'GET' && request.path.startsWith('/v1/sync/accounts') && ++gets === 2) {
        return { status: 500, body: null };
      }
      return answer(request, user);
    };
    await a.sync();
    const stored = JSON.parse(a.settings.get('cloud.base')!);
    const sent = cloud.entry(ANN)!;
    expect(sent.displayName).toBe('Sent');
    const hashKey = a.keyring.get('sync.hashKey')!;
    expect(stored[ANN]).toEqual({ ...groupHashes(sent, hashKey), [BASE_MARK]: baseMark(hashKey) });
  });
});

describe('the session', () => {
  it('a run whose answer arrives after a local sign-out writes nothing', async () => {
    const cloud = new FakeCloud();
    const a = await device(cloud, [ANN]);
    const remote = structuredClone(cloud.entry(ANN)!);
    remote.displayName = 'Late';
    cloud.inject({ key: ANN, entry: remote });
    let open!: () => void;
    cloud.gate = new Promise((resolve) => (open = resolve));
    const run = a.store.getState().sync();
    await turnsUntil(() => cloud.atGate > 0);
    await a.store.getState().localSignOut();
    const rows = new Map(a.settings);
    a.writes = [];
    cloud.gate = null;
    open();
    await run;
    expect(a.writes).toEqual([]);
    expect(new Map(a.settings)).toEqual(rows);
    expect(a.find(ANN)!.input.displayName).toBe(ANN.split('@')[0]);
    expect(a.settings.get('cloud.version')).toBe('0');
  });

  it('401 signs the page out and keeps the mail accounts', async () => {
    const cloud = new FakeCloud();
    const a = await device(cloud, [ANN]);
    a.forgotSession = 0;
    cloud.failNext = [401];
    await a.sync();
    expect(a.store.getState().user).toBeNull();
    expect(a.forgotSession).toBe(1);
    expect(a.find(ANN)).toBeDefined();
  });

  it('409 switches sync back on with a full run; a service that keeps answering 409 is not asked again at once', async () => {
    const cloud = new FakeCloud();
    const a = await device(cloud, [ANN]);
    cloud.requests = [];
    cloud.failNext = [409];
    const { version } = a.store.getState().runner().snapshot();
    await a.sync();
    expect(a.store.getState().user?.sync).toBe(true);
    expect(cloud.requests.map((r) => `${r.method} ${r.path}`)).toEqual([
      `GET /v1/sync/accounts?since=${version}`,
      'PUT /v1/me/sync',
      'GET /v1/sync/accounts?since=0',
      'GET /v1/sync/accounts?since=0',
      'PUT /v1/sync/accounts',
      'GET /v1/sync/accounts?since=0',
    ]);

    cloud.requests = [];
    cloud.failSync = 409;
    await a.sync();
    expect(cloud.requests.filter((r) => r.path === '/v1/me/sync')).toHaveLength(1);
    expect(a.store.getState().user?.sync).toBe(false);
  });

  it('focus runs are at least 10 seconds apart', async () => {
    const cloud = new FakeCloud();
    const a = await device(cloud, [ANN]);
    await vi.advanceTimersByTimeAsync(2_000); // the start's own queueing has run
    await a.settle();
    const before = cloud.gets();
    const focus = async () => {
      a.focus.forEach((f) => f());
      await a.settle();
    };
    await focus();
    await vi.advanceTimersByTimeAsync(9_000);
    await focus();
    await vi.advanceTimersByTimeAsync(1_000);
    await focus();
    expect(cloud.gets() - before).toBe(2);
  });
});
