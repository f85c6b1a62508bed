// Send-as addresses of an account (table `account_identities`, e-mail compared without case).
import { getDatabase } from './connection';
import { getAccount } from './accountRows';
import { announceAccountChanges } from './accountChanges';

export interface IdentityRow {
  id: number;
  account_id: number;
  email: string;
  display_name: string | null;
  signature_html: string | null;
}

export interface IdentityInput {
  email: string;
  displayName?: string | null;
  signatureHtml?: string | null;
}

export interface NormalisedIdentity {
  email: string;
  displayName: string | null;
  signatureHtml: string | null;
}

const IDENTITY_COLUMNS = 'id, account_id, email, display_name, signature_html';

export async function listAllIdentities(): Promise<IdentityRow[]> {
  const db = await getDatabase();
  return db.select<IdentityRow>(
    `SELECT ${IDENTITY_COLUMNS} FROM account_identities ORDER BY account_id, sort_order, id`,
  );
}

export async function listIdentities(accountId: number): Promise<IdentityRow[]> {
  const db = await getDatabase();
  return db.select<IdentityRow>(
    `SELECT ${IDENTITY_COLUMNS} FROM account_identities WHERE account_id = $1 ORDER BY sort_order, id`,
    [accountId],
  );
}

function trimmedText(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

export function normaliseIdentities(accountEmail: string, list: unknown): NormalisedIdentity[] {
  if (!Array.isArray(list)) return [];
  const seen = new Set<string>([accountEmail.trim().toLowerCase()]);
  const out: NormalisedIdentity[] = [];
  for (const item of list) {
    const record = (typeof item === 'object' && item !== null ? item : {}) as Record<string, unknown>;
    const email = trimmedText(record.email);
    const key = email.toLowerCase();
    if (!email.includes('@') || seen.has(key)) continue;
    seen.add(key);
    const displayName = trimmedText(record.displayName);
    const signatureHtml = trimmedText(record.signatureHtml);
    out.push({ email, displayName: displayName || null, signatureHtml: signatureHtml || null });
  }
  return out;
}

export async function replaceIdentities(accountId: number, accountEmail: string, list: unknown): Promise<void> {
  const wanted = normaliseIdentities(accountEmail, list);
  const keep = new Set(wanted.map((i) => i.email.toLowerCase()));
  const db = await getDatabase();
  for (const row of await listIdentities(accountId)) {
    if (!keep.has(row.email.toLowerCase())) {
      await db.execute('DELETE FROM account_identities WHERE id = $1', [row.id]);
    }
  }
  for (let i = 0; i < wanted.length; i++) {
    const identity = wanted[i];
    await db.execute(
      'INSERT INTO account_identities (account_id, email, display_name, signature_html, sort_order) ' +
        'VALUES ($1, $2, $3, $4, $5) ON CONFLICT(account_id, email) DO UPDATE SET email = excluded.email, ' +
        'display_name = excluded.display_name, signature_html = excluded.signature_html, ' +
        'sort_order = excluded.sort_order, updated_at = unixepoch()',
      [accountId, identity.email, identity.displayName, identity.signatureHtml, i + 1],
    );
  }
}

/** Adds the addresses not stored yet (Gmail send-as import); answers how many were added. */
export async function addIdentities(accountId: number, accountEmail: string, list: unknown): Promise<number> {
  const stored = await listIdentities(accountId);
  const known = new Set(stored.map((r) => r.email.toLowerCase()));
  const fresh = normaliseIdentities(accountEmail, list).filter((i) => !known.has(i.email.toLowerCase()));
  const db = await getDatabase();
  let added = 0;
  for (let i = 0; i < fresh.length; i++) {
    const result = await db.execute(
      'INSERT INTO account_identities (account_id, email, display_name, signature_html, sort_order) ' +
        'VALUES ($1, $2, $3, NULL, $4) ON CONFLICT(account_id, email) DO NOTHING',
      [accountId, fresh[i].email, fresh[i].displayName, stored.length + i + 1],
    );
    added += result.rowsAffected > 0 ? 1 : 0;
  }
  if (added > 0) announceAccountChanges([accountEmail]);
  return added;
}

function signatureValue(html: string | null | undefined): string | null {
  const trimmed = (html ?? '').trim();
  return trimmed === '' ? null : trimmed;
}

export async function saveIdentitySignature(accountId: number, address: string, html: string | null): Promise<void> {
  const db = await getDatabase();
  await db.execute(
    'UPDATE account_identities SET signature_html = $1, updated_at = unixepoch() WHERE account_id = $2 AND email = $3',
    [signatureValue(html), accountId, address.trim()],
  );
  announceAccountChanges([(await getAccount(accountId))?.email]);
}

export async function saveAccountSignature(accountId: number, html: string | null): Promise<void> {
  const db = await getDatabase();
  await db.execute('UPDATE accounts SET signature_html = $1, updated_at = unixepoch() WHERE id = $2', [
    signatureValue(html),
    accountId,
  ]);
  announceAccountChanges([(await getAccount(accountId))?.email]);
}
