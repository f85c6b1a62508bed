// The address book behind recipient suggestions.
import { getDatabase } from './connection';

export interface ContactRow {
  id: number;
  email: string;
  display_name: string | null;
  interaction_count: number;
  last_interaction_at: number | null;
}

/** Local parts of machine senders, matched whole and without case. */
export const AUTOMATED_LOCAL_PART =
  /^(?:no[-._]?reply|do[-._]?not[-._]?reply|notifications?|alerts?|automate|automated|auto|system|support|updates?|mailer|postmaster|bounces?|news)$/i;

export function isAutomatedAddress(address: string): boolean {
  const at = address.indexOf('@');
  return AUTOMATED_LOCAL_PART.test(at < 0 ? address : address.slice(0, at));
}

export function parseAddress(text: string | null | undefined): { name: string | null; email: string } | null {
  const trimmed = (text ?? '').trim();
  if (trimmed === '') return null;
  const bracketed = /^([\s\S]*)<([^<>]*)>\s*$/.exec(trimmed);
  if (bracketed) {
    const email = bracketed[2].trim();
    let name = bracketed[1].trim();
    if (name.length >= 2 && name.startsWith('"') && name.endsWith('"')) name = name.slice(1, -1).trim();
    return { name: name === '' ? null : name, email };
  }
  return trimmed.includes('@') ? { name: null, email: trimmed } : null;
}

function contactKey(address: string): string | null {
  const email = address.trim().toLowerCase();
  if (email === '' || !email.includes('@') || isAutomatedAddress(email)) return null;
  return email;
}

function contactName(name: string | null | undefined): string | null {
  const trimmed = (name ?? '').trim();
  return trimmed === '' ? null : trimmed;
}

// A new non-empty name replaces the stored one; an empty one keeps it.
const NAME_UPDATE = "display_name = COALESCE(NULLIF(excluded.display_name, ''), contacts.display_name)";

/** After a send, once per recipient: counts one interaction. */
export async function recordContactInteraction(address: string, name?: string | null): Promise<void> {
  const email = contactKey(address);
  if (!email) return;
  const db = await getDatabase();
  await db.execute(
    'INSERT INTO contacts (email, display_name, interaction_count, last_interaction_at) VALUES ($1, $2, 1, unixepoch()) ' +
      `ON CONFLICT(email) DO UPDATE SET ${NAME_UPDATE}, interaction_count = contacts.interaction_count + 1, ` +
      'last_interaction_at = unixepoch()',
    [email, contactName(name)],
  );
}

/** A sender seen in mail: added without counting. */
export async function rememberContact(address: string, name?: string | null): Promise<void> {
  const email = contactKey(address);
  if (!email) return;
  const db = await getDatabase();
  await db.execute(
    'INSERT INTO contacts (email, display_name, interaction_count, last_interaction_at) VALUES ($1, $2, 0, NULL) ' +
      `ON CONFLICT(email) DO UPDATE SET ${NAME_UPDATE}`,
    [email, contactName(name)],
  );
}

/** The typed text as a literal LIKE fragment: backslash escapes "\", "%" and "_". */
export function likeContainsPattern(text: string): string {
  return `%${text.replace(/[\\%_]/g, (c) => `\\${c}`)}%`;
}

export async function searchContacts(text: string, limit = 8): Promise<ContactRow[]> {
  const needle = text.trim().toLowerCase();
  if (needle === '') return [];
  const db = await getDatabase();
  return db.select<ContactRow>(
    'SELECT id, email, display_name, interaction_count, last_interaction_at FROM contacts ' +
      "WHERE email LIKE $1 ESCAPE '\\' OR (display_name IS NOT NULL AND LOWER(display_name) LIKE $1 ESCAPE '\\') " +
      'ORDER BY interaction_count DESC, COALESCE(last_interaction_at, 0) DESC, email ASC LIMIT $2',
    [likeContainsPattern(needle), limit],
  );
}

/** Seeds the address book from the senders in the search index; each failing row is skipped. */
export async function backfillContacts(): Promise<void> {
  const db = await getDatabase();
  const rows = await db.select<{ from_address: string | null }>(
    'SELECT DISTINCT from_address FROM search_index WHERE from_address IS NOT NULL',
  );
  for (const row of rows) {
    if (!row.from_address) continue;
    const parsed = parseAddress(row.from_address);
    if (!parsed) continue;
    try {
      await rememberContact(parsed.email, parsed.name);
    } catch {
      // one bad row does not stop the others
    }
  }
}
