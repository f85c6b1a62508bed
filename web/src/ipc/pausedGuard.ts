// Refuses, inside the page, every call that would log in to a paused account's server.
// It matches server logins rather than account ids, so any config naming a paused login is
// refused whichever account the caller thinks it serves.
import { invoke } from '../host/bridge';

export const PAUSED_ACCOUNT_TEXT = 'This account is paused. Resume it in Settings > Accounts.';

/** The fields of an account row the guard reads; the data layer's `AccountRow` fits it. */
export interface PausableAccount {
  id: number;
  email: string;
  imap_host: string;
  imap_username: string | null;
  smtp_mode: string;
  smtp_host: string | null;
  smtp_username: string | null;
}

// Replaced whole; read at call time. Empty until the accounts store's first load.
let pausedServerKeys: ReadonlySet<string> = new Set();

/** Host and user name, each trimmed and lower-cased, joined by "|". */
export function serverKey(host: string, username: string): string {
  return `${host.trim().toLowerCase()}|${username.trim().toLowerCase()}`;
}

/** The `paused_accounts` setting as ids: positive integers, in order, each once; anything malformed is none. */
export function parsePausedIds(text: string | null | undefined): number[] {
  if (text == null || text === '') return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const ids: number[] = [];
  for (const v of parsed) {
    if (typeof v === 'number' && Number.isInteger(v) && v > 0 && !ids.includes(v)) ids.push(v);
  }
  return ids;
}

export function pausedServerKeysFor(rows: readonly PausableAccount[], pausedIds: readonly number[]): Set<string> {
  const keys = new Set<string>();
  const paused = new Set(pausedIds);
  for (const row of rows) {
    if (!paused.has(row.id)) continue;
    keys.add(serverKey(row.imap_host, row.imap_username ?? row.email));
    if (row.smtp_mode === 'smtp' && row.smtp_host != null && row.smtp_host !== '') {
      keys.add(serverKey(row.smtp_host, row.smtp_username ?? row.email));
    }
  }
  return keys;
}

export function setPausedServerKeys(keys: ReadonlySet<string>): void {
  pausedServerKeys = new Set(keys);
}

/** Whether a config names a paused login. Only an object with a text host and user name can. */
export function isPausedLogin(value: unknown): boolean {
  if (pausedServerKeys.size === 0) return false;
  if (typeof value !== 'object' || value === null) return false;
  const { host, username } = value as { host?: unknown; username?: unknown };
  if (typeof host !== 'string' || typeof username !== 'string') return false;
  return pausedServerKeys.has(serverKey(host, username));
}

/**
 * Calls the command unless its `config`, or the IMAP login of its Sent copy, is paused; then it
 * rejects with the refusal text and sends nothing.
 */
export function guardedInvoke<T = unknown>(command: string, args: Record<string, unknown>): Promise<T> {
  if (isPausedLogin(args.config)) return Promise.reject(PAUSED_ACCOUNT_TEXT);
  if ('saveToSent' in args) {
    const copy = args.saveToSent;
    if (typeof copy === 'object' && copy !== null && isPausedLogin((copy as { imap?: unknown }).imap)) {
      return Promise.reject(PAUSED_ACCOUNT_TEXT);
    }
  }
  return invoke<T>(command, args);
}
