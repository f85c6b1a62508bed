/** A copy of the list with one element moved, or null when nothing would move. */
export function moveItem<T>(list: readonly T[], from: number, to: number): T[] | null {
  const inRange = (i: number) => Number.isInteger(i) && i >= 0 && i < list.length;
  if (from === to || !inRange(from) || !inRange(to)) return null;
  const out = list.slice();
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item);
  return out;
}
