// What an account holds only on this computer: queued sends and drafts, lost with the account.
import { getDatabase } from './connection';

export interface LocalMailCounts {
  outbox: number;
  drafts: number;
}

/** Drafts already queued in the Outbox count once, as Outbox messages. */
export async function countLocalMail(accountId: number): Promise<LocalMailCounts> {
  const db = await getDatabase();
  const rows = await db.select<{ outbox: number; drafts: number }>(
    'SELECT (SELECT COUNT(*) FROM scheduled_sends WHERE account_id = $1) AS outbox, ' +
      '(SELECT COUNT(*) FROM drafts WHERE account_id = $1 AND id NOT IN ' +
      '(SELECT draft_id FROM scheduled_sends WHERE draft_id IS NOT NULL)) AS drafts',
    [accountId],
  );
  return { outbox: Number(rows[0]?.outbox ?? 0), drafts: Number(rows[0]?.drafts ?? 0) };
}
