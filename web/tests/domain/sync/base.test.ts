import { describe, expect, it } from 'vitest';
import { BASE_MARK, baseMark, groupHashes, pushItems, pushSlices, recordBase, type SyncBase, type SyncEntry } from '../../../src/domain/sync';
import { entry, HASH_KEY } from './fixtures';

const KEY = 'ann@example.com';
const withIdentity = entry({ identities: [{ email: 'alias@example.com' }] });
const noIdentities = (() => {
  const e = entry({ displayName: 'Renamed' });
  delete (e as Partial<SyncEntry>).identities;
  return e;
})();

describe('recordBase', () => {
  it.each([
    [
      'sending replaces the record',
      false,
      async () => {
        const { identities: _dropped, ...rest } = await groupHashes(noIdentities, HASH_KEY);
        return rest;
      },
    ],
    [
      'receiving keeps the groups the entry lacks',
      true,
      async () => ({ ...(await groupHashes(noIdentities, HASH_KEY)), identities: (await groupHashes(withIdentity, HASH_KEY)).identities }),
    ],
  ])('%s', async (_name, merging, want) => {
    const base: SyncBase = { [KEY]: (await groupHashes(withIdentity, HASH_KEY)) as Record<string, string> };
    const next = await recordBase(base, [{ key: 'Ann@Example.com ', entry: noIdentities }], HASH_KEY, merging);
    expect(next[KEY]).toEqual({ ...(await want()), [BASE_MARK]: baseMark(HASH_KEY) });
    expect(base[KEY]).toEqual(await groupHashes(withIdentity, HASH_KEY)); // the old record is not changed in place
  });

  it('drops deleted keys and items without an entry', async () => {
    const hashes = (await groupHashes(entry(), HASH_KEY)) as Record<string, string>;
    const base: SyncBase = { [KEY]: hashes, 'bob@example.com': hashes, 'cy@example.com': hashes };
    const items = [{ key: KEY, deleted: true as const }, { key: 'bob@example.com' } as never];
    expect(Object.keys(await recordBase(base, items, HASH_KEY, true))).toEqual(['cy@example.com']);
  });
});

describe('pushItems', () => {
  const base: SyncBase = { 'held@example.com': {} };

  it('sends local entries and deletions only of keys the base holds, skipping unsynced keys', () => {
    const keep = entry({ email: 'Keep@example.com' });
    const items = pushItems(
      ['keep@example.com', 'held@example.com', 'never@example.com', 'ms@example.com'],
      [keep, entry({ email: 'ms@example.com' })],
      new Set(['ms@example.com']),
      base,
    );
    expect(items).toEqual([
      { key: 'held@example.com', deleted: true },
      { key: 'keep@example.com', entry: keep },
    ]);
  });

  it.each([
    ['the service’s copy when it holds one', entry({ imap: { ...entry().imap, password: 'theirs' } }), ['theirs', 'pw2']],
    ['an empty text when the service holds none either', null, ['', 'pw2']],
  ])('sends a secret this device lacks as a text: %s', (_name, remote, want) => {
    const local = entry();
    delete (local.imap as { password?: string }).password;
    const [item] = pushItems([KEY], [local], new Set(), {}, new Map([[KEY, remote]]));
    const sent = item.deleted ? null : item.entry;
    expect([sent?.imap.password, sent?.smtp?.password]).toEqual(want);
    expect(local.imap.password).toBeUndefined(); // the local entry is not changed in place
  });

  it('sends 250 keys as 100, 100 and 50 in ascending code-unit order', () => {
    const keys = Array.from({ length: 248 }, (_, i) => `u${(i * 7919) % 248}@example.com`);
    keys.push('Z@example.com', 'é@example.com');
    const locals = keys.map((email) => entry({ email }));
    const slices = pushSlices(pushItems(keys, locals, new Set(), {}));
    expect(slices.map((s) => s.length)).toEqual([100, 100, 50]);
    const sent = slices.flat().map((item) => item.key);
    expect(sent).toEqual([...new Set(keys.map((k) => k.toLowerCase()))].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)));
    expect(sent.at(-1)).toBe('é@example.com'); // after "u…" and "z…", whatever the locale says
  });
});
