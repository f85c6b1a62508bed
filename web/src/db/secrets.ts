// Account secrets live in the credential store only; the password columns hold markers.
import { ipcClient } from '../ipc/ipcClient';
import { frontendLog } from '../ipc/frontendLog';
import { getDatabase, columnText } from './connection';

export const KEYCHAIN_MARKER = '__keychain__';
export const OAUTH_GOOGLE_MARKER = '__oauth:google__';
export const OAUTH_MICROSOFT_MARKER = '__oauth:microsoft__';

export type OAuthProvider = 'google' | 'microsoft';

/** The host calls this layer makes; tests hand in a fake credential store. */
export interface AccountHostCalls {
  secretsSave(key: string, value: string): Promise<unknown>;
  secretsLoad(key: string): Promise<string | null>;
  secretsDelete(key: string): Promise<unknown>;
  oauthKeep(handle: string, accountId: number): Promise<unknown>;
  oauthForget(accountId: number): Promise<unknown>;
}

let override: AccountHostCalls | null = null;
/** The sync hash key once read or created (see `syncHashKey`). */
let hashKey: Promise<string> | null = null;

export function hostCalls(): AccountHostCalls {
  return override ?? ipcClient;
}

export function setAccountHostForTests(fake: AccountHostCalls | null): void {
  override = fake;
  hashKey = null;
}

export interface AccountSecrets {
  imapPassword: string;
  smtpPassword: string | null;
  resendApiKey: string | null;
}

export interface PasswordMarkers {
  imap: string;
  smtp: string | null;
  resend: string | null;
}

export function imapKey(id: number): string {
  return `imap.${id}`;
}
export function smtpKey(id: number): string {
  return `smtp.${id}`;
}
export function resendKey(id: number): string {
  return `resend.${id}`;
}

/** The column values for an account: never a secret, only markers. */
export function passwordMarkers(input: {
  oauth?: { provider: OAuthProvider } | null;
  smtp?: unknown;
  resend?: unknown;
}): PasswordMarkers {
  if (input.oauth) {
    const marker = `__oauth:${input.oauth.provider}__`;
    return { imap: marker, smtp: input.smtp ? marker : null, resend: null };
  }
  return {
    imap: KEYCHAIN_MARKER,
    smtp: input.smtp ? KEYCHAIN_MARKER : null,
    resend: input.resend ? KEYCHAIN_MARKER : null,
  };
}

/** The password that stands for an OAuth login: the host swaps it for an access token. */
export function oauthPasswordMarker(provider: OAuthProvider, accountId: number | string): string {
  return `\u0001oauth:${provider}:${accountId}`;
}

export function oauthProviderOfColumn(column: unknown): OAuthProvider | null {
  const text = columnText(column);
  if (text === OAUTH_GOOGLE_MARKER) return 'google';
  if (text === OAUTH_MICROSOFT_MARKER) return 'microsoft';
  return null;
}

const SECRET_COLUMNS: Record<string, string> = {
  imap: 'imap_password_enc',
  smtp: 'smtp_password_enc',
  resend: 'resend_api_key_enc',
};

const MARKERS = new Set([KEYCHAIN_MARKER, OAUTH_GOOGLE_MARKER, OAUTH_MICROSOFT_MARKER]);

/**
 * The secret a password column stands for. A legacy row may still hold the secret itself: it is
 * answered, moved into the credential store and the column replaced by the marker, so the file
 * stops carrying it. When the move fails the row is left as it was and the move is tried again
 * at the next read. A credential the store does not hold reads as an empty text.
 */
export async function resolveSecret(key: string, column: unknown, strict = false): Promise<string> {
  return (await resolveHeldSecret(key, column, strict)) ?? '';
}

/** Like `resolveSecret`, but a credential the store does not hold is undefined (unknown), not an empty text. */
async function resolveHeldSecret(key: string, column: unknown, strict: boolean): Promise<string | undefined> {
  const text = columnText(column);
  if (text === KEYCHAIN_MARKER) {
    try {
      return (await hostCalls().secretsLoad(key)) ?? undefined;
    } catch (error) {
      // A login goes on without the secret; a copy of it (the accounts export) must not.
      if (strict) throw error;
      return '';
    }
  }
  if (text === null) return '';
  if (text !== '' && !MARKERS.has(text)) await moveLegacySecret(key, text);
  return text;
}

async function moveLegacySecret(key: string, secret: string): Promise<void> {
  const match = /^(imap|smtp|resend)\.(\d+)$/.exec(key);
  if (!match) return;
  const columnName = SECRET_COLUMNS[match[1]];
  const id = Number(match[2]);
  try {
    await hostCalls().secretsSave(key, secret);
    const db = await getDatabase();
    // Only when the column still holds what was read: a concurrent write wins.
    await db.execute(`UPDATE accounts SET ${columnName} = $1 WHERE id = $2 AND CAST(${columnName} AS TEXT) = $3`, [
      KEYCHAIN_MARKER,
      id,
      secret,
    ]);
  } catch (error) {
    frontendLog.warn(`moving the ${match[1]} secret of account ${id} to the credential store failed:`, error);
  }
}

/** An empty value removes the credential (failure ignored); saving one fails the caller. */
export async function storeSecret(key: string, value: string | null | undefined): Promise<void> {
  if (!value) {
    await deleteSecretQuietly(key);
    return;
  }
  await hostCalls().secretsSave(key, value);
}

export async function deleteSecretQuietly(key: string): Promise<void> {
  try {
    await hostCalls().secretsDelete(key);
  } catch {
    // Deleting a credential never fails an operation.
  }
}

/** An account's secrets as this device holds them: undefined where the credential store holds none. */
export interface HeldSecrets {
  imapPassword: string | undefined;
  smtpPassword: string | null | undefined;
  resendApiKey: string | null | undefined;
}

/** `strict`: a failing credential-store read fails the call instead of reading as an empty secret. */
export async function loadAccountSecrets(id: number, options: { strict?: boolean } = {}): Promise<AccountSecrets> {
  const held = await readSecrets(id, options.strict === true);
  return {
    imapPassword: held.imapPassword ?? '',
    smtpPassword: held.smtpPassword === undefined ? '' : held.smtpPassword,
    resendApiKey: held.resendApiKey === undefined ? '' : held.resendApiKey,
  };
}

/** Strict, and a credential the store does not hold is unknown (undefined): a copy must not turn it into "". */
export function loadHeldSecrets(id: number): Promise<HeldSecrets> {
  return readSecrets(id, true);
}

async function readSecrets(id: number, strict: boolean): Promise<HeldSecrets> {
  const db = await getDatabase();
  const rows = await db.select<{
    imap_password_enc: unknown;
    smtp_password_enc: unknown;
    resend_api_key_enc: unknown;
  }>('SELECT imap_password_enc, smtp_password_enc, resend_api_key_enc FROM accounts WHERE id = $1', [id]);
  if (rows.length === 0) throw new Error(`account ${id} not found`);
  const row = rows[0];
  const smtpColumn = columnText(row.smtp_password_enc);
  const resendColumn = columnText(row.resend_api_key_enc);
  const provider = oauthProviderOfColumn(row.imap_password_enc);
  if (provider) {
    const marker = oauthPasswordMarker(provider, id);
    return { imapPassword: marker, smtpPassword: smtpColumn ? marker : null, resendApiKey: null };
  }
  return {
    imapPassword: await resolveHeldSecret(imapKey(id), row.imap_password_enc, strict),
    smtpPassword: smtpColumn ? await resolveHeldSecret(smtpKey(id), smtpColumn, strict) : null,
    resendApiKey: resendColumn ? await resolveHeldSecret(resendKey(id), resendColumn, strict) : null,
  };
}

/** The credential key of this installation's sync hash key. */
export const SYNC_HASH_KEY = 'sync.hashKey';
const HASH_KEY_PATTERN = /^[0-9a-f]{64}$/;

/**
 * This installation's key for hashing secrets in the sync's base: 32 random bytes in hex, kept in the credential
 * store and created on first use. A failing read fails the call (a new key would make every stored hash read as
 * changed); a failed creation is tried again at the next call.
 */
export function syncHashKey(): Promise<string> {
  hashKey ??= (async () => {
    const stored = await hostCalls().secretsLoad(SYNC_HASH_KEY);
    if (stored && HASH_KEY_PATTERN.test(stored)) return stored;
    const bytes = crypto.getRandomValues(new Uint8Array(32));
    const created = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
    await hostCalls().secretsSave(SYNC_HASH_KEY, created);
    return created;
  })().catch((error: unknown) => {
    hashKey = null;
    throw error;
  });
  return hashKey;
}
