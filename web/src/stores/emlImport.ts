// Import of .eml files chosen in the host's file dialog into the open folder.
import { accountImapConfig, getAccount } from '../db/accountRows';
import { loadAccountSecrets } from '../db/secrets';
import * as dialog from '../host/dialog';
import { ipcClient } from '../ipc/ipcClient';
import { errorText, mailListStore } from './mailListStore';
import { toast } from './toastStore';

/** Answers once the files are imported or the import failed; false when nothing was chosen or the dialog failed. */
export async function importEmlFiles(
  accountId: number,
  folderPath: string,
  folderId: number,
  onStart: () => void,
): Promise<boolean> {
  let chosen: string[] | null;
  try {
    chosen = await dialog.open({ multiple: true, filters: [{ name: 'Email', extensions: ['eml'] }] });
  } catch (e) {
    toast.error(`Import failed: ${errorText(e)}`);
    return false;
  }
  if (!chosen || chosen.length === 0) return false;
  onStart();
  try {
    const row = await getAccount(accountId);
    if (!row) throw new Error(`account ${accountId} not found`);
    const config = accountImapConfig(row, await loadAccountSecrets(accountId));
    for (const file of chosen) await ipcClient.imapImportEml(config, folderPath, file);
    const n = chosen.length;
    toast.success(`Imported ${n} message${n === 1 ? '' : 's'}`);
    void mailListStore.getState().fetchFolder(accountId, folderPath, folderId, { silent: true });
  } catch (e) {
    toast.error(`Import failed: ${errorText(e)}`);
  }
  return true;
}
