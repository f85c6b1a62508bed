// Local marks a server page may not show yet. A page carries the flags the server had when it was asked: one
// asked before a mark's server write ended can undo the mark in the cache and the list. Such pages get the mark
// put back on their summaries before anything reads them.
import { flagEditOf, type RowMark } from '../domain/threading';
import type { MessageSummary } from '../types/ipc';

interface Held {
  folderId: number;
  uids: ReadonlySet<number>;
  edit: { add: string[]; remove: string[] };
  /** The tick at which its server write ended; null while it runs. */
  endedAt: number | null;
}

let tick = 0;
const held: Held[] = [];
// The ticks at which the page reads still running were asked.
const readsAsked = new Set<number>();

function prune(): void {
  const oldest = readsAsked.size > 0 ? Math.min(...readsAsked) : Infinity;
  for (let i = held.length - 1; i >= 0; i--) {
    const endedAt = held[i].endedAt;
    if (endedAt !== null && endedAt <= oldest) held.splice(i, 1);
  }
}

/**
 * Holds a mark while its server write runs; the answer ends it: `true` once the server took it (pages asked
 * before then still get it), `false` when it failed (the revert is the truth).
 */
export function holdMark(folderId: number, uids: readonly number[], mark: RowMark): (taken: boolean) => void {
  const entry: Held = { folderId, uids: new Set(uids), edit: flagEditOf(mark), endedAt: null };
  held.push(entry);
  return (taken) => {
    if (entry.endedAt !== null) return;
    entry.endedAt = ++tick;
    if (!taken) held.splice(held.indexOf(entry), 1);
    prune();
  };
}

/** Reads a page of the folder from the server, with the held marks put back on what it answers. */
export async function readPage(folderId: number, ask: () => Promise<MessageSummary[]>): Promise<MessageSummary[]> {
  const askedAt = ++tick;
  readsAsked.add(askedAt);
  let page: MessageSummary[];
  try {
    page = await ask();
  } finally {
    readsAsked.delete(askedAt);
  }
  const marks = held.filter((h) => h.folderId === folderId && (h.endedAt === null || h.endedAt > askedAt));
  prune();
  if (marks.length === 0) return page;
  return page.map((s) => {
    let flags: string[] | null = null;
    for (const m of marks) {
      if (!m.uids.has(s.uid)) continue;
      flags = (flags ?? s.flags ?? []).filter((f) => !m.edit.remove.includes(f) && !m.edit.add.includes(f));
      flags.push(...m.edit.add);
    }
    return flags ? { ...s, flags } : s;
  });
}

export function resetHeldMarksForTests(): void {
  tick = 0;
  held.length = 0;
  readsAsked.clear();
}
