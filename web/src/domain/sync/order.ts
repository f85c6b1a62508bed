// The account order after received places: accounts that never sync keep their positions unless a place is given.
import { codeUnitOrder } from '../addressViews';
import { emailKey, type RemotePlan } from './types';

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

/** The places a plan asks for: the saves' `sortOrder`, overridden by the plan's orders. */
export function wantedPlaces(plan: Pick<RemotePlan, 'saves' | 'orders'>): Map<string, number> {
  const places = new Map<string, number>();
  for (const save of plan.saves) {
    const place = save.sortOrder;
    if (typeof place === 'number' && Number.isFinite(place)) places.set(emailKey(save.email), place);
  }
  for (const { key, sortOrder } of plan.orders) places.set(emailKey(key), sortOrder);
  return places;
}
