// The record of what both sides last agreed on, and the items a send carries.
import { GroupMemo } from './memo';
import { sortedKeys } from './order';
import { emailKey, itemEntry, type SyncBase, type SyncEntry, type SyncItem } from './types';

export const PUT_SLICE = 100;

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
  for (const item of items) {
    const key = emailKey(item.key);
    const entry = itemEntry(item);
    if (!entry) delete next[key];
    else next[key] = merging ? { ...(next[key] ?? {}), ...memo.hashesOf(entry) } : { ...memo.hashesOf(entry) };
  }
  return next;
}

/**
 * The items of a send: the keys outside the unsynced set in ascending order, each with its local entry, or as a
 * deletion when only the base knows the key. A key the cloud never held gets no deletion, so it cannot remove
 * that address on other devices.
 */
export function pushItems(
  keys: Iterable<string>,
  locals: readonly SyncEntry[],
  unsynced: ReadonlySet<string>,
  base: SyncBase,
): SyncItem[] {
  const localByKey = new Map(locals.map((entry) => [emailKey(entry.email), entry]));
  const items: SyncItem[] = [];
  for (const key of sortedKeys(new Set([...keys].map(emailKey)))) {
    if (unsynced.has(key)) continue;
    const entry = localByKey.get(key);
    if (entry) items.push({ key, entry });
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
