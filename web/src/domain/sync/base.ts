// The record of what both sides last agreed on, and the items a send carries.
import { GroupMemo } from './memo';
import { sortedKeys } from './order';
import { sendableEntry } from './secrets';
import { hmacSha256Hex } from './sha256';
import { emailKey, itemEntry, type SyncBase, type SyncEntry, type SyncItem } from './types';

export const PUT_SLICE = 100;

/**
 * The field of a base record that names the hash key its secrets hash was made under. A record without it (written
 * before secrets were keyed) or with another key's mark (the key was lost and made anew) cannot tell whether the
 * secrets changed here.
 */
export const BASE_MARK = 'hashedWith';

/** A short digest of the hash key itself: it tells keys apart and gives nothing that tests a password. */
export function baseMark(hashKey: string): string {
  return hmacSha256Hex(hashKey, 'cloud.base').slice(0, 16);
}

/**
 * The base with every record in the current format: a record whose secrets hash cannot be checked under this key
 * loses that hash (the secrets are then unknown here, never a change of this device's) and gets the mark. Answers
 * the same object when every record already had it.
 */
export function verifiedBase(base: SyncBase, hashKey: string): SyncBase {
  const mark = baseMark(hashKey);
  if (Object.values(base).every((record) => record[BASE_MARK] === mark)) return base;
  const next: SyncBase = {};
  for (const [key, record] of Object.entries(base)) {
    if (record[BASE_MARK] === mark) next[key] = record;
    else {
      const { secrets: _unverifiable, ...rest } = record;
      next[key] = { ...rest, [BASE_MARK]: mark };
    }
  }
  return next;
}

/**
 * The base after items were sent (replacing each key's record) or received (merging: groups the received entry
 * lacks keep their old hash). Deleted items and items without an entry leave the base.
 */
export function recordBase(
  base: SyncBase,
  items: readonly SyncItem[],
  hashKey: string,
  merging: boolean,
  memo = new GroupMemo(hashKey),
): SyncBase {
  const next: SyncBase = { ...base };
  const mark = { [BASE_MARK]: baseMark(hashKey) };
  for (const item of items) {
    const key = emailKey(item.key);
    const entry = itemEntry(item);
    if (!entry) delete next[key];
    else next[key] = merging ? { ...(next[key] ?? {}), ...memo.hashesOf(entry), ...mark } : { ...memo.hashesOf(entry), ...mark };
  }
  return next;
}

/**
 * The items of a send: the keys outside the unsynced set in ascending order, each with its local entry, or as a
 * deletion when only the base knows the key. A key the cloud never held gets no deletion, so it cannot remove
 * that address on other devices. A secret this device does not hold is taken from the service's copy of the entry
 * (`remotes`), so every sent entry carries its secrets as texts.
 */
export function pushItems(
  keys: Iterable<string>,
  locals: readonly SyncEntry[],
  unsynced: ReadonlySet<string>,
  base: SyncBase,
  remotes: ReadonlyMap<string, SyncEntry | null> = new Map(),
): SyncItem[] {
  const localByKey = new Map(locals.map((entry) => [emailKey(entry.email), entry]));
  const items: SyncItem[] = [];
  for (const key of sortedKeys(new Set([...keys].map(emailKey)))) {
    if (unsynced.has(key)) continue;
    const entry = localByKey.get(key);
    if (entry) items.push({ key, entry: sendableEntry(entry, remotes.get(key) ?? null) });
    else if (Object.prototype.hasOwnProperty.call(base, key)) items.push({ key, deleted: true });
  }
  return items;
}

/** The PUT bodies' item lists, at most `PUT_SLICE` each, in order. */
export function pushSlices<T>(items: readonly T[], size = PUT_SLICE): T[][] {
  const slices: T[][] = [];
  for (let i = 0; i < items.length; i += size) slices.push(items.slice(i, i + size));
  return slices;
}
