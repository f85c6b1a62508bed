import { describe, expect, it } from 'vitest';
import {
  groupHashes,
  mergedAccountOrder,
  planRemoteChanges,
  wantedPlaces,
  type RemotePlan,
  type SyncBase,
  type SyncEntry,
  type SyncItem,
} from '../../../src/domain/sync';
import { entry, googleEntry, HASH_KEY } from './fixtures';

const KEY = 'ann@example.com';
const ann = entry();
const gone: SyncItem = { key: KEY, deleted: true };
const put = (e: SyncEntry): SyncItem => ({ key: e.email, entry: e });

async function baseOf(...entries: SyncEntry[]): Promise<SyncBase> {
  const base: SyncBase = {};
  for (const e of entries) base[e.email.toLowerCase()] = (await groupHashes(e, HASH_KEY)) as Record<string, string>;
  return base;
}

const EMPTY: RemotePlan = { saves: [], removals: [], resends: [], orders: [], pauses: [] };

interface Row {
  name: string;
  items: SyncItem[];
  locals: SyncEntry[];
  base?: SyncEntry[];
  pending?: string[];
  unsynced?: string[];
  want: Partial<RemotePlan>;
}

const rows: Row[] = [
  { name: 'a new account is saved', items: [put(ann)], locals: [], want: { saves: [ann] } },
  {
    name: 'a changed account is saved',
    items: [put(entry({ displayName: 'New' }))],
    locals: [ann],
    want: { saves: [entry({ displayName: 'New' })] },
  },
  {
    name: 'only the place changed: an order, no save',
    items: [put(entry({ sortOrder: 4 }))],
    locals: [ann],
    want: { orders: [{ key: KEY, sortOrder: 4 }] },
  },
  {
    name: 'only the pause changed: a pause, no save',
    items: [put(entry({ paused: true }))],
    locals: [ann],
    want: { pauses: [{ key: KEY, paused: true }] },
  },
  { name: 'a pending key is left to the merge', items: [put(entry({ displayName: 'New' })), gone], locals: [ann], pending: [KEY], want: {} },
  {
    name: 'an unsynced account takes its place and nothing else',
    items: [put(entry({ displayName: 'New', sortOrder: 2, paused: true }))],
    locals: [],
    unsynced: [KEY],
    want: { orders: [{ key: KEY, sortOrder: 2 }] },
  },
  {
    name: 'a Google account without the sign-in remotely is sent back, not saved',
    items: [put(entry({ displayName: 'New' }))],
    locals: [googleEntry()],
    want: { resends: [KEY] },
  },
  {
    name: 'a remote entry without the local identities is not saved but sent back',
    items: [put({ ...ann, identities: undefined } as unknown as SyncEntry)],
    locals: [entry({ identities: [{ email: 'alias@example.com' }] })],
    want: { resends: [KEY] },
  },
  { name: 'deletion of an account unchanged since the base removes it', items: [gone], locals: [ann], base: [ann], want: { removals: [KEY] } },
  {
    name: 'deletion of an account changed since the base sends it again',
    items: [gone],
    locals: [entry({ displayName: 'Edited' })],
    base: [ann],
    want: { resends: [KEY] },
  },
  {
    name: 'deletion after a local password change sends it again',
    items: [gone],
    locals: [entry({ imap: { ...ann.imap, password: 'changed' } })],
    base: [ann],
    want: { resends: [KEY] },
  },
  { name: 'deletion of a key the base never held: the account stays, unsent', items: [gone], locals: [ann], want: {} },
  { name: 'deletion of an account this device lacks: nothing', items: [gone], locals: [], base: [ann], want: {} },
  {
    name: 'deletion of an account whose password this device lost, nothing else changed, removes it',
    items: [gone],
    locals: [entry({ imap: { ...ann.imap, password: undefined } })],
    base: [ann],
    want: { removals: [KEY] },
  },
  {
    name: 'a remote entry without a password held here is saved and sent back',
    items: [put(entry({ displayName: 'New', imap: { ...ann.imap, password: undefined } }))],
    locals: [ann],
    want: { saves: [entry({ displayName: 'New', imap: { ...ann.imap, password: undefined } })], resends: [KEY] },
  },
  {
    name: 'a remote entry with an empty password where one is held here is saved and sent back',
    items: [put(entry({ smtp: { ...ann.smtp!, password: '' } }))],
    locals: [ann],
    want: { saves: [entry({ smtp: { ...ann.smtp!, password: '' } })], resends: [KEY] },
  },
  {
    name: 'the last item of a key counts',
    items: [put(entry({ displayName: 'New' })), { key: ' ANN@example.com', deleted: true }],
    locals: [ann],
    base: [ann],
    want: { removals: [KEY] },
  },
];

describe('planRemoteChanges', () => {
  it.each(rows)('$name', async ({ items, locals, base = [], pending = [], unsynced = [], want }) => {
    const plan = await planRemoteChanges(items, locals, new Set(pending), new Set(unsynced), await baseOf(...base), HASH_KEY);
    expect(plan).toEqual({ ...EMPTY, ...want });
  });

  it('takes the sidebar order with the newest stamp, the last of equal ones, never from a pending key', async () => {
    const slots = (name: string) => [{ account: name }];
    const items = [
      put(entry({ email: 'a@x.org', sidebarOrder: slots('a'), sidebarOrderAt: 50 })),
      put(entry({ email: 'b@x.org', sidebarOrder: slots('b'), sidebarOrderAt: 50 })),
      put(entry({ email: 'c@x.org', sidebarOrder: slots('c'), sidebarOrderAt: 20 })),
      put(entry({ email: 'd@x.org', sidebarOrder: slots('d'), sidebarOrderAt: 90 })),
    ];
    const plan = await planRemoteChanges(items, [], new Set(['d@x.org']), new Set(), {}, HASH_KEY);
    expect([plan.sidebarOrder, plan.sidebarOrderAt]).toEqual([slots('b'), 50]);
    const unstamped = await planRemoteChanges(
      [put(entry({ sidebarOrder: slots('a'), sidebarOrderAt: Number.NaN }))],
      [],
      new Set(),
      new Set(),
      {},
      HASH_KEY,
    );
    expect(unstamped.sidebarOrderAt).toBe(1);
  });
});

describe('mergedAccountOrder', () => {
  it.each([
    ['places sort the accounts', ['a', 'b', 'c'], { c: 0, a: 1, b: 2 }, [], ['c', 'a', 'b']],
    ['no places: unchanged', ['a', 'b', 'c'], {}, [], ['a', 'b', 'c']],
    ['without a place an account keeps its position among the others', ['a', 'b', 'c'], { c: 0 }, [], ['c', 'a', 'b']],
    ['on equal places the placed account comes first', ['a', 'b'], { b: 0 }, [], ['b', 'a']],
    ['an unsynced account without a place stays put', ['m', 'a', 'b'], { b: 0, a: 1 }, ['m'], ['m', 'b', 'a']],
    ['an unsynced account with a place moves', ['m', 'a', 'b'], { a: 0, b: 1, m: 2 }, ['m'], ['a', 'b', 'm']],
  ])('%s', (_name, keys, places, unsynced, want) => {
    expect(mergedAccountOrder(keys, new Map(Object.entries(places)), new Set(unsynced))).toEqual(want);
  });
});

describe('wantedPlaces', () => {
  it('takes the saves\' places and lets the orders override them', () => {
    const plan = {
      saves: [entry({ email: 'A@x.org', sortOrder: 3 }), entry({ email: 'b@x.org', sortOrder: 1 })],
      orders: [{ key: 'a@x.org', sortOrder: 0 }],
    };
    expect([...wantedPlaces(plan)]).toEqual([
      ['a@x.org', 0],
      ['b@x.org', 1],
    ]);
  });
});
