// The change feed: e-mails of accounts whose synchronised settings changed, for the one listener
// (the cloud sync). What is announced before the listener exists waits in a queue.
import { getDatabase } from './connection';

export interface WriteOptions {
  /** The write came from the cloud sync itself and is not announced back to it. */
  fromSync?: boolean;
}

export type AccountChangeListener = (emails: string[]) => void;

let listener: AccountChangeListener | null = null;
let queue: string[] = [];

export function announceAccountChanges(
  emails: readonly (string | null | undefined)[],
  options?: WriteOptions,
): void {
  if (options?.fromSync) return;
  const list = emails.filter((e): e is string => typeof e === 'string' && e !== '');
  if (list.length === 0) return;
  if (listener) listener(list);
  else queue.push(...list);
}

export function setAccountChangeListener(next: AccountChangeListener | null): void {
  listener = typeof next === 'function' ? next : null;
  if (listener && queue.length > 0) {
    const waiting = queue;
    queue = [];
    listener(waiting);
  }
}

/** Forgets the listener and the queue (tests). */
export function resetAccountChangeFeedForTests(): void {
  listener = null;
  queue = [];
}

/**
 * Takes the rows that `pelory-bridge` left and announces their e-mails. Only rows up to the last
 * id read are deleted, so rows written while this runs wait for the next drain.
 */
export async function drainAccountChanges(): Promise<string[]> {
  const db = await getDatabase();
  const rows = await db.select<{ id: number; email: string }>('SELECT id, email FROM account_changes ORDER BY id');
  if (rows.length === 0) return [];
  await db.execute('DELETE FROM account_changes WHERE id <= $1', [rows[rows.length - 1].id]);
  const seen = new Set<string>();
  const emails: string[] = [];
  for (const row of rows) {
    if (!seen.has(row.email)) {
      seen.add(row.email);
      emails.push(row.email);
    }
  }
  announceAccountChanges(emails);
  return emails;
}
