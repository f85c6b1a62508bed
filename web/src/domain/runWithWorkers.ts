/**
 * Runs `work` over the items with at most `workers` calls in flight; each worker takes the next
 * item when its call ends. `keepGoing` is asked before each item, so a superseded run stops early.
 * Never rejects: a failing item is the caller's business inside `work`.
 */
export async function runWithWorkers<T>(
  items: readonly T[],
  workers: number,
  work: (item: T) => Promise<void>,
  keepGoing: () => boolean = () => true,
): Promise<void> {
  let next = 0;
  const worker = async () => {
    while (next < items.length && keepGoing()) {
      const item = items[next++];
      try {
        await work(item);
      } catch {
        // one item's failure leaves the others to run
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(workers, items.length) }, worker));
}
