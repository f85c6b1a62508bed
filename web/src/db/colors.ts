// Colours of an account's addresses (setting `address_colors`) and of the account itself.
import { getDatabase } from './connection';
import { getAccount } from './accountRows';
import { announceAccountChanges, type WriteOptions } from './accountChanges';
import { getSetting, isPlainObject, parseJsonSetting, setSetting } from './settings';

export const ADDRESS_COLORS_KEY = 'address_colors';
export const DEFAULT_ACCOUNT_COLOR = '#5B8DEF';

/** Lower-case address → "#RRGGBB" (upper case), addresses in ascending order. */
export type AddressColors = Record<string, string>;
/** Account id → its address colours; only non-empty maps. */
export type AddressColorsByAccount = Record<number, AddressColors>;

const COLOUR = /^#[0-9A-F]{6}$/;

export function normaliseAddressColors(value: unknown): AddressColors {
  if (!isPlainObject(value)) return {};
  const pairs = new Map<string, string>();
  for (const [key, raw] of Object.entries(value)) {
    if (typeof raw !== 'string') continue;
    const address = key.trim().toLowerCase();
    const colour = raw.trim().toUpperCase();
    if (!address.includes('@') || !COLOUR.test(colour)) continue;
    pairs.delete(address); // the later of two keys that meet wins
    pairs.set(address, colour);
  }
  const out: AddressColors = {};
  for (const address of [...pairs.keys()].sort(codeUnitOrder)) out[address] = pairs.get(address)!;
  return out;
}

function codeUnitOrder(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

function accountIdOfKey(key: string): number | null {
  const id = Number(key);
  return key.trim() !== '' && Number.isInteger(id) && id > 0 ? id : null;
}

export async function getAddressColors(): Promise<AddressColorsByAccount> {
  const parsed = parseJsonSetting(await getSetting(ADDRESS_COLORS_KEY));
  const out: AddressColorsByAccount = {};
  if (!isPlainObject(parsed)) return out;
  for (const [key, value] of Object.entries(parsed)) {
    const id = accountIdOfKey(key);
    if (id === null) continue;
    const colours = normaliseAddressColors(value);
    if (Object.keys(colours).length > 0) out[id] = colours;
  }
  return out;
}

export async function saveAddressColors(map: AddressColorsByAccount): Promise<void> {
  const ids = Object.keys(map)
    .map(Number)
    .filter((id) => Number.isInteger(id) && id > 0)
    .sort((a, b) => a - b);
  const out: Record<string, AddressColors> = {};
  for (const id of ids) {
    const colours = normaliseAddressColors(map[id]);
    if (Object.keys(colours).length > 0) out[String(id)] = colours;
  }
  await setSetting(ADDRESS_COLORS_KEY, JSON.stringify(out));
}

/** Removes an account's entry (account deletion); a failing read or save is ignored. */
export async function removeAccountAddressColors(id: number): Promise<void> {
  try {
    const map = await getAddressColors();
    if (!(id in map)) return;
    delete map[id];
    await saveAddressColors(map);
  } catch {
    // the entry is harmless without its account
  }
}

export interface AccountColorChange {
  color?: string;
  addressColors?: unknown;
}

export async function updateAccountColors(
  id: number,
  change: AccountColorChange,
  options?: WriteOptions,
): Promise<void> {
  const row = await getAccount(id);
  if (!row) return;
  let changed = false;
  if (change.addressColors !== undefined) {
    const next = normaliseAddressColors(change.addressColors);
    const map = await getAddressColors();
    const stored = map[id] ?? {};
    if (JSON.stringify(next) !== JSON.stringify(stored)) {
      if (Object.keys(next).length > 0) map[id] = next;
      else delete map[id];
      await saveAddressColors(map);
      changed = true;
    }
  }
  if (change.color !== undefined) {
    if (change.color.toUpperCase() !== (row.color ?? DEFAULT_ACCOUNT_COLOR).toUpperCase()) {
      const db = await getDatabase();
      await db.execute('UPDATE accounts SET color = $1, updated_at = unixepoch() WHERE id = $2', [change.color, id]);
      changed = true;
    }
  }
  if (changed) announceAccountChanges([row.email], options);
}

/** What the colour menu needs of an account (the accounts store's record fits). */
export interface ColourableAccount {
  email: string;
  color?: string | null;
  addressColors?: unknown;
  identities?: readonly { email: string }[];
}

/**
 * The colours after choosing `colour` for some of an account's sidebar entries (null = the
 * account's own entry). Recolouring the own entry pins the old account colour on every other
 * address that had none, so only the own entry changes.
 */
export function recolourEntries(
  account: ColourableAccount,
  accounts: readonly { email: string }[],
  knownAddresses: readonly string[],
  chosen: readonly (string | null)[],
  colour: string,
): { color: string; addressColors: AddressColors } {
  const colours: AddressColors = { ...normaliseAddressColors(account.addressColors) };
  const own = account.email.trim().toLowerCase();
  const newColour = colour.trim().toUpperCase();
  const oldColour = (account.color ?? DEFAULT_ACCOUNT_COLOR).trim().toUpperCase();
  let color = account.color ?? DEFAULT_ACCOUNT_COLOR;
  if (chosen.includes(null) && newColour !== oldColour) {
    const others = new Set(
      accounts.map((a) => a.email.trim().toLowerCase()).filter((e) => e !== own),
    );
    const candidates = [...knownAddresses, ...(account.identities ?? []).map((i) => i.email)];
    for (const raw of candidates) {
      const address = raw.trim().toLowerCase();
      if (address === own || address in colours || others.has(address)) continue;
      colours[address] = oldColour;
    }
    color = newColour;
  }
  for (const address of chosen) {
    if (address === null) continue;
    const key = address.trim().toLowerCase();
    if (key !== own) colours[key] = newColour;
  }
  return { color, addressColors: normaliseAddressColors(colours) };
}
