// The change feed: e-mails of accounts whose synchronised settings changed, for the one listener
// (the cloud sync). What is announced before the listener exists waits in a queue.
import { getDatabase } from './connection';

export interface WriteOptions {
  /** The write came from the cloud sync itself and is not announced back to it. */
  fromSync?: boolean;
}

/** What a notice tells besides the e-mails. */
export interface AccountChangeNotice {
  /** Only the accounts' places changed. */
  orderOnly?: boolean;
  /** The accounts' sign-in as written, or for a removal as it was before. */
  oauth?: string | null;
}

export type AccountChangeListener = (emails: string[], notice: AccountChangeNotice) => void;

let listener: AccountChangeListener | null = null;
let queue: { emails: string[]; notice: AccountChangeNotice }[] = [];

export function announceAccountChanges(
  emails: readonly (string | null | undefined)[],
  options?: WriteOptions,
  notice: AccountChangeNotice = {},
): void {
  if (options?.fromSync) return;
  const list = emails.filter((e): e is string => typeof e === 'string' && e !== '');
  if (list.length === 0) return;
  if (listener) listener(list, notice);
  else {
    // Notices that say the same wait as one.
    const last = queue.at(-1);
    if (last && JSON.stringify(last.notice) === JSON.stringify(notice)) last.emails.push(...list);
    else queue.push({ emails: list, notice });
  }
}

export function setAccountChangeListener(next: AccountChangeListener | null): void {
  listener = typeof next === 'function' ? next : null;
  if (listener && queue.length > 0) {
    const waiting = queue;
    queue = [];
    for (const { emails, notice } of waiting) listener(emails, notice);
  }
}

// Every write of an account's row or secrets, the cloud sync's own included: for what keeps them once read.
export type AccountWrittenListener = (accountId: number) => void;

const writtenListeners = new Set<AccountWrittenListener>();

export function onAccountWritten(listener: AccountWrittenListener): () => void {
  writtenListeners.add(listener);
  return () => writtenListeners.delete(listener);
}

export function accountWritten(accountId: number): void {
  for (const listener of writtenListeners) listener(accountId);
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
