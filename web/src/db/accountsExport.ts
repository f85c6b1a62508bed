// The accounts export: what a backup seals and what the cloud sync sends, one entry per account, and the way back
// from an entry to an account record. Also the shape check every imported entry passes before it is written.
import type { Security } from '../types';
import { listAccounts, type AccountRow } from './accountRows';
import type { AccountInput, ServerInput } from './accounts';
import { getAddressColors, type AddressColors } from './colors';
import { listAllIdentities } from './identities';
import { loadAccountSecrets, loadHeldSecrets, type HeldSecrets } from './secrets';
import { isPlainObject } from './settings';

export interface ExportedServer {
  host: string;
  port: number;
  security: Security;
  username: string;
  /** Absent only in a sync entry: a secret this device does not hold. */
  password?: string;
}

export interface ExportedIdentity {
  email: string;
  displayName?: string;
  signatureHtml?: string;
}

/** Fields in this order; the optional ones are left out, never null. */
export interface AccountExportEntry {
  email: string;
  displayName: string;
  color: string;
  imap: ExportedServer;
  sendingMode: 'smtp' | 'resend';
  smtp?: ExportedServer;
  /** `apiKey` is absent only in a sync entry: a key this device does not hold. */
  resend?: { apiKey?: string; fromAddress: string };
  signatureHtml?: string;
  oauth?: 'google';
  sortOrder: number;
  identities: ExportedIdentity[];
  addressColors: AddressColors;
}

export interface AccountsExport {
  version: 1;
  exportedAt: number;
  accounts: AccountExportEntry[];
}

export interface ExportOptions {
  /** Google sign-in accounts go along, without any password or token (the cloud sync); never Microsoft ones. */
  withSignIns?: boolean;
  /** A secret the credential store does not hold is left out of the entry, not written as an empty text (the sync). */
  heldSecretsOnly?: boolean;
}

function exportable(row: AccountRow, options: ExportOptions): boolean {
  return row.oauth === null || (options.withSignIns === true && row.oauth === 'google');
}

const NO_SECRETS: HeldSecrets = { imapPassword: '', smtpPassword: '', resendApiKey: '' };

function entryOf(
  row: AccountRow,
  sortOrder: number,
  secrets: HeldSecrets,
  identities: ExportedIdentity[],
  addressColors: AddressColors,
): AccountExportEntry {
  const entry: AccountExportEntry = {
    email: row.email,
    displayName: row.display_name ?? '',
    color: row.color ?? '',
    imap: {
      host: row.imap_host,
      port: row.imap_port,
      security: row.imap_security,
      username: row.imap_username ?? row.email,
      password: secrets.imapPassword,
    },
    sendingMode: row.smtp_mode,
  } as AccountExportEntry;
  if (row.smtp_mode === 'smtp' && row.smtp_host && row.smtp_port !== null && row.smtp_security) {
    entry.smtp = {
      host: row.smtp_host,
      port: row.smtp_port,
      security: row.smtp_security,
      username: row.smtp_username ?? row.email,
      password: secrets.smtpPassword === null ? '' : secrets.smtpPassword,
    };
  }
  if (row.smtp_mode === 'resend') {
    entry.resend = { apiKey: secrets.resendApiKey === null ? '' : secrets.resendApiKey, fromAddress: row.resend_from_address ?? '' };
  }
  if (row.signature_html) entry.signatureHtml = row.signature_html;
  if (row.oauth === 'google') entry.oauth = 'google';
  entry.sortOrder = sortOrder;
  entry.identities = identities;
  entry.addressColors = addressColors;
  return entry;
}

/** The chosen accounts that may be exported, in sidebar order; a failing secrets read fails the whole export. */
export async function buildAccountsExport(
  ids: readonly number[],
  options: ExportOptions = {},
): Promise<AccountsExport> {
  const chosen = new Set(ids);
  const rows = (await listAccounts()).filter((row) => exportable(row, options));
  const picked = rows.map((row, sortOrder) => ({ row, sortOrder })).filter(({ row }) => chosen.has(row.id));
  const accounts: AccountExportEntry[] = [];
  if (picked.length > 0) {
    const identities = await listAllIdentities();
    const colours = await getAddressColors();
    // The credential store answers each read over the session bus: the accounts' reads go out together.
    const load = options.heldSecretsOnly ? loadHeldSecrets : (id: number) => loadAccountSecrets(id, { strict: true });
    const secrets = await Promise.all(picked.map(({ row }) => (row.oauth ? NO_SECRETS : load(row.id))));
    for (const [k, { row, sortOrder }] of picked.entries()) {
      const own = identities
        .filter((i) => i.account_id === row.id)
        .map((i) => {
          const identity: ExportedIdentity = { email: i.email };
          if (i.display_name) identity.displayName = i.display_name;
          if (i.signature_html) identity.signatureHtml = i.signature_html;
          return identity;
        });
      accounts.push(entryOf(row, sortOrder, secrets[k], own, colours[row.id] ?? {}));
    }
  }
  return { version: 1, exportedAt: Math.floor(Date.now() / 1000), accounts };
}

function serverInput(server: ExportedServer): ServerInput {
  return { ...server, password: server.password ?? '' };
}

/** The account record an entry stands for; a Google entry keeps no sign-in and stores no password. */
export function exportEntryToInput(entry: AccountExportEntry): AccountInput {
  const input: AccountInput = {
    email: entry.email,
    displayName: entry.displayName,
    color: entry.color,
    imap: serverInput(entry.imap),
    sendingMode: entry.sendingMode,
    smtp: entry.smtp ? serverInput(entry.smtp) : null,
    resend: entry.resend ? { apiKey: entry.resend.apiKey ?? '', fromAddress: entry.resend.fromAddress } : null,
    signatureHtml: entry.signatureHtml ?? '',
  };
  if (Array.isArray(entry.identities)) input.identities = entry.identities;
  if (entry.oauth === 'google') input.oauth = { provider: 'google' };
  return input;
}

// ---- the shape check of an imported entry ---------------------------------------------------------------------

const SECURITIES: readonly string[] = ['ssl', 'starttls', 'none'];

function isText(v: unknown): v is string {
  return typeof v === 'string';
}

function serverProblem(v: unknown, name: string): string | null {
  if (!isPlainObject(v)) return `${name} is not an object`;
  if (!isText(v.host) || v.host.trim() === '') return `${name}.host is not a text`;
  if (typeof v.port !== 'number' || !Number.isInteger(v.port) || v.port < 1 || v.port > 65535)
    return `${name}.port is not a port number`;
  if (!isText(v.security) || !SECURITIES.includes(v.security)) return `${name}.security is not ssl, starttls or none`;
  if (!isText(v.username)) return `${name}.username is not a text`;
  if (!isText(v.password)) return `${name}.password is not a text`;
  return null;
}

/** Null when the value has the shape of an AccountExportEntry, else what is wrong (naming fields, never values). */
export function exportEntryProblem(v: unknown): string | null {
  if (!isPlainObject(v)) return 'the entry is not an object';
  if (!isText(v.email) || v.email.trim() === '') return 'email is not a text';
  if (!isText(v.displayName)) return 'displayName is not a text';
  if (!isText(v.color)) return 'color is not a text';
  const imap = serverProblem(v.imap, 'imap');
  if (imap) return imap;
  if (v.sendingMode !== 'smtp' && v.sendingMode !== 'resend') return 'sendingMode is not smtp or resend';
  if (v.smtp !== undefined && v.smtp !== null) {
    const smtp = serverProblem(v.smtp, 'smtp');
    if (smtp) return smtp;
  }
  if (v.resend !== undefined && v.resend !== null) {
    if (!isPlainObject(v.resend) || !isText(v.resend.apiKey) || !isText(v.resend.fromAddress))
      return 'resend is not {apiKey, fromAddress}';
  }
  if (v.signatureHtml !== undefined && v.signatureHtml !== null && !isText(v.signatureHtml))
    return 'signatureHtml is not a text';
  if (v.oauth !== undefined && v.oauth !== null && v.oauth !== 'google') return 'oauth is not google';
  if (v.identities !== undefined && v.identities !== null) {
    if (!Array.isArray(v.identities)) return 'identities is not a list';
    for (const i of v.identities) {
      if (!isPlainObject(i) || !isText(i.email)) return 'an identity has no e-mail';
      if (i.displayName !== undefined && i.displayName !== null && !isText(i.displayName))
        return 'an identity displayName is not a text';
      if (i.signatureHtml !== undefined && i.signatureHtml !== null && !isText(i.signatureHtml))
        return 'an identity signatureHtml is not a text';
    }
  }
  if (v.addressColors !== undefined && v.addressColors !== null && !isPlainObject(v.addressColors))
    return 'addressColors is not an object';
  return null;
}
