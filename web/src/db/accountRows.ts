// Reads of account rows. The password columns are never selected with a row; `oauth` is derived.
import type { ImapConfig, SmtpConfig, Security } from '../types';
import { getDatabase } from './connection';
import type { AccountSecrets, OAuthProvider } from './secrets';

export interface AccountRow {
  id: number;
  email: string;
  display_name: string | null;
  color: string | null;
  imap_host: string;
  imap_port: number;
  imap_security: Security;
  imap_username: string | null;
  smtp_mode: 'smtp' | 'resend';
  smtp_host: string | null;
  smtp_port: number | null;
  smtp_security: Security | null;
  smtp_username: string | null;
  resend_from_address: string | null;
  signature_html: string | null;
  created_at: number;
  oauth: OAuthProvider | null;
}

export const oauthColumn =
  "CASE imap_password_enc WHEN '__oauth:google__' THEN 'google' " +
  "WHEN '__oauth:microsoft__' THEN 'microsoft' ELSE NULL END";

const ACCOUNT_COLUMNS =
  'id, email, display_name, color, imap_host, imap_port, imap_security, imap_username, smtp_mode, ' +
  'smtp_host, smtp_port, smtp_security, smtp_username, resend_from_address, signature_html, created_at, ' +
  `${oauthColumn} AS oauth`;

export async function listAccounts(): Promise<AccountRow[]> {
  const db = await getDatabase();
  return db.select<AccountRow>(`SELECT ${ACCOUNT_COLUMNS} FROM accounts ORDER BY sort_order ASC, id ASC`);
}

export async function getAccount(id: number): Promise<AccountRow | null> {
  const db = await getDatabase();
  const rows = await db.select<AccountRow>(`SELECT ${ACCOUNT_COLUMNS} FROM accounts WHERE id = $1`, [id]);
  return rows[0] ?? null;
}

/** E-mails of the accounts that sign in with a password, in sidebar order. */
export async function listPasswordAccountEmails(): Promise<string[]> {
  const db = await getDatabase();
  const rows = await db.select<{ email: string; oauth: string | null }>(
    `SELECT email, ${oauthColumn} AS oauth FROM accounts ORDER BY sort_order ASC, id ASC`,
  );
  return rows.filter((r) => r.oauth === null).map((r) => r.email);
}

export function accountImapConfig(row: AccountRow, secrets: AccountSecrets): ImapConfig {
  return {
    host: row.imap_host,
    port: row.imap_port,
    username: row.imap_username ?? row.email,
    password: secrets.imapPassword,
    security: row.imap_security,
  };
}

/**
 * Only meaningful for `smtp_mode` "smtp". The row's values pass through unchanged: the sending
 * path refuses a row without host, port, security or password before it builds this.
 */
export function accountSmtpConfig(row: AccountRow, secrets: AccountSecrets): SmtpConfig {
  return {
    host: row.smtp_host as string,
    port: row.smtp_port as number,
    username: row.smtp_username ?? row.email,
    password: secrets.smtpPassword as string,
    security: row.smtp_security as Security,
  };
}
