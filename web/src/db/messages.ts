// The cached message rows of a folder: summaries after every fetch, bodies once read.
import { bool01, getDatabase, placeholders } from './connection';

export interface MessageRowInput {
  accountId: number;
  folderId: number;
  imapUid: number;
  messageIdHeader?: string | null;
  inReplyTo?: string | null;
  referencesHeader?: string | null;
  fromAddress: string;
  toAddresses: string;
  ccAddresses?: string | null;
  bccAddresses?: string | null;
  subject: string;
  snippet: string;
  receivedAt: number;
  flags: string[];
  isUnread: boolean;
  isStarred: boolean;
  isImportant: boolean;
  hasAttachments: boolean;
  isBulk: boolean;
  isAuto: boolean;
}

/** A `messages` row, columns in stored order. */
export interface MessageRow {
  id: number;
  thread_id: number | null;
  account_id: number;
  folder_id: number;
  imap_uid: number;
  message_id_header: string | null;
  in_reply_to: string | null;
  references_header: string | null;
  from_address: string | null;
  to_addresses: string | null;
  cc_addresses: string | null;
  bcc_addresses: string | null;
  subject: string | null;
  snippet: string | null;
  html_body: string | null;
  text_body: string | null;
  received_at: number | null;
  flags: string | null;
  is_unread: number;
  is_starred: number;
  is_important: number;
  has_attachments: number;
  is_bulk: number;
  is_auto: number;
  attachments_json: string | null;
  body_fetched_at: number | null;
}

export const MESSAGE_BATCH_ROWS = 40;

const SUMMARY_COLUMNS = [
  'account_id',
  'folder_id',
  'imap_uid',
  'message_id_header',
  'in_reply_to',
  'references_header',
  'from_address',
  'to_addresses',
  'cc_addresses',
  'bcc_addresses',
  'subject',
  'snippet',
  'received_at',
  'flags',
  'is_unread',
  'is_starred',
  'is_important',
  'has_attachments',
  'is_bulk',
  'is_auto',
];

const KEPT_WHEN_NULL = new Set(['message_id_header', 'in_reply_to', 'references_header']);
const KEY_COLUMNS = new Set(['account_id', 'folder_id', 'imap_uid']);

// A refresh rewrites the summary but never the body columns, `body_fetched_at` or `thread_id`,
// and a header identifier the new summary lacks keeps the stored one.
const SUMMARY_CONFLICT =
  ' ON CONFLICT(account_id, folder_id, imap_uid) DO UPDATE SET ' +
  SUMMARY_COLUMNS.filter((c) => !KEY_COLUMNS.has(c))
    .map((c) => (KEPT_WHEN_NULL.has(c) ? `${c} = COALESCE(excluded.${c}, messages.${c})` : `${c} = excluded.${c}`))
    .join(', ');

function summaryValues(row: MessageRowInput): unknown[] {
  return [
    row.accountId,
    row.folderId,
    row.imapUid,
    row.messageIdHeader ?? null,
    row.inReplyTo ?? null,
    row.referencesHeader ?? null,
    row.fromAddress,
    row.toAddresses,
    row.ccAddresses ?? null,
    row.bccAddresses ?? null,
    row.subject,
    row.snippet,
    row.receivedAt,
    JSON.stringify(row.flags),
    bool01(row.isUnread),
    bool01(row.isStarred),
    bool01(row.isImportant),
    bool01(row.hasAttachments),
    bool01(row.isBulk),
    bool01(row.isAuto),
  ];
}

/** The statement for a batch of `count` rows (row k uses $20k+1 … $20k+20). */
export function summaryInsertStatement(count: number): string {
  const width = SUMMARY_COLUMNS.length;
  const groups: string[] = [];
  for (let k = 0; k < count; k++) groups.push(`(${placeholders(k * width + 1, width)})`);
  return `INSERT INTO messages (${SUMMARY_COLUMNS.join(', ')}) VALUES ${groups.join(', ')}${SUMMARY_CONFLICT}`;
}

/** Batches of 40 in order; a failing batch stops the rest (earlier batches stay written). */
export async function upsertMessageSummariesBulk(rows: readonly MessageRowInput[]): Promise<void> {
  if (rows.length === 0) return;
  const db = await getDatabase();
  for (let start = 0; start < rows.length; start += MESSAGE_BATCH_ROWS) {
    const batch = rows.slice(start, start + MESSAGE_BATCH_ROWS);
    await db.execute(summaryInsertStatement(batch.length), batch.flatMap(summaryValues));
  }
}

export async function listMessages(folderId: number, limit = 50): Promise<MessageRow[]> {
  const db = await getDatabase();
  return db.select<MessageRow>(
    'SELECT * FROM messages WHERE folder_id = $1 ORDER BY received_at DESC, imap_uid DESC LIMIT $2',
    [folderId, limit],
  );
}

/** The UIDs, newest first, of those of a folder's newest `limit` rows that hold no body yet. */
export async function listUidsWithoutBody(folderId: number, limit: number): Promise<number[]> {
  const db = await getDatabase();
  const rows = await db.select<{ imap_uid: number }>(
    'SELECT imap_uid FROM (SELECT imap_uid, received_at, body_fetched_at FROM messages WHERE folder_id = $1 ' +
      'ORDER BY received_at DESC, imap_uid DESC LIMIT $2) WHERE body_fetched_at IS NULL ORDER BY received_at DESC, imap_uid DESC',
    [folderId, limit],
  );
  return rows.map((r) => r.imap_uid);
}

// The shape of `listMessages` without the heavy body columns.
export const LIGHT_COLUMNS =
  'id, thread_id, account_id, folder_id, imap_uid, message_id_header, in_reply_to, references_header, ' +
  'from_address, to_addresses, cc_addresses, bcc_addresses, subject, snippet, received_at, flags, is_unread, ' +
  'is_starred, is_important, has_attachments, is_bulk, is_auto, body_fetched_at, ' +
  'NULL AS html_body, NULL AS text_body, NULL AS attachments_json';

/**
 * The cache read of a per-address view. The address is a LIKE pattern as given (no escaping):
 * "recipients" matches To or Cc, any other field the sender.
 */
export async function listMessagesForAddress(
  folderId: number,
  address: string | null | undefined,
  field: string,
  limit: number,
): Promise<MessageRow[]> {
  const db = await getDatabase();
  const order = ' ORDER BY received_at DESC, imap_uid DESC';
  if (!address) {
    return db.select<MessageRow>(`SELECT ${LIGHT_COLUMNS} FROM messages WHERE folder_id = $1${order} LIMIT $2`, [
      folderId,
      limit,
    ]);
  }
  const condition =
    field === 'recipients'
      ? '(LOWER(to_addresses) LIKE $2 OR LOWER(cc_addresses) LIKE $2)'
      : 'LOWER(from_address) LIKE $2';
  return db.select<MessageRow>(
    `SELECT ${LIGHT_COLUMNS} FROM messages WHERE folder_id = $1 AND ${condition}${order} LIMIT $3`,
    [folderId, `%${address.toLowerCase()}%`, limit],
  );
}

export async function listRecipientRows(
  folderId: number,
  limit: number,
): Promise<{ to_addresses: string | null; cc_addresses: string | null }[]> {
  const db = await getDatabase();
  return db.select(
    'SELECT to_addresses, cc_addresses FROM messages WHERE folder_id = $1 ORDER BY received_at DESC LIMIT $2',
    [folderId, limit],
  );
}

/**
 * The UIDs and flags of a folder's rows whose flags hold a keyword that begins with one of the prefixes, newest
 * first: a sweep over keywords reads no summaries or bodies.
 */
export async function listRowsWithKeyword(
  folderId: number,
  prefixes: readonly string[],
  limit: number,
): Promise<{ imap_uid: number; flags: string | null }[]> {
  if (prefixes.length === 0) return [];
  const db = await getDatabase();
  // A keyword is a JSON text in the stored list, so it begins right after a quotation mark.
  const tests = prefixes.map((_, i) => `instr(flags, $${i + 2}) > 0`).join(' OR ');
  return db.select(
    `SELECT imap_uid, flags FROM messages WHERE folder_id = $1 AND (${tests}) ` +
      `ORDER BY received_at DESC, imap_uid DESC LIMIT $${prefixes.length + 2}`,
    [folderId, ...prefixes.map((p) => JSON.stringify(p).slice(0, -1)), limit],
  );
}

/** What a conversation's star, importance, attachments and date are made of, for the given rows. */
export async function listMemberMarks(
  folderId: number,
  uids: readonly number[],
): Promise<{ imap_uid: number; flags: string | null; received_at: number | null; has_attachments: number }[]> {
  if (uids.length === 0) return [];
  const db = await getDatabase();
  const list = uids.map((_, i) => `$${i + 2}`).join(', ');
  return db.select(
    `SELECT imap_uid, flags, received_at, has_attachments FROM messages WHERE folder_id = $1 AND imap_uid IN (${list})`,
    [folderId, ...uids],
  );
}

export async function deleteMessageRow(folderId: number, uid: number): Promise<void> {
  const db = await getDatabase();
  await db.execute('DELETE FROM messages WHERE folder_id = $1 AND imap_uid = $2', [folderId, uid]);
}

export interface MessageState {
  isUnread?: boolean;
  isStarred?: boolean;
  isImportant?: boolean;
}

/** What a local mark does to the `flags` list: flags taken off, then flags added (each once). */
export interface FlagEdit {
  add?: readonly string[];
  remove?: readonly string[];
}

// The stored list, or no flags when the column holds anything but a JSON array.
const STORED_FLAGS = "CASE WHEN json_valid(flags) AND json_type(flags) = 'array' THEN flags ELSE '[]' END";

/**
 * One local mark: the given `is_*` columns and the flags they stand for change in one statement, so a list
 * rebuilt from the cache (which reads `flags`) shows what the columns say.
 */
export async function setMessageState(folderId: number, uid: number, state: MessageState, flags: FlagEdit): Promise<void> {
  const sets: string[] = [];
  const values: unknown[] = [];
  const bind = (value: unknown) => {
    values.push(value);
    return `$${values.length}`;
  };
  const add = (column: string, value: boolean | undefined) => {
    if (value !== undefined) sets.push(`${column} = ${bind(bool01(value))}`);
  };
  add('is_unread', state.isUnread);
  add('is_starred', state.isStarred);
  add('is_important', state.isImportant);
  const added = flags.add ?? [];
  const dropped = JSON.stringify([...(flags.remove ?? []), ...added]);
  if (sets.length === 0 && dropped === '[]') return;
  sets.push(
    'flags = (SELECT json_group_array(value) FROM (' +
      `SELECT f.value AS value FROM json_each(${STORED_FLAGS}) AS f ` +
      `WHERE f.value NOT IN (SELECT value FROM json_each(${bind(dropped)})) ` +
      `UNION ALL SELECT value FROM json_each(${bind(JSON.stringify(added))})))`,
  );
  const db = await getDatabase();
  await db.execute(
    `UPDATE messages SET ${sets.join(', ')} WHERE folder_id = ${bind(folderId)} AND imap_uid = ${bind(uid)}`,
    values,
  );
}

export interface CachedBody {
  html: string | null;
  text: string | null;
  attachments: string | null;
}

/** Only a body that `setMessageBody` stamped counts as cached. */
export async function getMessageBody(folderId: number, uid: number): Promise<CachedBody | null> {
  const db = await getDatabase();
  const rows = await db.select<CachedBody>(
    'SELECT html_body AS html, text_body AS text, attachments_json AS attachments FROM messages ' +
      'WHERE folder_id = $1 AND imap_uid = $2 AND body_fetched_at IS NOT NULL',
    [folderId, uid],
  );
  return rows[0] ?? null;
}

export async function setMessageBody(
  folderId: number,
  uid: number,
  html: string | null,
  text: string | null,
  attachmentsJson: string | null,
): Promise<void> {
  const db = await getDatabase();
  await db.execute(
    'UPDATE messages SET html_body = $1, text_body = $2, attachments_json = $3, body_fetched_at = unixepoch() ' +
      'WHERE folder_id = $4 AND imap_uid = $5',
    [html, text, attachmentsJson, folderId, uid],
  );
}

interface AddressColumns {
  from_address: string | null;
  to_addresses: string | null;
  cc_addresses: string | null;
}

async function readAddresses(folderId: number, uid: number): Promise<AddressColumns | null> {
  const db = await getDatabase();
  const rows = await db.select<AddressColumns>(
    'SELECT from_address, to_addresses, cc_addresses FROM messages WHERE folder_id = $1 AND imap_uid = $2',
    [folderId, uid],
  );
  return rows[0] ?? null;
}

function splitAddressList(text: string | null): string[] {
  return (text ?? '').split(', ').filter((part) => part !== '');
}

export async function getMessageAddresses(
  folderId: number,
  uid: number,
): Promise<{ from: string | null; to: string[]; cc: string[] } | null> {
  const row = await readAddresses(folderId, uid);
  if (!row) return null;
  return { from: row.from_address, to: splitAddressList(row.to_addresses), cc: splitAddressList(row.cc_addresses) };
}

export async function getMessageAddressText(folderId: number, uid: number): Promise<string | null> {
  const row = await readAddresses(folderId, uid);
  if (!row) return null;
  return [row.from_address, row.to_addresses, row.cc_addresses].filter((t): t is string => !!t).join(', ');
}
