// Each account's IMAP settings with its password, read once and kept: opening a message from the server then
// costs the fetch alone. Any write of an account's row or secrets drops its settings, the cloud sync's too, and
// any change to the accounts listed drops them all; so does a read that found no password (the credential store
// may answer later) and a server call that failed with them.
import { onAccountWritten } from '../db/accountChanges';
import { accountImapConfig, getAccount } from '../db/accountRows';
import { loadAccountSecrets } from '../db/secrets';
import type { ImapConfig } from '../types/ipc';
import { accountsStore } from './accountsStore';

const kept = new Map<number, Promise<ImapConfig>>();
let accountsSeen = accountsStore.getState().accounts;

accountsStore.subscribe((s) => {
  if (s.accounts === accountsSeen) return;
  accountsSeen = s.accounts;
  kept.clear();
});

onAccountWritten((accountId) => kept.delete(accountId));

async function read(accountId: number): Promise<ImapConfig> {
  const [row, secrets] = await Promise.all([getAccount(accountId), loadAccountSecrets(accountId)]);
  if (!row) throw new Error(`account ${accountId} not found`);
  return accountImapConfig(row, secrets);
}

export function imapConfigFor(accountId: number): Promise<ImapConfig> {
  const known = kept.get(accountId);
  if (known) return known;
  const reading = read(accountId);
  kept.set(accountId, reading);
  const drop = () => {
    if (kept.get(accountId) === reading) kept.delete(accountId);
  };
  reading.then((config) => (config.password ? undefined : drop()), drop);
  return reading;
}

/** After a server call with the kept settings failed, the next call reads them again (no id: every account's). */
export function forgetImapConfig(accountId?: number): void {
  if (accountId === undefined) kept.clear();
  else kept.delete(accountId);
}
