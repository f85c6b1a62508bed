// The list rows of a conversation's members, for the reader's cards.
import { getDatabase, placeholders } from '../db/connection';

export interface ConversationRow {
  uid: number;
  fromAddress: string;
  snippet: string | null;
  receivedAt: number | null;
  isUnread: boolean;
}

export async function conversationRows(folderId: number, uids: readonly number[]): Promise<Map<number, ConversationRow>> {
  const rows = new Map<number, ConversationRow>();
  if (folderId <= 0 || uids.length === 0) return rows;
  const db = await getDatabase();
  const found = await db.select<{ uid: number; fromAddress: string | null; snippet: string | null; receivedAt: number | null; isUnread: number }>(
    'SELECT imap_uid AS uid, from_address AS fromAddress, snippet, received_at AS receivedAt, is_unread AS isUnread ' +
      `FROM messages WHERE folder_id = $1 AND imap_uid IN (${placeholders(2, uids.length)})`,
    [folderId, ...uids],
  );
  for (const r of found)
    rows.set(Number(r.uid), {
      uid: Number(r.uid),
      fromAddress: r.fromAddress ?? '',
      snippet: r.snippet,
      receivedAt: r.receivedAt,
      isUnread: Number(r.isUnread) === 1,
    });
  return rows;
}
