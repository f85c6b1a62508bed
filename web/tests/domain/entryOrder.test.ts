import { describe, expect, it } from 'vitest';
import { emptyAddressViews, type Account, type AddressViews } from '../../src/domain/addressViews';
import {
  applyEntryOrder,
  followAccountsInOrder,
  keepColoursOfRemovedAccounts,
  mergeOrder,
  orderToSlots,
  orderedSidebarEntries,
  placeAccounts,
  slotsToOrder,
} from '../../src/domain/entryOrder';
import { account } from './accountFixture';


const record = (over: Partial<AddressViews> = {}): AddressViews => ({ ...emptyAddressViews(), ...over });
const keysOf = (entries: { accountId: number; address: string | null }[]) =>
  entries.map((e) => (e.address === null ? String(e.accountId) : `${e.accountId}:${e.address}`));

describe('followAccountsInOrder', () => {
  it.each([
    [['2', '1', '1:a'], [1, 2], ['1', '1:a', '2']],
    [['1', '2:x', '2', '3'], [3, 2, 1], ['3', '2:x', '2', '1']],
    [['2', '2:a', '9', '1'], [1, 2], ['1', '2', '2:a', '9']],
    [[], [1], []],
  ])('%j over accounts %j gives %j', (keys, ids, expected) => {
    expect(followAccountsInOrder(keys, ids)).toEqual(expected);
  });
});

describe('orderedSidebarEntries', () => {
  const one = account(1, 'a@shop.biz', { identities: [{ email: 'x@shop.biz', displayName: null, signatureHtml: null }] });
  const two = account(2, 'b@else.org');

  it('shows stored keys 2, 1, 1:x as 1, 1:x, 2 for accounts in order 1, 2', () => {
    const rec = record({ split: [1], order: ['2', '1', '1:x@shop.biz'], orderAt: 5 });
    expect(keysOf(orderedSidebarEntries([one, two], rec))).toEqual(['1', '1:x@shop.biz', '2']);
  });

  it('keeps a lone address key where it was dragged', () => {
    const rec = record({ split: [1], order: ['1', '2', '1:x@shop.biz'], orderAt: 5 });
    expect(keysOf(orderedSidebarEntries([one, two], rec))).toEqual(['1', '2', '1:x@shop.biz']);
  });

  it('places a new entry right after its predecessor', () => {
    const entries = [
      { accountId: 1, address: null },
      { accountId: 1, address: 'new@x.y' },
      { accountId: 2, address: null },
    ];
    expect(keysOf(applyEntryOrder(entries, ['2', '1']))).toEqual(['2', '1', '1:new@x.y']);
  });
});

describe('mergeOrder', () => {
  it('keeps every key of the first list and the others near their old neighbours', () => {
    expect(mergeOrder(['b', 'a'], ['x', 'a', 'y', 'b', 'z'])).toEqual(['x', 'b', 'z', 'a', 'y']);
  });
});

describe('slots', () => {
  const accounts = [account(1, 'Ann@X.org'), account(2, 'ann@x.org'), account(3, 'bob@y.org')];

  it('turns keys into slots and back, dropping missing accounts', () => {
    const slots = orderToSlots(['3', '9', '1:Sales@X.org ', '1'], accounts);
    expect(slots).toEqual([{ account: 'bob@y.org' }, { account: 'ann@x.org', address: 'sales@x.org' }, { account: 'ann@x.org' }]);
    expect(slotsToOrder(slots, accounts)).toEqual(['3', '1:sales@x.org', '1']);
  });

  it.each([[null], ['x'], [[{ account: 5 }, 'x', { account: 'none@z' }]]])('%j gives no keys', (value) => {
    expect(slotsToOrder(value, accounts)).toEqual([]);
  });
});

describe('placeAccounts', () => {
  const list = [1, 2, 3, 4].map((id) => ({ id }));
  it('moves the named accounts among their own places', () => {
    expect(placeAccounts(list, ['3', '3:a', '1'])?.map((a) => a.id)).toEqual([3, 2, 1, 4]);
    expect(placeAccounts(list, ['1', '2'])).toBeNull();
  });
});

describe('keepColoursOfRemovedAccounts', () => {
  it("gives a removed account's colour to the address it now shows as, unless coloured already", () => {
    const main = account(1, 'me@gmail.com', {
      aliasHost: true,
      identities: [
        { email: 'old@shop.biz', displayName: null, signatureHtml: null },
        { email: 'own@shop.biz', displayName: null, signatureHtml: null },
      ],
      addressColors: { 'own@shop.biz': '#000000' },
    });
    const old = account(2, 'old@shop.biz', { color: '#C94A3B' });
    const own = account(3, 'own@shop.biz', { color: '#00FF00' });
    expect(keepColoursOfRemovedAccounts([main, old, own], [main], record())).toEqual({
      1: { 'own@shop.biz': '#000000', 'old@shop.biz': '#C94A3B' },
    });
  });
});
