// The account order after received places: accounts that never sync keep their positions unless a place is given.
import { codeUnitOrder } from '../addressViews';

export function mergedAccountOrder(
  keys: readonly string[],
  places: ReadonlyMap<string, number>,
  unsynced: ReadonlySet<string>,
): string[] {
  const fixed = (key: string) => unsynced.has(key) && !places.has(key);
  const movable = keys.filter((key) => !fixed(key));
  const ranked = movable.map((key, position) => ({ key, position, place: places.get(key) }));
  ranked.sort((a, b) => {
    const byPlace = (a.place ?? a.position) - (b.place ?? b.position);
    if (byPlace !== 0) return byPlace;
    return Number(b.place !== undefined) - Number(a.place !== undefined);
  });
  const queue = ranked.map((r) => r.key);
  return keys.map((key) => (fixed(key) ? key : queue.shift()!));
}

/** Sorted by UTF-16 code units, the same on every device whatever its locale. */
export function sortedKeys(keys: Iterable<string>): string[] {
  return [...keys].sort(codeUnitOrder);
}
