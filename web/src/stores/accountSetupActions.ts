// What the account set-up forms and the Accounts page ask of the back end and the database.
import {
  countLocalMail,
  deleteAccountRow,
  insertAccount,
  listIdentities,
  listAccounts,
  loadAccountSecrets,
  updateAccount,
  type AccountInput,
  type AccountRow,
} from '../db';
import { DEFAULT_ACCOUNT_COLOUR } from '../domain/avatar';
import { interpretDiscovery, providerForDomain, providerPresets, type DomainRecognition } from '../domain/setup';
import { openUrl } from '../host/opener';
import { ipcClient } from '../ipc/ipcClient';
import type { ImapConfig, OAuthProviderKey, ProviderDescriptions, SignInResult, SmtpConfig } from '../types/ipc';
import { accountsStore } from './accountsStore';
import { bodyStore } from './bodyStore';

export { errorText } from '../domain/errorText';
import { errorText } from '../domain/errorText';

export const readAccountRows = (): Promise<AccountRow[]> => listAccounts();
export const localMailOf = countLocalMail;
export const testImap = (config: ImapConfig) => ipcClient.imapTestConnection(config);
export const testSmtp = (config: SmtpConfig) => ipcClient.smtpTestConnection(config);
export const verifyResendKey = (apiKey: string) => ipcClient.resendListTemplates(apiKey);
export const cancelSignIn = () => ipcClient.oauthCancelSignIn().catch(() => null);
export const openLink = (url: string) => openUrl(url);
export const secretsOf = (id: number) => loadAccountSecrets(id);

export async function removeAccount(id: number): Promise<void> {
  await deleteAccountRow(id);
  await accountsStore.getState().loadAccounts();
}

/** Bodies fetched with the old settings go; the sidebar and mail views follow the new rows. */
export async function afterAccountSaved(): Promise<void> {
  bodyStore.getState().clear();
  await accountsStore.getState().loadAccounts();
}

// A failed add or edit must not leave a live sign-in behind in the back end; nobody waits for the drop.
// Dropping a sign-in that was kept before the failure is harmless: the back end no longer holds it as pending.
async function dropSignInOnFailure<T>(input: AccountInput, write: () => Promise<T>): Promise<T> {
  try {
    return await write();
  } catch (error) {
    const handle = input.oauth?.handle;
    if (handle) discardSignIn(handle);
    throw error;
  }
}

export const addAccount = (input: AccountInput): Promise<number> => dropSignInOnFailure(input, () => insertAccount(input));

/** The address's other entries keep the colour they showed before the account's colour changes. */
export async function keepAccountColour(row: AccountRow, colour: string): Promise<void> {
  if (colour.toLowerCase() !== (row.color || DEFAULT_ACCOUNT_COLOUR).toLowerCase()) {
    await accountsStore.getState().keepAddressColors(row.id, colour);
  }
}

export const editAccount = (row: AccountRow, input: AccountInput): Promise<void> =>
  dropSignInOnFailure(input, async () => {
    await keepAccountColour(row, input.color);
    await updateAccount(row.id, input);
  });

export const SIGN_IN_TIMEOUT_TEXT = 'The sign-in took too long. Try again.';

/** Null when the user cancelled; throws the text to show otherwise. */
export async function signInForAddress(provider: OAuthProviderKey, loginHint: string): Promise<SignInResult | null> {
  let result: SignInResult;
  try {
    result = await ipcClient.oauthSignIn(provider, loginHint);
  } catch (error) {
    const text = errorText(error);
    if (text === 'cancelled') return null;
    throw new Error(text === 'timeout' ? SIGN_IN_TIMEOUT_TEXT : text);
  }
  if (result.email.trim().toLowerCase() !== loginHint.trim().toLowerCase()) {
    void ipcClient.oauthDiscard(result.handle).catch(() => null);
    throw new Error(`You signed in as ${result.email}. Sign in as ${loginHint.trim()}.`);
  }
  return result;
}

export const discardSignIn = (handle: string) => void ipcClient.oauthDiscard(handle).catch(() => null);

const discoveryCache = new Map<string, Promise<DomainRecognition>>();

/** Never fails; one request per domain at a time, a failure asked again next time. */
export function discoverDomain(domain: string): Promise<DomainRecognition> {
  const host = providerForDomain(domain);
  if (host || Object.hasOwn(providerPresets, domain)) return Promise.resolve({ domain, host, preset: null });
  const cached = discoveryCache.get(domain);
  if (cached) return cached;
  // An answer that cannot be read counts as a failure too, so the promise never rejects.
  const pending = ipcClient
    .discoverMailSettings(domain)
    .then((result) => interpretDiscovery(domain, result))
    .catch(() => {
      discoveryCache.delete(domain);
      return { domain, host: null, preset: null };
    });
  discoveryCache.set(domain, pending);
  return pending;
}

let descriptions: Promise<Partial<ProviderDescriptions>> | null = null;
let answered: Partial<ProviderDescriptions> | null = null;

/** Asked once per page; a failure leaves them empty for good. */
export function providerDescriptions(): Promise<Partial<ProviderDescriptions>> {
  descriptions ??= ipcClient
    .oauthProviders()
    .then(
      (d) => d ?? {},
      () => ({}),
    )
    .then((d) => (answered = d));
  return descriptions;
}

/** The descriptions once they have answered, so a form opened later has them from its first frame; else null. */
export const knownProviderDescriptions = (): Partial<ProviderDescriptions> | null => answered;

export function resetProviderDescriptionsForTests(): void {
  descriptions = null;
  answered = null;
}

/** A renewed sign-in replaces the account's stored one; the row stays as it is. */
export const keepSignIn = (handle: string, accountId: number) => ipcClient.oauthKeep(handle, accountId);

export const identitiesOf = (accountId: number) => listIdentities(accountId);

/** The send-as addresses whose name changed, against what the accounts store held before the save. */
export function namesChanged(accountId: number, rows: readonly { email: string; displayName: string }[]): string[] {
  const before = accountsStore.getState().accounts.find((a) => a.id === accountId)?.identities ?? [];
  const old = new Map(before.map((i) => [i.email.toLowerCase(), i.displayName ?? '']));
  return rows.filter((r) => old.has(r.email.toLowerCase()) && old.get(r.email.toLowerCase()) !== r.displayName).map((r) => r.email);
}

export const forgetEntryNames = (accountId: number, addresses: readonly string[]) =>
  accountsStore.getState().forgetEntryNames(accountId, addresses);
