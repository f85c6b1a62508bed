// Per-address sidebar entries of one mailbox: the stored record (setting `address_views`), which
// addresses an account shows, their names, the filters of their views, discovery from the inbox,
// the carry-over when an account is removed and the exchange form of the cloud sync. Pure functions.
import type { SpecialUse } from './folderModel';

/** Gmail's and Microsoft's consumer and business IMAP hosts: their accounts show address entries by default. */
export const aliasHosts: readonly string[] = ['imap.gmail.com', 'outlook.office365.com', 'imap-mail.outlook.com'];

/** Domains of the large free mail services: their addresses are never discovered. */
export const publicMailDomains: readonly string[] = [
  'gmail.com',
  'googlemail.com',
  'outlook.com',
  'hotmail.com',
  'live.com',
  'msn.com',
  'yahoo.com',
  'icloud.com',
  'me.com',
  'mac.com',
  'aol.com',
  'proton.me',
  'protonmail.com',
  'gmx.de',
  'gmx.net',
  'web.de',
  'mail.com',
  'yandex.com',
];

export const maxFoundAddresses = 12;
export const discoveryMinimum = 2;
export const discoverySample = 1000;

export interface AccountIdentity {
  email: string;
  displayName: string | null;
  signatureHtml: string | null;
}

/** The page's record of one mail account. */
export interface Account {
  id: number;
  email: string;
  displayName: string;
  color: string;
  signatureHtml: string | null;
  aliasHost: boolean;
  identities: AccountIdentity[];
  addressColors: Record<string, string>;
}

/** Account id → addresses. */
export type AddressLists = Record<number, string[]>;

export interface AddressViews {
  grouped: number[];
  split: number[];
  found: AddressLists;
  hidden: AddressLists;
  external: AddressLists;
  imported: AddressLists;
  arrives: AddressLists;
  waiting: AddressLists;
  order: string[];
  orderAt?: number;
  names: Record<number, Record<string, string>>;
  /** Derived, never stored. */
  elsewhere?: AddressLists;
}

export interface SidebarEntry {
  accountId: number;
  address: string | null;
  email: string;
  displayName: string;
  color: string;
  canSend: boolean;
}

export interface ViewFilter {
  key: string;
  field: 'recipients' | 'sender';
  only: string | null;
  exclude: string[];
}

export interface AddressEntries {
  perAddress: boolean;
  hidden: string[];
  names: Record<string, string>;
  waiting?: string[];
}

/** The `to_addresses` and `cc_addresses` of a cached message. */
export interface RecipientRow {
  to_addresses: string | null;
  cc_addresses: string | null;
}

const LIST_FIELDS = ['found', 'hidden', 'external', 'imported', 'arrives', 'waiting'] as const;
export type AddressListField = (typeof LIST_FIELDS)[number];

export function emptyAddressViews(): AddressViews {
  return {
    grouped: [],
    split: [],
    found: {},
    hidden: {},
    external: {},
    imported: {},
    arrives: {},
    waiting: {},
    order: [],
    names: {},
  };
}

export function clean(address: string): string {
  return address.trim().toLowerCase();
}

export function codeUnitOrder(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

function unique<T>(items: Iterable<T>): T[] {
  return [...new Set(items)];
}

function sortedUnique(items: Iterable<string>): string[] {
  return unique(items).sort(codeUnitOrder);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function integerKey(key: string): number | null {
  const n = Number(key);
  return key.trim() !== '' && Number.isInteger(n) ? n : null;
}

function integers(value: unknown): number[] {
  return Array.isArray(value) ? value.filter((v): v is number => typeof v === 'number' && Number.isInteger(v)) : [];
}

function addressTexts(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value.filter((v): v is string => typeof v === 'string').map(clean).filter((v) => v !== '');
}

function addressListsOf(value: unknown): AddressLists {
  const out: AddressLists = {};
  if (!isObject(value)) return out;
  for (const [key, list] of Object.entries(value)) {
    const id = integerKey(key);
    if (id === null || !Array.isArray(list)) continue;
    out[id] = addressTexts(list);
  }
  return out;
}

/** Address → name; keys need an at sign, names must not be blank. */
export function nameMapOf(value: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (!isObject(value)) return out;
  for (const [key, name] of Object.entries(value)) {
    const address = clean(key);
    if (!address.includes('@') || typeof name !== 'string' || name.trim() === '') continue;
    out[address] = name.trim();
  }
  return out;
}

/** Lenient: each field is read on its own and a field of the wrong form reads as empty. */
export function parseAddressViews(text: string | null | undefined): AddressViews {
  const record = emptyAddressViews();
  if (!text) return record;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return record;
  }
  if (!isObject(parsed)) return record;
  record.grouped = integers(parsed.grouped);
  record.split = integers(parsed.split);
  for (const field of LIST_FIELDS) record[field] = addressListsOf(parsed[field]);
  record.order = Array.isArray(parsed.order) ? parsed.order.filter((k): k is string => typeof k === 'string') : [];
  if (record.order.length > 0) {
    const at = parsed.orderAt;
    record.orderAt = typeof at === 'number' && at > 0 ? at : 1;
  }
  if (isObject(parsed.names)) {
    for (const [key, value] of Object.entries(parsed.names)) {
      const id = integerKey(key);
      if (id === null) continue;
      const map = nameMapOf(value);
      if (Object.keys(map).length > 0) record.names[id] = map;
    }
  }
  return record;
}

/** The stored JSON text: everything but the derived `elsewhere`. */
export function serializeAddressViews(record: AddressViews): string {
  const { elsewhere: _derived, ...stored } = record;
  return JSON.stringify(stored);
}

function listOf(lists: AddressLists | undefined, id: number): string[] {
  return lists?.[id] ?? [];
}

/** Identities of an account that are another account's own address and were not seen arriving here. */
export function withElsewhere(record: AddressViews, accounts: readonly Account[]): AddressViews {
  const owner = new Map<string, number>();
  for (const account of accounts) owner.set(clean(account.email), account.id);
  const elsewhere: AddressLists = {};
  for (const account of accounts) {
    const seen = new Set([...listOf(record.found, account.id), ...listOf(record.arrives, account.id)]);
    const list = unique(
      account.identities
        .map((i) => clean(i.email))
        .filter((a) => {
          const other = owner.get(a);
          return other !== undefined && other !== account.id && !seen.has(a);
        }),
    );
    if (list.length > 0) elsewhere[account.id] = list;
  }
  return { ...record, elsewhere };
}

export function perAddressEnabled(account: Account, record: AddressViews): boolean {
  if (record.grouped.includes(account.id)) return false;
  return account.aliasHost || record.split.includes(account.id);
}

/** Only the characters 0x21-0x7E, without '"' and '\'. */
export function isPlainAddress(text: string): boolean {
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x21 || c > 0x7e || c === 0x22 || c === 0x5c) return false;
  }
  return true;
}

export function entryAddresses(account: Account, record: AddressViews): string[] {
  const own = clean(account.email);
  const excluded = new Set([
    ...listOf(record.hidden, account.id),
    ...listOf(record.elsewhere, account.id),
    ...listOf(record.external, account.id),
  ]);
  const candidates = [
    ...account.identities.map((i) => i.email),
    ...[...listOf(record.found, account.id)].sort(codeUnitOrder),
  ];
  const out: string[] = [];
  for (const raw of candidates) {
    const address = clean(raw);
    if (!address.includes('@') || !isPlainAddress(address) || address === own) continue;
    if (excluded.has(address) || out.includes(address)) continue;
    out.push(address);
  }
  return out;
}

export function hasAddressEntries(account: Account, record: AddressViews): boolean {
  return perAddressEnabled(account, record) && entryAddresses(account, record).length > 0;
}

export function slotKey(entry: { accountId: number; address: string | null }): string {
  return entry.address === null ? String(entry.accountId) : `${entry.accountId}:${entry.address}`;
}

export function ownEntry(account: Account): SidebarEntry {
  return {
    accountId: account.id,
    address: null,
    email: account.email,
    displayName: account.displayName,
    color: account.color,
    canSend: true,
  };
}

export function sidebarEntriesOf(account: Account, record: AddressViews, accounts: readonly Account[]): SidebarEntry[] {
  const entries = [ownEntry(account)];
  if (!hasAddressEntries(account, record)) return entries;
  for (const address of entryAddresses(account, record)) {
    const identity = account.identities.find((i) => i.email.toLowerCase() === address);
    const other = accounts.find((a) => a.id !== account.id && clean(a.email) === address);
    entries.push({
      accountId: account.id,
      address,
      email: identity?.email ?? address,
      displayName: other?.displayName ?? record.names[account.id]?.[address] ?? identity?.displayName ?? address,
      color: account.addressColors[address] ?? other?.color ?? account.color,
      canSend: identity !== undefined,
    });
  }
  return entries;
}

/** Accounts whose own address now shows as an entry of another account. */
export function olderAccounts(accounts: readonly Account[], record: AddressViews): Set<number> {
  const shownBy = new Map<string, number>();
  const withEntries = new Set<number>();
  for (const account of accounts) {
    if (!hasAddressEntries(account, record)) continue;
    withEntries.add(account.id);
    for (const address of entryAddresses(account, record)) shownBy.set(address, account.id);
  }
  const older = new Set<number>();
  for (const account of accounts) {
    const by = shownBy.get(clean(account.email));
    if (by !== undefined && by !== account.id && !withEntries.has(account.id)) older.add(account.id);
  }
  return older;
}

export function domainOf(address: string): string {
  const at = address.lastIndexOf('@');
  return clean(at < 0 ? address : address.slice(at + 1));
}

export function entryDomain(entry: SidebarEntry): string {
  return domainOf(entry.address ?? entry.email);
}

export function entriesInDomain(accounts: readonly Account[], record: AddressViews, domain: string): SidebarEntry[] {
  return accounts.flatMap((a) => sidebarEntriesOf(a, record, accounts)).filter((e) => entryDomain(e) === domain);
}

/** "Name <a@b>" → "a@b"; trimmed, lower-cased. */
export function addressOf(mailbox: string): string {
  let text = mailbox.trim();
  const open = text.lastIndexOf('<');
  const close = text.lastIndexOf('>');
  if (open >= 0 && close > open) text = text.slice(open + 1, close);
  return clean(text);
}

/** Splits a stored address list at every comma outside angle brackets. */
export function splitAddressList(text: string | null | undefined): string[] {
  if (!text) return [];
  const parts: string[] = [];
  let end = text.length;
  // Walking backwards, the bracket seen last is the one that follows the comma.
  let next: '<' | '>' | null = null;
  for (let i = text.length - 1; i >= 0; i--) {
    const c = text[i];
    if (c === '<' || c === '>') next = c;
    else if (c === ',' && next !== '>') {
      parts.push(text.slice(i + 1, end));
      end = i;
    }
  }
  parts.push(text.slice(0, end));
  return parts.reverse().map((p) => p.trim()).filter((p) => p !== '');
}

function addressesOfList(list: string | readonly string[] | null | undefined): string[] {
  const items = typeof list === 'string' || list == null ? splitAddressList(list) : list.flatMap(splitAddressList);
  return items.map(addressOf);
}

export function viewFilterFor(
  account: Account,
  record: AddressViews,
  folder: { specialUse?: SpecialUse },
  address: string | null,
): ViewFilter | null {
  if (folder.specialUse !== 'inbox' && folder.specialUse !== 'sent') return null;
  if (!hasAddressEntries(account, record)) return null;
  const field = folder.specialUse === 'inbox' ? 'recipients' : 'sender';
  const addresses = entryAddresses(account, record);
  if (address !== null && addresses.includes(address)) {
    return { key: `${field}:${address}`, field, only: address, exclude: [] };
  }
  return { key: `${field}:rest:${addresses.join(',')}`, field, only: null, exclude: addresses };
}

export interface MessageAddresses {
  from?: string | null;
  to?: string | readonly string[] | null;
  cc?: string | readonly string[] | null;
}

export function matchesViewFilter(filter: ViewFilter, message: MessageAddresses): boolean {
  const addresses =
    filter.field === 'recipients'
      ? [...addressesOfList(message.to), ...addressesOfList(message.cc)]
      : message.from
        ? [addressOf(message.from)]
        : [];
  if (filter.only !== null) return addresses.includes(filter.only);
  return !addresses.some((a) => filter.exclude.includes(a));
}

function rowAddresses(row: RecipientRow): string[] {
  return [...splitAddressList(row.to_addresses), ...splitAddressList(row.cc_addresses)]
    .map(addressOf)
    .filter((a) => a.includes('@'));
}

/** "a+tag@x" → "a@x". */
function untagged(address: string): string {
  const at = address.lastIndexOf('@');
  const plus = address.indexOf('+');
  return plus >= 0 && plus < at ? address.slice(0, plus) + address.slice(at) : address;
}

/** Addresses on the account's own non-public domains that received mail naming no known address. */
export function discoverAliasAddresses(
  rows: readonly RecipientRow[],
  own: readonly string[],
  minimum = discoveryMinimum,
  hidden: readonly string[] = [],
): string[] {
  const ownSet = new Set(own.map(clean));
  const publicDomains = new Set(publicMailDomains);
  const ownDomains = new Set(
    [...ownSet].map(domainOf).filter((d) => d !== '' && !publicDomains.has(d)),
  );
  const hiddenSet = new Set(hidden.map(clean));
  const counts = new Map<string, number>();
  for (const row of rows) {
    const addresses = rowAddresses(row);
    if (addresses.some((a) => ownSet.has(a) || ownSet.has(untagged(a)))) continue;
    for (const address of unique(addresses)) {
      if (ownDomains.has(domainOf(address))) counts.set(address, (counts.get(address) ?? 0) + 1);
    }
  }
  return [...counts]
    .filter(([address, n]) => n >= minimum && !hiddenSet.has(address))
    .sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0]))
    .slice(0, maxFoundAddresses)
    .map(([address]) => address)
    .sort(codeUnitOrder);
}

export function arrivingIdentityAddresses(
  rows: readonly RecipientRow[],
  identities: readonly string[],
  accountEmail: string,
): string[] {
  const own = clean(accountEmail);
  const ids = new Set(identities.map(clean));
  const out: string[] = [];
  for (const row of rows) {
    const addresses = rowAddresses(row);
    if (addresses.includes(own)) continue;
    out.push(...addresses.filter((a) => ids.has(a)));
  }
  return sortedUnique(out);
}

/** The found list after a discovery: hidden ones kept, then the first twelve of the others. */
export function nextFoundList(found: readonly string[], discovered: readonly string[], hidden: readonly string[]): string[] {
  const all = unique([...found, ...discovered.filter((a) => !found.includes(a))]);
  const hiddenSet = new Set(hidden);
  return [...all.filter((a) => hiddenSet.has(a)), ...all.filter((a) => !hiddenSet.has(a)).slice(0, maxFoundAddresses)];
}

export function mergeSorted(a: readonly string[], b: readonly string[]): string[] {
  return sortedUnique([...a, ...b]);
}

export function sameList(a: readonly string[] | undefined, b: readonly string[] | undefined): boolean {
  const x = a ?? [];
  const y = b ?? [];
  return x.length === y.length && x.every((v, i) => v === y[i]);
}

function removedAccounts(previous: readonly Account[], current: readonly Account[]): Account[] {
  const ids = new Set(current.map((a) => a.id));
  return previous.filter((a) => !ids.has(a.id));
}

function asBefore(account: Account, previous: readonly Account[]): Account {
  return previous.find((a) => a.id === account.id) ?? account;
}

function withList(lists: AddressLists, id: number, list: string[]): AddressLists {
  const next = { ...lists };
  if (list.length > 0) next[id] = list;
  else delete next[id];
  return next;
}

export interface RecordChange {
  record: AddressViews;
  /** Accounts whose part changed in a way the sync must hear of. */
  changed: number[];
}

/** Addresses that were another account's own: hidden until mail for them arrives here. */
export function hideAddressesOfRemovedAccounts(
  record: AddressViews,
  previous: readonly Account[],
  current: readonly Account[],
): RecordChange | null {
  const removed = new Set(removedAccounts(previous, current).map((a) => clean(a.email)));
  if (removed.size === 0) return null;
  let next = record;
  const changed: number[] = [];
  for (const account of current) {
    const seen = new Set([...listOf(record.found, account.id), ...listOf(record.arrives, account.id)]);
    const hidden = listOf(next.hidden, account.id);
    const add = unique(
      account.identities.map((i) => clean(i.email)).filter((a) => removed.has(a) && !seen.has(a) && !hidden.includes(a)),
    );
    if (add.length === 0) continue;
    const waiting = listOf(next.waiting, account.id);
    next = {
      ...next,
      hidden: withList(next.hidden, account.id, [...hidden, ...add]),
      waiting: withList(next.waiting, account.id, unique([...waiting, ...add])),
    };
    changed.push(account.id);
  }
  return changed.length > 0 ? { record: next, changed } : null;
}

/** Each once: the account's entry addresses, then its found, arrives and hidden lists. */
export function colouredAddresses(account: Account, record: AddressViews, accounts: readonly Account[]): string[] {
  return unique([
    ...sidebarEntriesOf(account, record, accounts)
      .map((e) => e.address)
      .filter((a): a is string => a !== null),
    ...listOf(record.found, account.id),
    ...listOf(record.arrives, account.id),
    ...listOf(record.hidden, account.id),
  ]);
}

/** The addresses of an account that a removed account's name or colour may carry over to. */
export function carryOverAddresses(account: Account, record: AddressViews, accounts: readonly Account[]): Set<string> {
  return new Set([...colouredAddresses(account, record, accounts), ...account.identities.map((i) => clean(i.email))]);
}

export function keepNamesOfRemovedAccounts(
  previous: readonly Account[],
  current: readonly Account[],
  record: AddressViews,
): RecordChange | null {
  const removed = removedAccounts(previous, current);
  if (removed.length === 0) return null;
  let names = record.names;
  const changed: number[] = [];
  for (const now of current) {
    const account = asBefore(now, previous);
    const addresses = carryOverAddresses(account, record, previous);
    for (const gone of removed) {
      const address = clean(gone.email);
      const name = gone.displayName.trim();
      if (!addresses.has(address) || name === '' || names[account.id]?.[address] !== undefined) continue;
      const identity = account.identities.find((i) => clean(i.email) === address);
      if (identity && (identity.displayName ?? '').trim() === name) continue;
      names = { ...names, [account.id]: { ...(names[account.id] ?? {}), [address]: name } };
      if (!changed.includes(account.id)) changed.push(account.id);
    }
  }
  return changed.length > 0 ? { record: { ...record, names }, changed } : null;
}

export function addressEntriesOf(account: Account, record: AddressViews): AddressEntries {
  const hidden = listOf(record.hidden, account.id);
  const waiting = sortedUnique(listOf(record.waiting, account.id).filter((a) => hidden.includes(a)));
  return {
    perAddress: perAddressEnabled(account, record),
    hidden: sortedUnique(hidden.filter((a) => !waiting.includes(a))),
    names: { ...(record.names[account.id] ?? {}) },
    waiting,
  };
}

function cleanAddressList(value: unknown): string[] {
  return sortedUnique(addressTexts(value).filter((a) => a.includes('@')));
}

export function readAddressEntries(value: unknown): AddressEntries | null {
  if (!isObject(value) || typeof value.perAddress !== 'boolean') return null;
  const entries: AddressEntries = {
    perAddress: value.perAddress,
    hidden: cleanAddressList(value.hidden),
    names: nameMapOf(value.names),
  };
  if (Array.isArray(value.waiting)) entries.waiting = cleanAddressList(value.waiting);
  return entries;
}

function comparable(entries: AddressEntries): string {
  const names: Record<string, string> = {};
  for (const key of Object.keys(entries.names).sort((a, b) => a.localeCompare(b))) names[key] = entries.names[key];
  return JSON.stringify({ perAddress: entries.perAddress, hidden: [...entries.hidden].sort(codeUnitOrder), names });
}

export function sameAddressEntries(a: AddressEntries, b: AddressEntries): boolean {
  return comparable(a) === comparable(b);
}

export function applyAddressEntries(record: AddressViews, account: Account, entries: AddressEntries): AddressViews {
  const id = account.id;
  const grouped = record.grouped.filter((x) => x !== id);
  const split = record.split.filter((x) => x !== id);
  if (entries.perAddress !== account.aliasHost) (entries.perAddress ? split : grouped).push(id);
  const localHidden = listOf(record.hidden, id);
  const keptWaiting = listOf(record.waiting, id).filter((a) => localHidden.includes(a));
  const names = { ...record.names };
  if (Object.keys(entries.names).length > 0) names[id] = { ...entries.names };
  else delete names[id];
  return {
    ...record,
    grouped,
    split,
    hidden: withList(record.hidden, id, unique([...entries.hidden, ...keptWaiting])),
    names,
  };
}

/** Replaces some address lists of one account (empty lists are dropped). */
export function withAccountLists(
  record: AddressViews,
  id: number,
  lists: Partial<Record<AddressListField, string[]>>,
): AddressViews {
  let next = record;
  for (const field of LIST_FIELDS) {
    const list = lists[field];
    if (list !== undefined) next = { ...next, [field]: withList(next[field], id, list) };
  }
  return next;
}

export function accountList(record: AddressViews, field: AddressListField, id: number): string[] {
  return listOf(record[field], id);
}

function foldName(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9]/g, '');
}

/** A folder a server filter made for one of the addresses: "sales", "shop/sales", "shopbiz/Sales". */
export function isAddressFolder(
  folder: { path: string; delimiter: string | null; specialUse?: SpecialUse },
  addresses: readonly string[],
): boolean {
  if (folder.specialUse !== undefined) return false;
  const parts = folder.path.split(folder.delimiter || '/').filter((p) => p !== '');
  if (parts.length === 0) return false;
  const leaf = foldName(parts[parts.length - 1]);
  const parent = parts.length > 1 ? foldName(parts[parts.length - 2]) : null;
  return addresses.some((address) => {
    const at = address.indexOf('@');
    if (at < 1) return false;
    if (foldName(address.slice(0, at)) !== leaf) return false;
    if (parent === null) return true;
    const domain = address.slice(at + 1);
    const dot = domain.lastIndexOf('.');
    const withoutTld = dot >= 0 ? domain.slice(0, dot) : domain;
    return parent === foldName(withoutTld) || parent === foldName(domain);
  });
}
