// The composer's saved drafts.
import { emptyToNull, getDatabase, placeholders } from './connection';

export type ComposeMode = 'new' | 'reply' | 'replyAll' | 'forward';

export interface DraftFields {
  accountId: number;
  mode: ComposeMode;
  replyUid: number | null;
  replyFolderId: number | null;
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  htmlBody: string;
  textBody: string;
  /** The chosen send-as address; empty for the account's own. */
  fromAddress: string;
}

export interface DraftRow {
  id: number;
  account_id: number;
  mode: ComposeMode;
  reply_uid: number | null;
  reply_folder_id: number | null;
  to_addresses: string | null;
  cc_addresses: string | null;
  bcc_addresses: string | null;
  subject: string | null;
  html_body: string | null;
  text_body: string | null;
  from_address: string | null;
  updated_at: number;
}

const DRAFT_COLUMNS =
  'id, account_id, mode, reply_uid, reply_folder_id, to_addresses, cc_addresses, bcc_addresses, subject, ' +
  'html_body, text_body, from_address, updated_at';

// An empty From stands for the account's own address, so both spellings find each other.
const fromOrOwn = (expr: string) =>
  `LOWER(TRIM(COALESCE(NULLIF(TRIM(COALESCE(${expr}, '')), ''), (SELECT email FROM accounts WHERE id = $1))))`;

// Drafts of messages on their way out stay out of reach: those queued in the Outbox (and so in
// their Undo window) and those the caller names (a send under way, an Undo window without a row).
function notOnItsWay(first: number, busy: readonly number[]): string {
  const named = busy.length ? ` AND id NOT IN (${placeholders(first, busy.length)})` : '';
  return 'AND id NOT IN (SELECT draft_id FROM scheduled_sends WHERE draft_id IS NOT NULL)' + named;
}

/**
 * The draft to reopen. New mail: by account, mode and From. A reply or forward: by its UID,
 * preferring a draft that names the folder over one saved before folders were recorded.
 * Among equals the newest wins (the id breaks ties within one second).
 */
export async function findDraft(
  accountId: number,
  mode: ComposeMode,
  replyUid: number | null | undefined,
  fromAddress: string | null = null,
  replyFolderId: number | null = null,
  busyDraftIds: readonly number[] = [],
): Promise<DraftRow | null> {
  const db = await getDatabase();
  let rows: DraftRow[];
  if (replyUid === null || replyUid === undefined) {
    rows = await db.select<DraftRow>(
      `SELECT ${DRAFT_COLUMNS} FROM drafts WHERE account_id = $1 AND mode = $2 AND reply_uid IS NULL ` +
        `AND ${fromOrOwn('from_address')} = ${fromOrOwn('$3')} ${notOnItsWay(4, busyDraftIds)} ` +
        'ORDER BY updated_at DESC, id DESC LIMIT 1',
      [accountId, mode, fromAddress, ...busyDraftIds],
    );
  } else {
    rows = await db.select<DraftRow>(
      `SELECT ${DRAFT_COLUMNS} FROM drafts WHERE account_id = $1 AND mode = $2 AND reply_uid = $3 ` +
        `AND (reply_folder_id = $4 OR reply_folder_id IS NULL) ${notOnItsWay(5, busyDraftIds)} ` +
        'ORDER BY reply_folder_id IS NULL, updated_at DESC, id DESC LIMIT 1',
      [accountId, mode, replyUid, replyFolderId, ...busyDraftIds],
    );
  }
  return rows[0] ?? null;
}

export async function insertDraft(fields: DraftFields): Promise<number> {
  const db = await getDatabase();
  const result = await db.execute(
    'INSERT INTO drafts (account_id, mode, reply_uid, reply_folder_id, to_addresses, cc_addresses, bcc_addresses, ' +
      'subject, html_body, text_body, from_address, updated_at) ' +
      'VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, unixepoch())',
    [
      fields.accountId,
      fields.mode,
      fields.replyUid ?? null,
      fields.replyFolderId ?? null,
      emptyToNull(fields.to),
      emptyToNull(fields.cc),
      emptyToNull(fields.bcc),
      emptyToNull(fields.subject),
      emptyToNull(fields.htmlBody),
      emptyToNull(fields.textBody),
      emptyToNull(fields.fromAddress),
    ],
  );
  return Number(result.lastInsertId);
}

/**
 * Never changes mode or reply UID; records the folder only in a draft that has none. Answers the
 * rows changed: 0 when the draft is gone.
 */
export async function updateDraft(id: number, fields: DraftFields): Promise<number> {
  const db = await getDatabase();
  const result = await db.execute(
    'UPDATE drafts SET to_addresses = $1, cc_addresses = $2, bcc_addresses = $3, subject = $4, html_body = $5, ' +
      'text_body = $6, from_address = $7, reply_folder_id = COALESCE(reply_folder_id, $9), updated_at = unixepoch() ' +
      'WHERE id = $8',
    [
      emptyToNull(fields.to),
      emptyToNull(fields.cc),
      emptyToNull(fields.bcc),
      emptyToNull(fields.subject),
      emptyToNull(fields.htmlBody),
      emptyToNull(fields.textBody),
      emptyToNull(fields.fromAddress),
      id,
      fields.replyFolderId ?? null,
    ],
  );
  return Number(result.rowsAffected);
}

export async function getDraft(id: number): Promise<DraftRow | null> {
  const db = await getDatabase();
  const rows = await db.select<DraftRow>(`SELECT ${DRAFT_COLUMNS} FROM drafts WHERE id = $1`, [id]);
  return rows[0] ?? null;
}

/** Whether the draft is still there and no queued message names it. */
export async function draftAwaitsSending(id: number): Promise<boolean> {
  const db = await getDatabase();
  const rows = await db.select<{ n: number }>(
    'SELECT COUNT(*) AS n FROM drafts WHERE id = $1 AND id NOT IN ' +
      '(SELECT draft_id FROM scheduled_sends WHERE draft_id IS NOT NULL)',
    [id],
  );
  return Number(rows[0]?.n ?? 0) > 0;
}

export async function deleteDraft(id: number): Promise<void> {
  const db = await getDatabase();
  await db.execute('DELETE FROM drafts WHERE id = $1', [id]);
}
