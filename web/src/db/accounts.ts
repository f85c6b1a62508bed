// Account writes. Rows, secrets and send-as addresses are separate steps: no transaction spans them.
import type { Security } from '../types';
import { getDatabase } from './connection';
import { getAccount, listPasswordAccountEmails, type AccountRow } from './accountRows';
import { accountWritten, announceAccountChanges, type WriteOptions } from './accountChanges';
import { removeAccountAddressColors } from './colors';
import { replaceIdentities, type IdentityInput } from './identities';
import { unpauseQuietly } from './paused';
import {
  deleteSecretQuietly,
  hostCalls,
  imapKey,
  passwordMarkers,
  resendKey,
  smtpKey,
  storeSecret,
  type OAuthProvider,
} from './secrets';

export interface ServerInput {
  host: string;
  port: number;
  security: Security;
  username: string;
  password: string;
}

export interface AccountInput {
  email: string;
  displayName: string;
  color: string;
  imap: ServerInput;
  sendingMode: 'smtp' | 'resend';
  smtp?: ServerInput | null;
  resend?: { apiKey: string; fromAddress: string } | null;
  signatureHtml: string;
  identities?: IdentityInput[] | null;
  oauth?: { provider: OAuthProvider; handle?: string | null } | null;
}

function orNull(value: string | null | undefined): string | null {
  return value ? value : null;
}

/** The seventeen column values of an insert or update, in statement order. */
function accountValues(input: AccountInput): unknown[] {
  const markers = passwordMarkers(input);
  const smtp = input.smtp ?? null;
  const resend = input.resend ?? null;
  return [
    input.email,
    orNull(input.displayName),
    orNull(input.color),
    input.imap.host,
    input.imap.port,
    input.imap.security,
    orNull(input.imap.username),
    markers.imap,
    input.sendingMode,
    smtp ? smtp.host : null,
    smtp ? smtp.port : null,
    smtp ? smtp.security : null,
    smtp ? orNull(smtp.username) : null,
    markers.smtp,
    markers.resend,
    resend ? resend.fromAddress : null,
    orNull((input.signatureHtml ?? '').trim()),
  ];
}

const ACCOUNT_WRITE_COLUMNS = [
  'email',
  'display_name',
  'color',
  'imap_host',
  'imap_port',
  'imap_security',
  'imap_username',
  'imap_password_enc',
  'smtp_mode',
  'smtp_host',
  'smtp_port',
  'smtp_security',
  'smtp_username',
  'smtp_password_enc',
  'resend_api_key_enc',
  'resend_from_address',
  'signature_html',
];

const INSERT_ACCOUNT =
  `INSERT INTO accounts (${ACCOUNT_WRITE_COLUMNS.join(', ')}) VALUES (` +
  ACCOUNT_WRITE_COLUMNS.map((_, i) => `$${i + 1}`).join(', ') +
  ')';

const UPDATE_ACCOUNT =
  'UPDATE accounts SET ' +
  ACCOUNT_WRITE_COLUMNS.map((c, i) => `${c} = $${i + 1}`).join(', ') +
  `, updated_at = unixepoch() WHERE id = $${ACCOUNT_WRITE_COLUMNS.length + 1}`;

async function deleteAccountSecretsQuietly(id: number): Promise<void> {
  await deleteSecretQuietly(imapKey(id));
  await deleteSecretQuietly(smtpKey(id));
  await deleteSecretQuietly(resendKey(id));
}

export async function insertAccount(input: AccountInput, options?: WriteOptions): Promise<number> {
  const db = await getDatabase();
  const result = await db.execute(INSERT_ACCOUNT, accountValues(input));
  const id = Number(result.lastInsertId);
  let keptSignIn = false;
  // Without its secrets the row is an account that cannot sign in: take it back, with whatever
  // was already stored under its id, and let the caller hear the first failure.
  const undo = async (error: unknown): Promise<never> => {
    await db.execute('DELETE FROM accounts WHERE id = $1', [id]).catch(() => {});
    await deleteAccountSecretsQuietly(id);
    if (keptSignIn) await hostCalls().oauthForget(id).catch(() => {});
    throw error;
  };
  try {
    if (input.oauth?.handle) {
      await hostCalls().oauthKeep(input.oauth.handle, id);
      keptSignIn = true;
    }
    if (!input.oauth) {
      await storeSecret(imapKey(id), input.imap.password);
      if (input.smtp) await storeSecret(smtpKey(id), input.smtp.password);
    }
    if (input.resend) await storeSecret(resendKey(id), input.resend.apiKey);
  } catch (error) {
    return undo(error);
  } finally {
    accountWritten(id);
  }
  if (input.identities) await replaceIdentities(id, input.email, input.identities);
  announceAccountChanges([input.email], options, { oauth: input.oauth?.provider ?? null });
  return id;
}

/** The IMAP login as a cache key: host and user (the e-mail when the user is empty), trimmed, lower case. */
function imapLogin(host: string, username: string | null | undefined, email: string): string {
  const user = (username ?? '').trim() || email;
  return `${host.trim().toLowerCase()}|${user.trim().toLowerCase()}`;
}

export function imapLoginChanged(old: AccountRow, input: AccountInput): boolean {
  return (
    imapLogin(old.imap_host, old.imap_username, old.email) !==
    imapLogin(input.imap.host, input.imap.username, input.email)
  );
}

export async function updateAccount(id: number, input: AccountInput, options?: WriteOptions): Promise<void> {
  const old = await getAccount(id);
  const kept = !!input.oauth?.handle;
  if (input.oauth?.handle) await hostCalls().oauthKeep(input.oauth.handle, id);
  const db = await getDatabase();
  try {
    await db.execute(UPDATE_ACCOUNT, [...accountValues(input), id]);
  } catch (error) {
    // The row still signs in with its passwords: the sign-in just kept for it must not stay behind.
    if (kept && !old?.oauth) await hostCalls().oauthForget(id).catch(() => {});
    throw error;
  }
  try {
    if (input.oauth) {
      await deleteSecretQuietly(imapKey(id));
      await deleteSecretQuietly(smtpKey(id));
    } else {
      await storeSecret(imapKey(id), input.imap.password);
      if (input.smtp) await storeSecret(smtpKey(id), input.smtp.password);
      else await deleteSecretQuietly(smtpKey(id));
      if (old?.oauth) await hostCalls().oauthForget(id).catch(() => {});
    }
    if (input.resend) await storeSecret(resendKey(id), input.resend.apiKey);
    else await deleteSecretQuietly(resendKey(id));
  } finally {
    // Also when a secret could not be written: what was read before may no longer hold.
    accountWritten(id);
  }
  if (input.identities) await replaceIdentities(id, input.email, input.identities);
  if (old && imapLoginChanged(old, input)) await purgeAccountMail(id);
  announceAccountChanges([old?.email, input.email], options, { oauth: input.oauth?.provider ?? null });
}

/** Drops the account's cached mail: another login may see another mailbox. */
export async function purgeAccountMail(id: number): Promise<void> {
  const db = await getDatabase();
  await db.execute('DELETE FROM messages WHERE account_id = $1', [id]);
  await db.execute('DELETE FROM threads WHERE account_id = $1', [id]);
  await db.execute('DELETE FROM search_index WHERE account_id = $1', [id]);
  await db.execute('DELETE FROM folders WHERE account_id = $1', [id]);
  await unpauseQuietly(id);
}

export async function deleteAccountRow(id: number, options?: WriteOptions): Promise<void> {
  const row = await getAccount(id);
  const db = await getDatabase();
  // The schema's cascades take the folders, messages, drafts, rules, queued sends and identities.
  await db.execute('DELETE FROM accounts WHERE id = $1', [id]);
  await deleteAccountSecretsQuietly(id);
  accountWritten(id);
  if (row?.oauth) await hostCalls().oauthForget(id).catch(() => {});
  await removeAccountAddressColors(id);
  announceAccountChanges([row?.email], options, { oauth: row?.oauth ?? null });
}

export async function reorderAccounts(ids: readonly number[], options?: WriteOptions): Promise<void> {
  if (ids.length === 0) return;
  const before = await listPasswordAccountEmails();
  const n = ids.length;
  const cases = ids.map((_, k) => `WHEN $${k + 1} THEN ${k}`).join(' ');
  const inList = ids.map((_, k) => `$${n + k + 1}`).join(', ');
  const db = await getDatabase();
  await db.execute(
    `UPDATE accounts SET sort_order = CASE id ${cases} END, updated_at = unixepoch() WHERE id IN (${inList})`,
    [...ids, ...ids],
  );
  const after = await listPasswordAccountEmails();
  announceAccountChanges(
    after.filter((email, i) => before[i] !== email),
    options,
    { orderOnly: true },
  );
}

