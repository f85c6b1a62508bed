// The Outbox queue (`scheduled_sends`): sends queued for later or while offline.
import { getDatabase } from './connection';
import type { ComposeMode } from './drafts';

export interface ScheduledSendInput {
  accountId: number;
  payloadJson: string;
  mode: ComposeMode;
  replyUid: number | null;
  draftId: number | null;
  scheduledAt: number;
}

export interface ScheduledSendRow {
  id: number;
  account_id: number;
  payload_json: string;
  mode: ComposeMode;
  reply_uid: number | null;
  draft_id: number | null;
  scheduled_at: number;
  created_at: number;
}

export async function insertScheduledSend(input: ScheduledSendInput): Promise<number> {
  const db = await getDatabase();
  const result = await db.execute(
    'INSERT INTO scheduled_sends (account_id, payload_json, mode, reply_uid, draft_id, scheduled_at) ' +
      'VALUES ($1, $2, $3, $4, $5, $6)',
    [input.accountId, input.payloadJson, input.mode, input.replyUid ?? null, input.draftId ?? null, input.scheduledAt],
  );
  return Number(result.lastInsertId);
}

// Equal deadlines go out in the order they were queued.
export async function listScheduledSends(): Promise<ScheduledSendRow[]> {
  const db = await getDatabase();
  return db.select<ScheduledSendRow>('SELECT * FROM scheduled_sends ORDER BY scheduled_at ASC, id ASC');
}

export async function listDueScheduledSends(now: number): Promise<ScheduledSendRow[]> {
  const db = await getDatabase();
  return db.select<ScheduledSendRow>(
    'SELECT * FROM scheduled_sends WHERE scheduled_at <= $1 ORDER BY scheduled_at ASC, id ASC',
    [now],
  );
}

export async function getScheduledSend(id: number): Promise<ScheduledSendRow | null> {
  const db = await getDatabase();
  const rows = await db.select<ScheduledSendRow>('SELECT * FROM scheduled_sends WHERE id = $1', [id]);
  return rows[0] ?? null;
}

/** Answers the rows removed: 0 when the row was already gone (sent, undone or edited). */
export async function deleteScheduledSend(id: number): Promise<number> {
  const db = await getDatabase();
  const result = await db.execute('DELETE FROM scheduled_sends WHERE id = $1', [id]);
  return Number(result.rowsAffected);
}
