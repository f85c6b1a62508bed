import { describe, expect, it } from 'vitest';
import { emptyAddressViews, type Account, type AddressViews } from '../../../src/domain/addressViews';
import { sidebarChoices } from '../../../src/domain/setup';

const account = (over: Partial<Account> = {}): Account => ({
  id: 7,
  email: 'ann@shop.test',
  displayName: 'Ann',
  color: '#5B8DEF',
  signatureHtml: null,
  aliasHost: false,
  identities: [{ email: 'Sales@shop.test', displayName: 'Sales', signatureHtml: null }],
  addressColors: {},
  ...over,
});
const views = (over: Partial<AddressViews>): AddressViews => ({ ...emptyAddressViews(), ...over });

describe('the account form offers sidebar entries', () => {
  it.each<[string, Partial<Account>, Partial<AddressViews>, ReturnType<typeof sidebarChoices>]>([
    ['an identity, not split', {}, {}, { split: false, addresses: [{ address: 'sales@shop.test', shown: true, receivesOnly: false }] }],
    [
      'a hidden identity and a found address, split',
      {},
      { split: [7], hidden: { 7: ['sales@shop.test'] }, found: { 7: ['orders@shop.test'] } },
      {
        split: true,
        addresses: [
          { address: 'sales@shop.test', shown: false, receivesOnly: false },
          { address: 'orders@shop.test', shown: true, receivesOnly: true },
        ],
      },
    ],
    ['an alias host counts as split until grouped', { aliasHost: true }, { grouped: [7] }, { split: false, addresses: [{ address: 'sales@shop.test', shown: true, receivesOnly: false }] }],
    ['only the own address: no section', { identities: [{ email: 'ANN@shop.test', displayName: null, signatureHtml: null }] }, {}, null],
    ['an external send-as is never an entry', {}, { external: { 7: ['sales@shop.test'] } }, null],
  ])('%s', (_name, over, record, expected) => {
    expect(sidebarChoices(account(over), views(record))).toEqual(expected);
  });
});
