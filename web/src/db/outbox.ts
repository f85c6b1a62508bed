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
  /** The message's key when an attempt before the row already carried it; a new one is drawn otherwise. */
  sendKey?: string | null;
}

/** 'waiting' until a worker claims the row; 'sending' while the holder of the claim sends it. */
export type ScheduledSendState = 'waiting' | 'sending';

export interface ScheduledSendRow {
  id: number;
  account_id: number;
  payload_json: string;
  mode: ComposeMode;
  reply_uid: number | null;
  draft_id: number | null;
  scheduled_at: number;
  created_at: number;
  state: ScheduledSendState;
  /** Drawn once per message (before its first attempt, or with its row): it names every attempt to the sending API. */
  send_key: string | null;
}

export async function insertScheduledSend(input: ScheduledSendInput): Promise<number> {
  const db = await getDatabase();
  const result = await db.execute(
    'INSERT INTO scheduled_sends (account_id, payload_json, mode, reply_uid, draft_id, scheduled_at, send_key) ' +
      'VALUES ($1, $2, $3, $4, $5, $6, $7)',
    [
      input.accountId,
      input.payloadJson,
      input.mode,
      input.replyUid ?? null,
      input.draftId ?? null,
      input.scheduledAt,
      input.sendKey ?? newSendKey(),
    ],
  );
  return Number(result.lastInsertId);
}

// Equal deadlines go out in the order they were queued.
export async function listScheduledSends(): Promise<ScheduledSendRow[]> {
  const db = await getDatabase();
  return db.select<ScheduledSendRow>('SELECT * FROM scheduled_sends ORDER BY scheduled_at ASC, id ASC');
}

/** Due rows still waiting; a row in 'sending' is somebody's, or was interrupted, and is never listed here. */
export async function listDueScheduledSends(now: number): Promise<ScheduledSendRow[]> {
  const db = await getDatabase();
  return db.select<ScheduledSendRow>(
    "SELECT * FROM scheduled_sends WHERE scheduled_at <= $1 AND state = 'waiting' ORDER BY scheduled_at ASC, id ASC",
    [now],
  );
}

/** A random key for one message (rows queued before keys existed get theirs when first claimed). */
export function newSendKey(): string {
  const bytes = new Uint8Array(12);
  crypto.getRandomValues(bytes);
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

/**
 * Claims a waiting row for sending: true when this caller now holds it, false when it is gone or another holds
 * it. Only the holder sends the row. A row without a key takes `key`, so the row's key is its listed one or `key`.
 */
export async function claimScheduledSend(id: number, key: string): Promise<boolean> {
  const db = await getDatabase();
  const result = await db.execute(
    "UPDATE scheduled_sends SET state = 'sending', send_key = COALESCE(send_key, $2) WHERE id = $1 AND state = 'waiting'",
    [id, key],
  );
  return Number(result.rowsAffected) === 1;
}

/** Gives a claimed row back to the queue (its send failed), or puts an interrupted one back on request. */
export async function releaseScheduledSend(id: number): Promise<void> {
  const db = await getDatabase();
  await db.execute("UPDATE scheduled_sends SET state = 'waiting' WHERE id = $1 AND state = 'sending'", [id]);
}

/** Removes a row only while it is still waiting; answers 0 when it is gone or being sent. */
export async function withdrawScheduledSend(id: number): Promise<number> {
  const db = await getDatabase();
  const result = await db.execute("DELETE FROM scheduled_sends WHERE id = $1 AND state = 'waiting'", [id]);
  return Number(result.rowsAffected);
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
