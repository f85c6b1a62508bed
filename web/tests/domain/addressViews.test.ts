import { describe, expect, it } from 'vitest';
import {
  addressOf,
  applyAddressEntries,
  discoverAliasAddresses,
  emptyAddressViews,
  entryAddresses,
  hasAddressEntries,
  hideAddressesOfRemovedAccounts,
  isAddressFolder,
  keepNamesOfRemovedAccounts,
  matchesViewFilter,
  nextFoundList,
  olderAccounts,
  parseAddressViews,
  readAddressEntries,
  sidebarEntriesOf,
  splitAddressList,
  viewFilterFor,
  withElsewhere,
  type Account,
  type AddressViews,
} from '../../src/domain/addressViews';
import { account } from './accountFixture';


const ids = (...emails: string[]) => emails.map((email) => ({ email, displayName: null, signatureHtml: null }));

function record(over: Partial<AddressViews> = {}): AddressViews {
  return { ...emptyAddressViews(), ...over };
}

describe('parseAddressViews', () => {
  it.each([['[1,2]'], ['null'], ['not json'], [''], [null], ['"text"']])('%j reads as the empty record', (text) => {
    expect(parseAddressViews(text)).toEqual(emptyAddressViews());
  });

  it('reads each field on its own and cleans addresses', () => {
    const parsed = parseAddressViews(
      JSON.stringify({
        grouped: [1, 'x', 2.5, 3],
        split: 'nope',
        found: { '1': [' Sales@Shop.BIZ ', 4, ''], x: ['a@b.c'], '2': 'nope' },
        order: ['1', 2, '1:a@b.c'],
        orderAt: -5,
        names: { '1': { ' A@B.C ': ' Ann ', 'no-at': 'x', 'b@b.c': '  ' }, '2': { 'c@d.e': 5 }, '3': [] },
      }),
    );
    expect(parsed.grouped).toEqual([1, 3]);
    expect(parsed.split).toEqual([]);
    expect(parsed.found).toEqual({ 1: ['sales@shop.biz'] });
    expect(parsed.order).toEqual(['1', '1:a@b.c']);
    expect(parsed.orderAt).toBe(1);
    expect(parsed.names).toEqual({ 1: { 'a@b.c': 'Ann' } });
  });

  it('has no orderAt without an order', () => {
    expect(parseAddressViews('{"order":[],"orderAt":77}').orderAt).toBeUndefined();
  });
});

describe('entries of an account', () => {
  const gmail = account(1, 'me@gmail.com', { aliasHost: true, identities: ids('Work@Shop.biz', 'home@shop.biz') });

  it('an alias-host account shows its identities until it is grouped', () => {
    expect(sidebarEntriesOf(gmail, record(), [gmail]).map((e) => e.address)).toEqual([
      null,
      'work@shop.biz',
      'home@shop.biz',
    ]);
    const grouped = record({ grouped: [1] });
    expect(sidebarEntriesOf(gmail, grouped, [gmail]).map((e) => e.address)).toEqual([null]);
    expect(viewFilterFor(gmail, grouped, { specialUse: 'inbox' }, null)).toBeNull();
  });

  it('another host needs the account split', () => {
    const other = { ...gmail, aliasHost: false };
    expect(hasAddressEntries(other, record())).toBe(false);
    expect(hasAddressEntries(other, record({ split: [1] }))).toBe(true);
  });

  it('leaves out the own address, hidden, external, unplain and elsewhere ones; found ones follow sorted', () => {
    const acc = account(1, 'me@shop.biz', {
      identities: ids('ME@shop.biz', 'x y@shop.biz', 'a"b@shop.biz', 'hid@shop.biz', 'ext@shop.biz', 'bob@shop.biz', 'id@shop.biz'),
    });
    const bob = account(2, 'bob@shop.biz');
    const rec = withElsewhere(
      record({ split: [1], hidden: { 1: ['hid@shop.biz'] }, external: { 1: ['ext@shop.biz'] }, found: { 1: ['z@shop.biz', 'c@shop.biz', 'id@shop.biz'] } }),
      [acc, bob],
    );
    expect(entryAddresses(acc, rec)).toEqual(['id@shop.biz', 'c@shop.biz', 'z@shop.biz']);
    // seen arriving, the other account's address is an entry again
    const arrived = withElsewhere({ ...rec, arrives: { 1: ['bob@shop.biz'] } }, [acc, bob]);
    expect(entryAddresses(acc, arrived)).toContain('bob@shop.biz');
  });

  it('names and colours an entry by the other account, a kept name, then the identity', () => {
    const acc = account(1, 'me@shop.biz', {
      identities: [
        { email: 'Bob@Shop.biz', displayName: 'Bobby', signatureHtml: null },
        { email: 'kept@shop.biz', displayName: 'Identity', signatureHtml: null },
        { email: 'plain@shop.biz', displayName: null, signatureHtml: null },
      ],
      addressColors: { 'kept@shop.biz': '#112233' },
      color: '#445566',
    });
    const bob = account(2, 'bob@shop.biz', { displayName: 'Bob Other', color: '#778899' });
    const rec = record({ split: [1], arrives: { 1: ['bob@shop.biz'] }, names: { 1: { 'kept@shop.biz': 'Kept' } } });
    const entries = sidebarEntriesOf(acc, withElsewhere(rec, [acc, bob]), [acc, bob]).slice(1);
    expect(entries.map((e) => [e.email, e.displayName, e.color, e.canSend])).toEqual([
      ['Bob@Shop.biz', 'Bob Other', '#778899', true],
      ['kept@shop.biz', 'Kept', '#112233', true],
      ['plain@shop.biz', 'plain@shop.biz', '#445566', true],
    ]);
  });

  it('an account whose address another account shows is older', () => {
    const main = account(1, 'me@gmail.com', { aliasHost: true, identities: ids('old@shop.biz') });
    const old = account(2, 'old@shop.biz');
    const rec = withElsewhere(record({ arrives: { 1: ['old@shop.biz'] } }), [main, old]);
    expect([...olderAccounts([main, old], rec)]).toEqual([2]);
  });
});

describe('addresses in text', () => {
  it.each([
    ['Ann <Ann@Example.com>', 'ann@example.com'],
    ['  bob@x.org ', 'bob@x.org'],
    ['odd > <c@d.e', 'odd > <c@d.e'],
    ['"A <b>" <real@x.y>', 'real@x.y'],
  ])('addressOf(%j) is %j', (text, address) => {
    expect(addressOf(text)).toBe(address);
  });

  it('splits only at commas outside angle brackets', () => {
    expect(splitAddressList('"Doe, Jane" <j@x.y>, k@x.y, <odd,@x.y>')).toEqual(['"Doe', 'Jane" <j@x.y>', 'k@x.y', '<odd,@x.y>']);
    expect(splitAddressList('Jane <j@x.y>, Bob <b@x.y>')).toEqual(['Jane <j@x.y>', 'Bob <b@x.y>']);
  });
});

describe('view filters', () => {
  const acc = account(1, 'me@shop.biz', { identities: ids('a@shop.biz', 'b@shop.biz') });
  const rec = record({ split: [1] });

  it('keys a per-address view and the rest', () => {
    expect(viewFilterFor(acc, rec, { specialUse: 'sent' }, 'a@shop.biz')).toEqual({
      key: 'sender:a@shop.biz',
      field: 'sender',
      only: 'a@shop.biz',
      exclude: [],
    });
    expect(viewFilterFor(acc, rec, { specialUse: 'inbox' }, 'gone@shop.biz')?.key).toBe('recipients:rest:a@shop.biz,b@shop.biz');
    expect(viewFilterFor(acc, rec, { specialUse: 'drafts' }, 'a@shop.biz')).toBeNull();
  });

  it.each([
    [{ to: 'A <a@shop.biz>' }, true, false],
    [{ to: 'x@y.z', cc: ['B@shop.biz'] }, false, false],
    [{ to: 'x@y.z' }, false, true],
    [{ to: null, cc: null }, false, true],
    [{ to: 'undisclosed-recipients:;' }, false, true],
  ])('%j: in a %s, in the rest %s', (message, inA, inRest) => {
    const only = viewFilterFor(acc, rec, { specialUse: 'inbox' }, 'a@shop.biz')!;
    const rest = viewFilterFor(acc, rec, { specialUse: 'inbox' }, null)!;
    expect([matchesViewFilter(only, message), matchesViewFilter(rest, message)]).toEqual([inA, inRest]);
  });
});

describe('discovery', () => {
  const row = (to: string, cc: string | null = null) => ({ to_addresses: to, cc_addresses: cc });
  const own = ['me@shop.biz', 'me@gmail.com'];

  it('needs two messages on an own non-public domain naming no known address', () => {
    const rows = [
      row('sales@shop.biz'),
      row('Sales <sales@shop.biz>, other@elsewhere.org'),
      row('once@shop.biz'),
      row('friend@gmail.com'),
      row('friend@gmail.com'),
      row('me+news@shop.biz, tagged@shop.biz'),
      row('tagged@shop.biz', 'ME@shop.biz'),
    ];
    expect(discoverAliasAddresses(rows, own)).toEqual(['sales@shop.biz']);
  });

  it('keeps the twelve most frequent, ties by address, and leaves hidden ones out', () => {
    const rows: ReturnType<typeof row>[] = [];
    for (let i = 0; i < 15; i++) {
      const address = `a${String(i).padStart(2, '0')}@shop.biz`;
      for (let n = 0; n < (i < 3 ? 2 : 3); n++) rows.push(row(address));
    }
    const found = discoverAliasAddresses(rows, own, 2, ['A05@shop.biz']);
    expect(found).toHaveLength(12);
    expect(found).not.toContain('a05@shop.biz');
    // eleven with three messages, then the first of the ties with two
    expect(found).toContain('a00@shop.biz');
    expect(found).not.toContain('a01@shop.biz');
  });

  it('keeps hidden found addresses beyond the twelve', () => {
    const old = ['h1@x.y', 'h2@x.y'];
    const discovered = Array.from({ length: 14 }, (_, i) => `n${String(i).padStart(2, '0')}@x.y`);
    const next = nextFoundList(old, discovered, ['h1@x.y', 'h2@x.y']);
    expect(next.slice(0, 2)).toEqual(['h1@x.y', 'h2@x.y']);
    expect(next).toHaveLength(14);
  });
});

describe('removed accounts', () => {
  const main = account(1, 'me@gmail.com', {
    aliasHost: true,
    identities: [{ email: 'old@shop.biz', displayName: null, signatureHtml: null }],
  });
  const old = account(2, 'old@shop.biz', { displayName: 'Old Shop' });

  it('hides the address and keeps it waiting, and keeps the removed account name', () => {
    const rec = withElsewhere(record(), [main, old]);
    const hidden = hideAddressesOfRemovedAccounts(rec, [main, old], [main])!;
    expect(hidden.record.hidden).toEqual({ 1: ['old@shop.biz'] });
    expect(hidden.record.waiting).toEqual({ 1: ['old@shop.biz'] });
    const named = keepNamesOfRemovedAccounts([main, old], [main], hidden.record)!;
    expect(named.record.names).toEqual({ 1: { 'old@shop.biz': 'Old Shop' } });
    expect(named.changed).toEqual([1]);
    expect(hideAddressesOfRemovedAccounts(rec, [main], [main])).toBeNull();
  });
});

describe('sync exchange', () => {
  const acc = account(1, 'me@gmail.com', { aliasHost: true });

  it.each([[null], [[]], [{ perAddress: 'yes' }]])('%j is not an exchange', (value) => {
    expect(readAddressEntries(value)).toBeNull();
  });

  it('moves the account between grouped and split only against its host default', () => {
    const rec = record({ hidden: { 1: ['w@x.y'] }, waiting: { 1: ['w@x.y'] } });
    const off = applyAddressEntries(rec, acc, { perAddress: false, hidden: ['h@x.y'], names: {} });
    expect([off.grouped, off.split]).toEqual([[1], []]);
    expect(off.hidden[1]).toEqual(['h@x.y', 'w@x.y']);
    const on = applyAddressEntries(off, acc, { perAddress: true, hidden: [], names: { 'a@x.y': 'A' } });
    expect([on.grouped, on.split, on.names]).toEqual([[], [], { 1: { 'a@x.y': 'A' } }]);
  });
});

describe('isAddressFolder', () => {
  const addresses = ['sales@shop.biz'];
  it.each([
    ['Sales', '/', true],
    ['shop/sales', '/', true],
    ['shopbiz.Sales', '.', true],
    ['Other/Sales', '/', false],
    ['Salesforce', '/', false],
  ])('%s (delimiter %s): %s', (path, delimiter, expected) => {
    expect(isAddressFolder({ path, delimiter }, addresses)).toBe(expected);
  });

  it('never a special folder', () => {
    expect(isAddressFolder({ path: 'Sales', delimiter: '/', specialUse: 'archive' }, addresses)).toBe(false);
  });
});
