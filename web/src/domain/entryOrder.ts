// The order of the sidebar's entries (stored slot keys over the accounts' own order), its sync
// form, and the colours a removed account leaves to the addresses it now shows as. Pure functions.
import {
  carryOverAddresses,
  clean,
  olderAccounts,
  sidebarEntriesOf,
  slotKey,
  type Account,
  type AddressViews,
  type SidebarEntry,
} from './addressViews';

export { colouredAddresses } from './addressViews';

/** The sync form of one slot: the account's e-mail and, for an address entry, the address. */
export interface SidebarSlot {
  account: string;
  address?: string;
}

/** The account part of a slot key: the text before the first ":". */
export function keyAccount(key: string): string {
  const colon = key.indexOf(':');
  return colon < 0 ? key : key.slice(0, colon);
}

function isAccountKey(key: string): boolean {
  return !key.includes(':');
}

/** Entries named by the keys in key order; the others right after their predecessor in the given list. */
export function applyEntryOrder<T extends { accountId: number; address: string | null }>(
  entries: readonly T[],
  keys: readonly string[],
): T[] {
  if (keys.length === 0) return [...entries];
  const position = new Map<string, number>();
  keys.forEach((k, i) => {
    if (!position.has(k)) position.set(k, i);
  });
  const result = entries
    .filter((e) => position.has(slotKey(e)))
    .sort((a, b) => position.get(slotKey(a))! - position.get(slotKey(b))!);
  entries.forEach((entry, i) => {
    if (position.has(slotKey(entry))) return;
    const before = i > 0 ? slotKey(entries[i - 1]) : null;
    const at = before === null ? -1 : result.findIndex((e) => slotKey(e) === before);
    result.splice(at + 1, 0, entry);
  });
  return result;
}

/** Account blocks (an account key with its own address keys) follow the accounts' order; lone address keys stay put. */
export function followAccountsInOrder(keys: readonly string[], accountIds: readonly number[]): string[] {
  const blocks: { account: string | null; keys: string[] }[] = [];
  for (const key of keys) {
    const last = blocks[blocks.length - 1];
    if (isAccountKey(key)) blocks.push({ account: key, keys: [key] });
    else if (last && last.account !== null && keyAccount(key) === last.account) last.keys.push(key);
    else blocks.push({ account: null, keys: [key] });
  }
  const rank = (account: string) => {
    const i = accountIds.findIndex((id) => String(id) === account);
    return i < 0 ? Number.MAX_SAFE_INTEGER : i;
  };
  const accountBlocks = blocks.filter((b) => b.account !== null);
  const sorted = accountBlocks
    .map((b, i) => ({ b, i }))
    .sort((x, y) => rank(x.b.account!) - rank(y.b.account!) || x.i - y.i)
    .map((x) => x.b);
  let next = 0;
  return blocks.map((b) => (b.account !== null ? sorted[next++] : b)).flatMap((b) => b.keys);
}

/** Every key of `keys` in its order, and every other key of `more` right after its old neighbour. */
export function mergeOrder(keys: readonly string[], more: readonly string[]): string[] {
  const result = [...new Set(keys)];
  const present = new Set(result);
  let last: string | null = null;
  for (const key of more) {
    if (present.has(key)) {
      last = key;
      continue;
    }
    const at = last === null ? 0 : result.indexOf(last) + 1;
    result.splice(at, 0, key);
    present.add(key);
    last = key;
  }
  return result;
}

export function orderedSidebarEntries(accounts: readonly Account[], record: AddressViews): SidebarEntry[] {
  const older = olderAccounts(accounts, record);
  const entries = accounts.filter((a) => !older.has(a.id)).flatMap((a) => sidebarEntriesOf(a, record, accounts));
  return applyEntryOrder(entries, followAccountsInOrder(record.order, accounts.map((a) => a.id)));
}

export function fullEntryOrder(accounts: readonly Account[], record: AddressViews): string[] {
  return mergeOrder(orderedSidebarEntries(accounts, record).map(slotKey), record.order);
}

export function orderToSlots(keys: readonly string[], accounts: readonly Account[]): SidebarSlot[] {
  const slots: SidebarSlot[] = [];
  for (const key of keys) {
    const account = accounts.find((a) => String(a.id) === keyAccount(key));
    if (!account) continue;
    const slot: SidebarSlot = { account: clean(account.email) };
    const address = clean(key.split(':').slice(1).join(':'));
    if (address !== '') slot.address = address;
    slots.push(slot);
  }
  return slots;
}

export function slotsToOrder(slots: unknown, accounts: readonly Account[]): string[] {
  if (!Array.isArray(slots)) return [];
  const keys: string[] = [];
  for (const slot of slots) {
    if (typeof slot !== 'object' || slot === null) continue;
    const { account: email, address } = slot as { account?: unknown; address?: unknown };
    if (typeof email !== 'string') continue;
    const account = accounts.find((a) => clean(a.email) === clean(email));
    if (!account) continue;
    const cleaned = typeof address === 'string' ? clean(address) : '';
    const key = cleaned === '' ? String(account.id) : `${account.id}:${cleaned}`;
    if (!keys.includes(key)) keys.push(key);
  }
  return keys;
}

/**
 * The accounts named by the keys' account keys, in that order, in the positions they held; the
 * others keep theirs. Answers null when nothing moves.
 */
export function placeAccounts<T extends { id: number }>(accounts: readonly T[], keys: readonly string[]): T[] | null {
  const named = [...new Set(keys.filter(isAccountKey).map(Number))].filter((id) => accounts.some((a) => a.id === id));
  const slots = accounts.map((a, i) => (named.includes(a.id) ? i : -1)).filter((i) => i >= 0);
  const next = [...accounts];
  slots.forEach((slot, k) => {
    next[slot] = accounts.find((a) => a.id === named[k])!;
  });
  return next.every((a, i) => a === accounts[i]) ? null : next;
}

/** Colours that removed accounts leave to the addresses of the remaining ones (account id → new map). */
export function keepColoursOfRemovedAccounts(
  previous: readonly Account[],
  current: readonly Account[],
  record: AddressViews,
): Record<number, Record<string, string>> {
  const ids = new Set(current.map((a) => a.id));
  const removed = previous.filter((a) => !ids.has(a.id));
  const out: Record<number, Record<string, string>> = {};
  if (removed.length === 0) return out;
  for (const now of current) {
    const account = previous.find((a) => a.id === now.id) ?? now;
    const addresses = carryOverAddresses(account, record, previous);
    let colours = now.addressColors;
    for (const gone of removed) {
      const address = clean(gone.email);
      if (!addresses.has(address) || colours[address] !== undefined) continue;
      colours = { ...colours, [address]: gone.color };
    }
    if (colours !== now.addressColors) out[now.id] = colours;
  }
  return out;
}
