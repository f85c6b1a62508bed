// Folder rows of an account, upserted from every folder listing.
import { getDatabase, placeholders } from './connection';

export interface FolderInput {
  accountId: number;
  path: string;
  name: string;
  delimiter: string | null;
  specialUse: string | null;
  uidValidity?: number | null;
}

export interface FolderRow {
  id: number;
  account_id: number;
  path: string;
  name: string;
  delimiter: string | null;
  special_use: string | null;
  uid_validity: number | null;
  last_uid: number | null;
  unread_count: number;
  total_count: number;
}

export async function listFolderRows(accountId: number): Promise<FolderRow[]> {
  const db = await getDatabase();
  return db.select<FolderRow>(
    'SELECT id, account_id, path, name, delimiter, special_use, uid_validity, last_uid, unread_count, total_count ' +
      'FROM folders WHERE account_id = $1',
    [accountId],
  );
}

const FOLDER_UPSERT_TAIL =
  ' ON CONFLICT(account_id, path) DO UPDATE SET ' +
  'name = excluded.name, delimiter = excluded.delimiter, special_use = excluded.special_use, ' +
  'uid_validity = COALESCE(excluded.uid_validity, folders.uid_validity)';

const folderValues = (input: FolderInput) => [
  input.accountId,
  input.path,
  input.name,
  input.delimiter,
  input.specialUse,
  input.uidValidity ?? null,
];

function folderUpsertStatement(rows: number): string {
  const tuples = Array.from({ length: rows }, (_, r) => {
    const at = r * 6;
    return `($${at + 1}, $${at + 2}, $${at + 3}, $${at + 4}, $${at + 5}, $${at + 6})`;
  });
  return `INSERT INTO folders (account_id, path, name, delimiter, special_use, uid_validity) VALUES ${tuples.join(', ')}${FOLDER_UPSERT_TAIL}`;
}

/** The id is read back by account and path: an upsert that updates reports no row id. */
export async function upsertFolder(input: FolderInput): Promise<number> {
  const db = await getDatabase();
  await db.execute(folderUpsertStatement(1), folderValues(input));
  const rows = await db.select<{ id: number }>('SELECT id FROM folders WHERE account_id = $1 AND path = $2', [
    input.accountId,
    input.path,
  ]);
  if (rows.length === 0) throw new Error('upsertFolder: row missing after insert');
  return rows[0].id;
}

/** Deletes the account's folders that the listing no longer has; their messages go with them. */
export async function pruneFolders(accountId: number, paths: readonly string[]): Promise<void> {
  const db = await getDatabase();
  if (paths.length === 0) {
    await db.execute('DELETE FROM folders WHERE account_id = $1', [accountId]);
    return;
  }
  await db.execute(
    `DELETE FROM folders WHERE account_id = $1 AND path NOT IN (${placeholders(2, paths.length)})`,
    [accountId, ...paths],
  );
}

const FOLDER_BATCH_ROWS = 500;

/**
 * The folders of one account upserted in batches, as `upsertFolder` does each; answers each
 * path's id. One statement fails as a whole: callers that need a failure per folder fall back to
 * `upsertFolder`.
 */
export async function upsertFoldersOfAccount(accountId: number, inputs: readonly FolderInput[]): Promise<Map<string, number>> {
  const db = await getDatabase();
  for (let start = 0; start < inputs.length; start += FOLDER_BATCH_ROWS) {
    const batch = inputs.slice(start, start + FOLDER_BATCH_ROWS);
    await db.execute(folderUpsertStatement(batch.length), batch.flatMap(folderValues));
  }
  const rows = await db.select<{ id: number; path: string }>('SELECT id, path FROM folders WHERE account_id = $1', [accountId]);
  return new Map(rows.map((r) => [r.path, r.id]));
}
