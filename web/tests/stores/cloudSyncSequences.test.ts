// Two devices and one service through whole sequences of edits, runs and sign-ins, each ending with exactly what
// every side holds: the accounts, their secrets on each device, and the entries with their secrets on the service.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BASE_MARK, emailKey, groupTexts } from '../../src/domain/sync';
import { sha256Hex } from '../../src/domain/sync/sha256';
import { createCloudStore } from '../../src/stores/cloudStore';
import { account, FakeCloud, FakeDevice } from './cloudFakes';

const ANN = 'ann@example.com';
const BOB = 'bob@example.com';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
});
afterEach(() => {
  vi.useRealTimers();
});

type Held = { name: string; mode: string; secrets: Record<string, string> };

/** A device's accounts: name, sending mode and what its credential store holds. */
function onDevice(d: FakeDevice): Record<string, Held> {
  const out: Record<string, Held> = {};
  for (const a of d.accounts) {
    out[emailKey(a.input.email)] = { name: a.input.displayName, mode: a.input.sendingMode, secrets: d.secrets(a.input.email) };
  }
  return out;
}

/** The service's items: name, mode and the secrets each entry carries, or "deleted". */
function onService(cloud: FakeCloud): Record<string, Held | 'deleted'> {
  const out: Record<string, Held | 'deleted'> = {};
  for (const [key, { item }] of cloud.items) {
    if (item.deleted) {
      out[key] = 'deleted';
      continue;
    }
    const { entry } = item;
    const secrets: Record<string, string> = {};
    if (typeof entry.imap.password === 'string') secrets.imap = entry.imap.password;
    if (entry.smtp && typeof entry.smtp.password === 'string') secrets.smtp = entry.smtp.password;
    if (entry.resend && typeof entry.resend.apiKey === 'string') secrets.resend = entry.resend.apiKey;
    out[key] = { name: entry.displayName, mode: entry.sendingMode, secrets };
  }
  return out;
}

/** A device signed in with sync on, its one-time steps done, holding the given accounts, started. */
async function device(cloud: FakeCloud, emails: string[] = []): Promise<FakeDevice> {
  const d = new FakeDevice(cloud, (d) => {
    d.signedIn();
    for (const flag of ['orderShared', 'pauseShared', 'signInsShared', 'placesShared', 'entriesShared']) {
      d.settings.set(`cloud.${flag}`, '1');
    }
    for (const email of emails) d.add(account(email));
  });
  await d.start();
  return d;
}

/** A started on its own accounts, B started after it and holding copies of them. */
async function pair(emails = [ANN, BOB]) {
  const cloud = new FakeCloud();
  const a = await device(cloud, emails);
  await a.sync(true);
  const b = await device(cloud);
  await b.sync(true);
  return { cloud, a, b };
}

const SMTP = { imap: 'pw', smtp: 'pw' };

/** A quit and a start of the same device: a new store over the same rows, settings and credential store. */
async function restart(d: FakeDevice): Promise<void> {
  d.store = createCloudStore(d.deps());
  await d.start();
}

type StoredBase = Record<string, Record<string, string>>;
const baseOf = (d: FakeDevice): StoredBase => JSON.parse(d.settings.get('cloud.base') ?? '{}');

/** The device's base as a release before the keyed secrets hash wrote it: SHA-256 of [user id, key, JSON], no mark. */
function writeOldBase(d: FakeDevice, cloud: FakeCloud): void {
  const base = baseOf(d);
  for (const key of Object.keys(base)) {
    delete base[key][BASE_MARK];
    base[key].secrets = sha256Hex(JSON.stringify(['user-1', key, groupTexts(cloud.entry(key)!).secrets]));
  }
  d.settings.set('cloud.base', JSON.stringify(base));
}

/** B signed in (no base yet) holding old copies of both accounts, after A removed BOB. */
async function signInWithOldCopies() {
  const cloud = new FakeCloud();
  const a = await device(cloud, [ANN, BOB]);
  await a.sync(true);
  a.remove(BOB);
  await a.sync();
  const b = new FakeDevice(cloud, (d) => {
    d.settings.set('cloud.lastUser', 'user-1');
    d.add(account(ANN));
    d.add(account(BOB));
  });
  await b.start();
  await b.store.getState().completeSignIn(cloud.users.get('user-1'));
  await b.settle();
  return { cloud, a, b };
}

/** A changes the password while B, its base made unverifiable by `spoil`, renames. */
async function passwordAgainstRename(spoil: (b: FakeDevice, cloud: FakeCloud) => void) {
  const sides = await pair([ANN]);
  const { cloud, a, b } = sides;
  spoil(b, cloud);
  await restart(b);
  a.edit(ANN, (i) => (i.imap.password = 'pw-A'));
  await a.sync();
  b.edit(ANN, (i) => (i.displayName = 'Ann B'));
  await b.sync();
  await a.sync();
  return sides;
}

/** The user's save on B that lands while a run goes on. */
function saveDuringRun(b: FakeDevice): void {
  b.edit(ANN, (i) => {
    i.signatureHtml = '<p>B</p>';
    i.imap.password = 'pw-B';
  });
}
const held = (name: string, secrets: Record<string, string> = SMTP, mode = 'smtp'): Held => ({ name, mode, secrets });

interface Sequence {
  name: string;
  run(): Promise<{ cloud: FakeCloud; a: FakeDevice; b: FakeDevice }>;
  a: Record<string, Held>;
  b: Record<string, Held>;
  service: Record<string, Held | 'deleted'>;
}

const sequences: Sequence[] = [
  {
    name: 'A switches to Resend with a key while B changes the IMAP password: both keep both',
    async run() {
      const sides = await pair([ANN]);
      const { a, b } = sides;
      a.edit(ANN, (i) => {
        i.sendingMode = 'resend';
        i.smtp = null;
        i.resend = { apiKey: 're_A', fromAddress: ANN };
      });
      b.edit(ANN, (i) => (i.imap.password = 'pw-B'));
      await a.sync();
      await b.sync();
      await a.sync();
      await b.sync();
      return sides;
    },
    a: { [ANN]: held('ann', { imap: 'pw-B', resend: 're_A' }, 'resend') },
    b: { [ANN]: held('ann', { imap: 'pw-B', resend: 're_A' }, 'resend') },
    service: { [ANN]: held('ann', { imap: 'pw-B', resend: 're_A' }, 'resend') },
  },
  {
    name: 'B lost a keyring entry and renames the account: the password stays everywhere, and B gets it back',
    async run() {
      const sides = await pair([ANN]);
      const { a, b } = sides;
      b.keyring.delete(`imap.${b.find(ANN)!.id}`);
      b.edit(ANN, (i) => (i.displayName = 'Ann B'));
      await b.sync();
      // The entry keeps its shape: the password B lacks goes out as the service holds it.
      expect(sides.cloud.entry(ANN)!.imap.password).toBe('pw');
      await a.sync();
      await b.sync();
      return sides;
    },
    a: { [ANN]: held('Ann B') },
    b: { [ANN]: held('Ann B') },
    service: { [ANN]: held('Ann B') },
  },
  {
    name: 'B is signed out by the service, A renames, changes the password and deletes; B signs in again',
    async run() {
      const sides = await pair();
      const { cloud, a, b } = sides;
      cloud.failNext = [401];
      await b.sync();
      expect(b.store.getState().user).toBeNull();
      a.edit(ANN, (i) => {
        i.displayName = 'Ann A';
        i.imap.password = 'pw-A';
      });
      a.remove(BOB);
      await a.sync();
      await b.store.getState().completeSignIn(cloud.users.get('user-1'));
      await b.settle();
      await a.sync();
      return sides;
    },
    a: { [ANN]: held('Ann A', { imap: 'pw-A', smtp: 'pw' }) },
    b: { [ANN]: held('Ann A', { imap: 'pw-A', smtp: 'pw' }) },
    service: { [ANN]: held('Ann A', { imap: 'pw-A', smtp: 'pw' }), [BOB]: 'deleted' },
  },
  {
    name: 'B signs in with old copies and no base: the service keeps its newer account and its deletion',
    async run() {
      const cloud = new FakeCloud();
      const a = await device(cloud, [ANN, BOB]);
      await a.sync(true);
      a.edit(ANN, (i) => {
        i.displayName = 'Ann A';
        i.imap.password = 'pw-A';
      });
      a.remove(BOB);
      await a.sync();
      const b = new FakeDevice(cloud, (d) => {
        d.settings.set('cloud.lastUser', 'user-1');
        d.add(account(ANN));
        d.add(account(BOB));
      });
      await b.start();
      await b.store.getState().completeSignIn(cloud.users.get('user-1'));
      await b.settle();
      await a.sync();
      return { cloud, a, b };
    },
    a: { [ANN]: held('Ann A', { imap: 'pw-A', smtp: 'pw' }) },
    // B's copy of the deleted account stays there, unsynced, until the user edits it.
    b: { [ANN]: held('Ann A', { imap: 'pw-A', smtp: 'pw' }), [BOB]: held('bob') },
    service: { [ANN]: held('Ann A', { imap: 'pw-A', smtp: 'pw' }), [BOB]: 'deleted' },
  },
  {
    name: 'B signs an account in with Microsoft, then removes it: A keeps its password account',
    async run() {
      const sides = await pair([ANN]);
      const { a, b } = sides;
      const stored = b.find(ANN)!;
      stored.oauth = 'microsoft';
      for (const slot of ['imap', 'smtp']) b.keyring.delete(`${slot}.${stored.id}`);
      b.listener!([ANN]);
      await b.sync();
      b.remove(ANN);
      await b.sync();
      await a.sync();
      return sides;
    },
    a: { [ANN]: held('ann') },
    b: {},
    service: { [ANN]: held('ann') },
  },
  {
    name: 'B switches an account to Microsoft and removes it before its next run: A keeps its password account',
    async run() {
      const sides = await pair([ANN]);
      const { a, b } = sides;
      b.signIn(ANN, 'microsoft');
      b.remove(ANN);
      await b.sync();
      await a.sync();
      return sides;
    },
    a: { [ANN]: held('ann') },
    b: {},
    service: { [ANN]: held('ann') },
  },
  {
    name: 'B’s base is from before the keyed secrets hash; A changes the password while B renames: both survive',
    run: () => passwordAgainstRename(writeOldBase),
    a: { [ANN]: held('Ann B', { imap: 'pw-A', smtp: 'pw' }) },
    b: { [ANN]: held('Ann B', { imap: 'pw-A', smtp: 'pw' }) },
    service: { [ANN]: held('Ann B', { imap: 'pw-A', smtp: 'pw' }) },
  },
  {
    name: 'B lost its hash key; A changes the password while B renames: both survive',
    run: () => passwordAgainstRename((b) => b.keyring.delete('sync.hashKey')),
    a: { [ANN]: held('Ann B', { imap: 'pw-A', smtp: 'pw' }) },
    b: { [ANN]: held('Ann B', { imap: 'pw-A', smtp: 'pw' }) },
    service: { [ANN]: held('Ann B', { imap: 'pw-A', smtp: 'pw' }) },
  },
  {
    name: 'B’s base is from before the keyed secrets hash; A deletes an account that only B’s order rides on: it goes',
    async run() {
      const sides = await pair();
      const { cloud, a, b } = sides;
      writeOldBase(b, cloud);
      await restart(b);
      a.remove(ANN);
      await a.sync();
      b.reorder([BOB, ANN]);
      await b.sync();
      await a.sync();
      return sides;
    },
    a: { [BOB]: held('bob') },
    b: { [BOB]: held('bob') },
    service: { [ANN]: 'deleted', [BOB]: held('bob') },
  },
  {
    name: 'B signs in with old copies, then drags the sidebar: the deleted account stays deleted',
    async run() {
      const sides = await signInWithOldCopies();
      sides.b.reorder([BOB, ANN]);
      await sides.b.sync();
      await sides.a.sync();
      return sides;
    },
    a: { [ANN]: held('ann') },
    b: { [ANN]: held('ann'), [BOB]: held('bob') },
    service: { [ANN]: held('ann'), [BOB]: 'deleted' },
  },
  {
    name: 'B signs in with old copies, edits the account left unsynced and quits before the run: the edit goes out',
    async run() {
      const sides = await signInWithOldCopies();
      const { b } = sides;
      b.edit(BOB, (i) => (i.displayName = 'Bob kept'));
      await restart(b);
      await b.sync();
      await sides.a.sync();
      return sides;
    },
    a: { [ANN]: held('ann'), [BOB]: held('Bob kept') },
    b: { [ANN]: held('ann'), [BOB]: held('Bob kept') },
    service: { [ANN]: held('ann'), [BOB]: held('Bob kept') },
  },
  {
    name: 'B adds an account before its first run reaches the service’s older copy: what B’s user typed stays',
    async run() {
      const cloud = new FakeCloud();
      const a = await device(cloud, [ANN]);
      await a.sync(true);
      cloud.failSync = 500;
      const b = await device(cloud);
      cloud.failSync = null;
      b.add(account(ANN, { displayName: 'Ann typed', imap: { ...account(ANN).imap, password: 'pw-new' } }));
      b.listener!([ANN]);
      await b.sync();
      await a.sync();
      return { cloud, a, b };
    },
    a: { [ANN]: held('Ann typed', { imap: 'pw-new', smtp: 'pw' }) },
    b: { [ANN]: held('Ann typed', { imap: 'pw-new', smtp: 'pw' }) },
    service: { [ANN]: held('Ann typed', { imap: 'pw-new', smtp: 'pw' }) },
  },
  {
    name: 'A deletes an account while B changes only the order: the deletion wins on both',
    async run() {
      const sides = await pair();
      const { a, b } = sides;
      a.remove(BOB);
      await a.sync();
      b.reorder([BOB, ANN]);
      await b.sync();
      await a.sync();
      return sides;
    },
    a: { [ANN]: held('ann') },
    b: { [ANN]: held('ann') },
    service: { [ANN]: held('ann'), [BOB]: 'deleted' },
  },
  {
    name: 'B saves a signature and a password while its run writes A’s rename: all of it reaches every side',
    async run() {
      const sides = await pair([ANN]);
      const { a, b } = sides;
      a.edit(ANN, (i) => (i.displayName = 'Ann A'));
      await a.sync();
      // After the run has read what it received against, before it writes.
      b.afterNextExport = () => (b.afterNextList = () => saveDuringRun(b));
      await b.sync();
      await b.sync();
      await a.sync();
      for (const d of [a, b]) expect(d.find(ANN)!.input.signatureHtml, d === a ? 'A' : 'B').toBe('<p>B</p>');
      return sides;
    },
    a: { [ANN]: held('Ann A', { imap: 'pw-B', smtp: 'pw' }) },
    b: { [ANN]: held('Ann A', { imap: 'pw-B', smtp: 'pw' }) },
    service: { [ANN]: held('Ann A', { imap: 'pw-B', smtp: 'pw' }) },
  },
  {
    name: 'B saves a signature and a password while its pre-send merge writes A’s rename: all of it reaches every side',
    async run() {
      const sides = await pair([ANN]);
      const { a, b } = sides;
      a.edit(ANN, (i) => (i.displayName = 'Ann A'));
      await a.sync();
      b.edit(ANN, (i) => (i.color = '#222222'));
      b.afterNextExport = () => (b.afterNextList = () => saveDuringRun(b));
      await b.sync();
      await b.sync();
      await a.sync();
      for (const d of [a, b]) {
        expect([d.find(ANN)!.input.signatureHtml, d.find(ANN)!.input.color], d === a ? 'A' : 'B').toEqual(['<p>B</p>', '#222222']);
      }
      return sides;
    },
    a: { [ANN]: held('Ann A', { imap: 'pw-B', smtp: 'pw' }) },
    b: { [ANN]: held('Ann A', { imap: 'pw-B', smtp: 'pw' }) },
    service: { [ANN]: held('Ann A', { imap: 'pw-B', smtp: 'pw' }) },
  },
];

describe('sequences on two devices and one service', () => {
  it.each(sequences)('$name', async (sequence) => {
    const { cloud, a, b } = await sequence.run();
    const want = { a: sequence.a, b: sequence.b, service: sequence.service };
    expect({ a: onDevice(a), b: onDevice(b), service: onService(cloud) }).toEqual(want);
    // Settled: more runs on both send nothing and change nothing.
    const puts = cloud.puts().length;
    for (let round = 0; round < 2; round++) {
      await a.sync();
      await b.sync();
    }
    expect(cloud.puts().slice(puts)).toEqual([]);
    expect({ a: onDevice(a), b: onDevice(b), service: onService(cloud) }).toEqual(want);
  });
});

describe('a base from before the keyed secrets hash', () => {
  it('is stored anew after the next run, no unkeyed digest left even for an account nobody touched', async () => {
    const { cloud, b } = await pair();
    writeOldBase(b, cloud);
    const old = Object.values(baseOf(b)).map((record) => record.secrets);
    await restart(b);
    b.edit(ANN, (i) => (i.displayName = 'Ann B'));
    await b.sync();
    const stored = baseOf(b);
    expect(Object.keys(stored)).toEqual([ANN, BOB]);
    for (const record of Object.values(stored)) {
      expect(record[BASE_MARK]).toBeTruthy();
      expect(old).not.toContain(record.secrets);
    }
  });
});
