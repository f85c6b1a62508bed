// Keeping a folder's cached rows in step with the server: rows the server no longer has, and a
// mailbox recreated under the same name (a new UIDVALIDITY) whose UIDs mean other messages.
import { getDatabase } from './connection';

/**
 * Deletes the folder's rows with a UID in [low, high] that `present` lacks and, when `above` is
 * set, every row above `high`.
 */
export async function deleteRowsMissingFromPage(
  folderId: number,
  low: number,
  high: number,
  present: readonly number[],
  above: boolean,
): Promise<void> {
  const db = await getDatabase();
  const kept = JSON.stringify(present);
  await db.execute(
    'DELETE FROM messages WHERE folder_id = $1 AND imap_uid BETWEEN $2 AND $3 ' +
      'AND imap_uid NOT IN (SELECT value FROM json_each($4))',
    [folderId, low, high, kept],
  );
  if (above) await db.execute('DELETE FROM messages WHERE folder_id = $1 AND imap_uid > $2', [folderId, high]);
}

export async function deleteFolderMessages(folderId: number): Promise<void> {
  const db = await getDatabase();
  await db.execute('DELETE FROM messages WHERE folder_id = $1', [folderId]);
}

/** Message and search rows of the folder, for a mailbox whose UIDs now name other messages. */
export async function deleteFolderMail(folderId: number, accountId: number, folderPath: string): Promise<void> {
  const db = await getDatabase();
  await db.execute('DELETE FROM messages WHERE folder_id = $1', [folderId]);
  await db.execute('DELETE FROM search_index WHERE account_id = $1 AND folder_path = $2', [accountId, folderPath]);
}

export async function getFolderUidValidity(folderId: number): Promise<number | null> {
  const db = await getDatabase();
  const rows = await db.select<{ uid_validity: number | null }>('SELECT uid_validity FROM folders WHERE id = $1', [
    folderId,
  ]);
  return rows[0]?.uid_validity ?? null;
}

export async function setFolderUidValidity(folderId: number, value: number): Promise<void> {
  const db = await getDatabase();
  await db.execute('UPDATE folders SET uid_validity = $1 WHERE id = $2', [value, folderId]);
}
