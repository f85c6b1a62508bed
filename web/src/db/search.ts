// The flat search index, keyed by folder path so it outlives a folder row being pruned and made again.
import { getDatabase, placeholders } from './connection';

export interface SearchRowInput {
  accountId: number;
  folderPath: string;
  imapUid: number;
  subject: string | null;
  fromAddress: string | null;
  toAddresses: string | null;
  snippet: string | null;
  receivedAt: number | null;
}

export const SEARCH_BATCH_ROWS = 100;

const SEARCH_COLUMNS = [
  'account_id',
  'folder_path',
  'imap_uid',
  'subject',
  'from_address',
  'to_addresses',
  'snippet',
  'received_at',
];

// `text_body` and `indexed_at` keep what they hold.
const SEARCH_CONFLICT =
  ' ON CONFLICT(account_id, folder_path, imap_uid) DO UPDATE SET subject = excluded.subject, ' +
  'from_address = excluded.from_address, to_addresses = excluded.to_addresses, ' +
  'snippet = excluded.snippet, received_at = excluded.received_at';

export function searchInsertStatement(count: number): string {
  const width = SEARCH_COLUMNS.length;
  const groups: string[] = [];
  for (let k = 0; k < count; k++) groups.push(`(${placeholders(k * width + 1, width)})`);
  return `INSERT INTO search_index (${SEARCH_COLUMNS.join(', ')}) VALUES ${groups.join(', ')}${SEARCH_CONFLICT}`;
}

export async function upsertSearchIndexBulk(rows: readonly SearchRowInput[]): Promise<void> {
  if (rows.length === 0) return;
  const db = await getDatabase();
  for (let start = 0; start < rows.length; start += SEARCH_BATCH_ROWS) {
    const batch = rows.slice(start, start + SEARCH_BATCH_ROWS);
    await db.execute(
      searchInsertStatement(batch.length),
      batch.flatMap((r) => [
        r.accountId,
        r.folderPath,
        r.imapUid,
        r.subject ?? null,
        r.fromAddress ?? null,
        r.toAddresses ?? null,
        r.snippet ?? null,
        r.receivedAt ?? null,
      ]),
    );
  }
}

export async function setSearchIndexBody(
  accountId: number,
  folderPath: string,
  uid: number,
  text: string | null,
): Promise<void> {
  const db = await getDatabase();
  await db.execute(
    'UPDATE search_index SET text_body = $4 WHERE account_id = $1 AND folder_path = $2 AND imap_uid = $3',
    [accountId, folderPath, uid, text],
  );
}
