// The `paused_accounts` setting: ids of accounts whose server logins the page refuses.
import { parsePausedIds } from '../ipc/pausedGuard';
import { getAccount } from './accountRows';
import { announceAccountChanges, type WriteOptions } from './accountChanges';
import { getSetting, setSetting } from './settings';

export const PAUSED_ACCOUNTS_KEY = 'paused_accounts';

export async function getPausedAccountIds(): Promise<number[]> {
  return parsePausedIds(await getSetting(PAUSED_ACCOUNTS_KEY));
}

/** Stored ascending, each id once. */
export async function savePausedAccountIds(ids: readonly number[]): Promise<void> {
  const unique = [...new Set(ids)].sort((a, b) => a - b);
  await setSetting(PAUSED_ACCOUNTS_KEY, JSON.stringify(unique));
}

export async function markAccountPaused(id: number, paused: boolean, options?: WriteOptions): Promise<void> {
  const ids = await getPausedAccountIds();
  if (ids.includes(id) === paused) return;
  await savePausedAccountIds(paused ? [...ids, id] : ids.filter((x) => x !== id));
  const row = await getAccount(id);
  announceAccountChanges([row?.email], options);
}

/** Drops the id from the list when it is there; not announced. */
export async function unpauseQuietly(id: number): Promise<void> {
  const ids = await getPausedAccountIds();
  if (ids.includes(id)) await savePausedAccountIds(ids.filter((x) => x !== id));
}
