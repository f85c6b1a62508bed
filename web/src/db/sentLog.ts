// The local record of sent mail; only ever inserted, never read back by the page.
import { bool01, emptyToNull, getDatabase } from './connection';
import type { ComposeMode } from './drafts';

export interface SentLogEntry {
  accountId: number;
  providerMessageId: string | null;
  mode: ComposeMode;
  replyUid: number | null;
  fromAddress: string;
  toAddresses: string;
  ccAddresses: string | null;
  bccAddresses: string | null;
  subject: string | null;
  htmlBody: string | null;
  textBody: string | null;
  attachmentsJson: string | null;
  imapAppended: boolean;
  sentAt: number;
}

export async function insertSentLog(entry: SentLogEntry): Promise<number> {
  const db = await getDatabase();
  const result = await db.execute(
    'INSERT INTO sent_log (account_id, provider_message_id, mode, reply_uid, from_address, to_addresses, ' +
      'cc_addresses, bcc_addresses, subject, html_body, text_body, attachments_json, imap_appended, sent_at) ' +
      'VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14)',
    [
      entry.accountId,
      entry.providerMessageId ?? null,
      entry.mode,
      entry.replyUid ?? null,
      entry.fromAddress,
      entry.toAddresses,
      emptyToNull(entry.ccAddresses),
      emptyToNull(entry.bccAddresses),
      entry.subject ?? null,
      entry.htmlBody ?? null,
      entry.textBody ?? null,
      entry.attachmentsJson ?? null,
      bool01(entry.imapAppended),
      entry.sentAt,
    ],
  );
  return Number(result.lastInsertId);
}
