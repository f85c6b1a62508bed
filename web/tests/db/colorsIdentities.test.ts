import { describe, expect, it, vi } from 'vitest';
import { insertAccount } from '../../src/db/accounts';
import { getAccount } from '../../src/db/accountRows';
import {
  announceAccountChanges,
  resetAccountChangeFeedForTests,
  setAccountChangeListener,
} from '../../src/db/accountChanges';
import {
  getAddressColors,
  normaliseAddressColors,
  recolourEntries,
  saveAddressColors,
  updateAccountColors,
} from '../../src/db/colors';
import { getDatabase, setDatabaseLoaderForTests } from '../../src/db/connection';
import {
  addIdentities,
  listAllIdentities,
  listIdentities,
  normaliseIdentities,
  replaceIdentities,
  saveAccountSignature,
  saveIdentitySignature,
} from '../../src/db/identities';
import { getSettings, setSetting } from '../../src/db/settings';
import { passwordAccount, useTestDatabase } from './harness';

const ctx = useTestDatabase();

describe('address colours', () => {
  it('normalises keys and colours and drops what is not an address colour', () => {
    expect(
      normaliseAddressColors({
        '  Zed@Example.COM ': '#a1b2c3',
        'amy@example.com': ' #00ff00 ',
        'short@example.com': '#abc',
        'no-at-sign': '#112233',
        'num@example.com': 5,
        'AMY@example.com': '#0000FF', // the later of two keys that meet wins
      }),
    ).toEqual({ 'amy@example.com': '#0000FF', 'zed@example.com': '#A1B2C3' });
    expect(Object.keys(normaliseAddressColors({ 'b@x': '#000000', 'a@x': '#000000', 'B@a': '#000000' }))).toEqual([
      'a@x',
      'b@a',
      'b@x',
    ]);
    for (const notObject of [null, [], 'x', 3]) expect(normaliseAddressColors(notObject)).toEqual({});
  });

  it.each([
    ['no row', null, {}],
    ['bad JSON', '{', {}],
    ['an array', '[1]', {}],
    ['bad keys and empty maps', '{"0":{"a@x":"#111111"},"x":{"a@x":"#111111"},"3":{"bad":"#111111"},"2":{"B@X":"#abcdef"}}', { 2: { 'b@x': '#ABCDEF' } }],
  ])('reads %s leniently', async (_name, stored, expected) => {
    if (stored !== null) await setSetting('address_colors', stored);
    expect(await getAddressColors()).toEqual(expected);
  });

  it('saves ascending ids, normalised, without empty maps', async () => {
    await saveAddressColors({ 10: { 'B@x.com': '#abcdef' }, 2: { 'a@x.com': '#123456' }, 3: {} });
    expect((await getSettings(['address_colors'])).address_colors).toBe(
      '{"2":{"a@x.com":"#123456"},"10":{"b@x.com":"#ABCDEF"}}',
    );
  });

  it('updates colours only when they change and announces once', async () => {
    const id = await insertAccount(passwordAccount({ color: '#5b8def' }));
    ctx.announced.length = 0;
    const stmts = ctx.since();
    await updateAccountColors(id, { color: '#5B8DEF', addressColors: {} }); // same colour, same (empty) map
    expect(stmts().filter((s) => s.kind === 'execute')).toEqual([]);
    expect(ctx.announced).toEqual([]);

    await updateAccountColors(id, { color: '#ff0000', addressColors: { 'X@Example.com': '#00ff00' } });
    expect((await getAccount(id))!.color).toBe('#ff0000'); // stored unchanged
    expect(await getAddressColors()).toEqual({ [id]: { 'x@example.com': '#00FF00' } });
    expect(ctx.announced).toEqual([['ann@example.com']]);

    await updateAccountColors(id, { addressColors: {} }, { fromSync: true });
    expect(await getAddressColors()).toEqual({});
    expect(ctx.announced).toHaveLength(1);
    await updateAccountColors(999, { color: '#000000' }); // no row: nothing
  });

  it('recolouring the own entry pins the old colour on uncoloured addresses', () => {
    const account = {
      email: 'Me@x.com',
      color: '#111111',
      addressColors: { 'kept@x.com': '#222222' },
      identities: [{ email: 'Alias@x.com' }, { email: 'me@x.com' }],
    };
    const accounts = [{ email: 'me@x.com' }, { email: 'other@x.com' }];
    const known = ['kept@x.com', 'new@x.com', 'OTHER@x.com', 'me@x.com'];
    expect(recolourEntries(account, accounts, known, [null], ' #aaaaaa ')).toEqual({
      color: '#AAAAAA',
      addressColors: { 'alias@x.com': '#111111', 'kept@x.com': '#222222', 'new@x.com': '#111111' },
    });
    // choosing an address sets only that address; the account colour stays
    expect(recolourEntries(account, accounts, known, ['New@x.com', 'me@x.com'], '#abcdef')).toEqual({
      color: '#111111',
      addressColors: { 'kept@x.com': '#222222', 'new@x.com': '#ABCDEF' },
    });
    // the own entry in its current colour pins nothing
    expect(recolourEntries(account, accounts, known, [null], '#111111').addressColors).toEqual({ 'kept@x.com': '#222222' });
  });
});

describe('send-as addresses', () => {
  it('normalises: trims, skips the account address, duplicates and non-addresses', () => {
    expect(
      normaliseIdentities('Me@x.com', [
        { email: ' a@x.com ', displayName: '  ', signatureHtml: ' <b>s</b> ' },
        { email: 'ME@x.com' },
        { email: 'A@X.com', displayName: 'dup' },
        { email: 'nope' },
        'junk',
        { email: 42 },
      ]),
    ).toEqual([{ email: 'a@x.com', displayName: null, signatureHtml: '<b>s</b>' }]);
    expect(normaliseIdentities('me@x.com', 'not a list')).toEqual([]);
  });

  it('replaces the list, rewriting the case of a kept address', async () => {
    const id = await insertAccount(
      passwordAccount({ identities: [{ email: 'one@x.com' }, { email: 'two@x.com', displayName: 'Two' }] }),
    );
    await replaceIdentities(id, 'ann@example.com', [{ email: 'TWO@x.com', displayName: 'Second' }, { email: 'three@x.com' }]);
    expect((await listIdentities(id)).map((r) => [r.email, r.display_name])).toEqual([
      ['TWO@x.com', 'Second'],
      ['three@x.com', null],
    ]);
  });

  it('adds only new addresses after the stored ones and announces when it added', async () => {
    const id = await insertAccount(passwordAccount({ identities: [{ email: 'one@x.com' }] }));
    const other = await insertAccount(passwordAccount({ email: 'bob@example.com', identities: [{ email: 'b@x.com' }] }));
    ctx.announced.length = 0;
    expect(await addIdentities(id, 'ann@example.com', [{ email: 'ONE@x.com' }, { email: 'new@x.com', displayName: 'N' }])).toBe(1);
    expect(await addIdentities(id, 'ann@example.com', [{ email: 'new@x.com' }])).toBe(0);
    expect(ctx.announced).toEqual([['ann@example.com']]);
    expect((await listAllIdentities()).map((r) => [r.account_id, r.email])).toEqual([
      [id, 'one@x.com'],
      [id, 'new@x.com'],
      [other, 'b@x.com'],
    ]);
  });

  it('saves signatures trimmed, matching the address without case, and announces', async () => {
    const id = await insertAccount(passwordAccount({ identities: [{ email: 'one@x.com' }] }));
    ctx.announced.length = 0;
    await saveIdentitySignature(id, 'ONE@X.COM', '  <p>sig</p> ');
    await saveAccountSignature(id, '   ');
    expect((await listIdentities(id))[0].signature_html).toBe('<p>sig</p>');
    expect((await getAccount(id))!.signature_html).toBeNull();
    expect(ctx.announced).toEqual([['ann@example.com'], ['ann@example.com']]);
  });
});

describe('change feed', () => {
  it('queues until a listener is set, then hands the queue over whole', () => {
    resetAccountChangeFeedForTests();
    announceAccountChanges(['a@x.com', '', null]);
    announceAccountChanges(['b@x.com'], { fromSync: true });
    announceAccountChanges(['c@x.com']);
    announceAccountChanges([]);
    const listener = vi.fn();
    setAccountChangeListener(listener);
    expect(listener.mock.calls).toEqual([[['a@x.com', 'c@x.com'], {}]]);
    announceAccountChanges(['d@x.com']);
    expect(listener.mock.calls[1]).toEqual([['d@x.com'], {}]);
  });
});

describe('getDatabase', () => {
  it('shares one open between concurrent callers and tries again after a failure', async () => {
    let opens = 0;
    const db = ctx.m.db;
    setDatabaseLoaderForTests(async () => {
      opens++;
      if (opens === 1) throw 'sqlite: unable to open';
      return db;
    });
    await expect(getDatabase()).rejects.toBe('sqlite: unable to open');
    const [a, b] = await Promise.all([getDatabase(), getDatabase()]);
    expect(a).toBe(db);
    expect(b).toBe(db);
    await getDatabase();
    expect(opens).toBe(2);
  });
});
