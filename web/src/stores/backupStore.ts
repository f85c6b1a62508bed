// The accounts backup: sealing chosen accounts into a file with a password of the user's, and reading such a file
// back one row at a time. The dialogs (features/backup) hold their own state and call these actions.
import { create } from 'zustand';
import { accountsSeam } from '../app/seams';
import { listAccounts, type AccountRow } from '../db/accountRows';
import {
  buildAccountsExport,
  exportEntryProblem,
  exportEntryToInput,
  type AccountExportEntry,
} from '../db/accountsExport';
import { insertAccount, updateAccount } from '../db/accounts';
import { updateAccountColors } from '../db/colors';
import { isPlainObject } from '../db/settings';
import { errorText } from '../domain/errorText';
import { freeCopyAddress } from '../domain/freeCopyAddress';
import * as dialog from '../host/dialog';
import { ipcClient } from '../ipc/ipcClient';

export const BACKUP_FILTERS: dialog.DialogFilter[] = [{ name: 'Pelory backup', extensions: ['pelory'] }];
export const BACKUP_DEFAULT_NAME = 'pelory-accounts.pelory';
export const MIN_BACKUP_PASSWORD = 8;
export const NO_ACCOUNTS_LIST_TEXT = 'This file holds no accounts list.';

export type ImportAction = 'create' | 'skip' | 'overwrite' | 'duplicate';

export interface ImportRow {
  /** The checked entry; null when the file's entry does not have its shape (it is written nowhere). */
  entry: AccountExportEntry | null;
  /** What is wrong with the file's entry (a field name, never a value); null for a readable one. */
  problem: string | null;
  /** What the preview names the row by: the entry's e-mail when it has one. */
  email: string;
  conflictId: number | null;
  action: ImportAction;
}

export interface ExistingAccount {
  id: number;
  email: string;
}

export interface ImportCounts {
  imported: number;
  skipped: number;
  failed: number;
}

/** The export's checks, in order; the first failing one's text, or null. */
export function exportProblem(ticked: number, password: string, confirmation: string): string | null {
  if (ticked === 0) return 'Pick at least one account.';
  if (password.length < MIN_BACKUP_PASSWORD) return `Password must be at least ${MIN_BACKUP_PASSWORD} characters.`;
  if (password !== confirmation) return "Passwords don't match.";
  return null;
}

/** The sealed backup of the accounts (no sign-in accounts ever), as the file will hold it. */
export async function sealAccounts(ids: readonly number[], password: string): Promise<string> {
  const plaintext = JSON.stringify(await buildAccountsExport(ids));
  return ipcClient.backupSeal(password, plaintext);
}

/** The chosen save path, or null when the user cancelled. */
export function chooseBackupTarget(): Promise<string | null> {
  return dialog.save({ title: 'Export accounts', defaultPath: BACKUP_DEFAULT_NAME, filters: BACKUP_FILTERS });
}

export function writeBackup(path: string, sealed: string): Promise<null> {
  return ipcClient.backupWriteFile(path, sealed);
}

export function exportedToastText(count: number): string {
  return `Exported ${count} account${count > 1 ? 's' : ''}`;
}

/** One backup file chosen to import, or null. */
export async function chooseBackupFile(): Promise<string | null> {
  const picked = await dialog.open({ title: 'Import accounts', multiple: false, directory: false, filters: BACKUP_FILTERS });
  return Array.isArray(picked) ? (picked[0] ?? null) : picked;
}

/** The rows of a decrypted backup; a text rejection for a file that is not one of version 1 with a list. */
export function importRowsOf(plaintext: string, existing: readonly ExistingAccount[]): ImportRow[] {
  const parsed: unknown = JSON.parse(plaintext);
  if (!isPlainObject(parsed)) throw NO_ACCOUNTS_LIST_TEXT;
  if (parsed.version !== 1) throw `Unsupported backup version: ${String(parsed.version)}`;
  if (!Array.isArray(parsed.accounts)) throw NO_ACCOUNTS_LIST_TEXT;
  const ids = new Map(existing.map((a) => [a.email.toLowerCase(), a.id]));
  return parsed.accounts.map((item: unknown): ImportRow => {
    const problem = exportEntryProblem(item);
    const valid = problem === null;
    const email = isPlainObject(item) && typeof item.email === 'string' ? item.email : '';
    const conflictId = valid ? (ids.get(email.toLowerCase()) ?? null) : null;
    return {
      entry: valid ? (item as AccountExportEntry) : null,
      problem,
      email,
      conflictId,
      action: conflictId === null ? 'create' : 'skip',
    };
  });
}

/** Reads, unseals and parses the file; any failure rejects with the text the dialog's error line shows. */
export async function readBackup(
  path: string,
  password: string,
  existing: readonly ExistingAccount[],
): Promise<ImportRow[]> {
  try {
    const blob = await ipcClient.backupReadFile(path);
    const plaintext = await ipcClient.backupUnseal(password, blob);
    return importRowsOf(plaintext, existing);
  } catch (e) {
    throw errorText(e);
  }
}

async function writeRow(row: ImportRow, entry: AccountExportEntry, existing: readonly ExistingAccount[]): Promise<number> {
  const input = exportEntryToInput(entry);
  if (row.action === 'overwrite' && row.conflictId !== null) {
    await updateAccount(row.conflictId, input);
    return row.conflictId;
  }
  if (row.action === 'duplicate') input.email = freeCopyAddress(entry.email, existing);
  return insertAccount(input);
}

/**
 * Runs the rows one after another. A row that fails (or whose entry was not readable) is counted and logged by its
 * error alone, never by its content, and the next row goes on. `existing` is the accounts as the dialog opened.
 */
export async function importRows(rows: readonly ImportRow[], existing: readonly ExistingAccount[]): Promise<ImportCounts> {
  const counts: ImportCounts = { imported: 0, skipped: 0, failed: 0 };
  for (const row of rows) {
    if (row.entry === null) {
      console.error('import row failed:', row.problem);
      counts.failed++;
      continue;
    }
    if (row.action === 'skip') {
      counts.skipped++;
      continue;
    }
    try {
      const id = await writeRow(row, row.entry, existing);
      if (isPlainObject(row.entry.addressColors)) await updateAccountColors(id, { addressColors: row.entry.addressColors });
      counts.imported++;
    } catch (e) {
      console.error('import row failed:', errorText(e));
      counts.failed++;
    }
  }
  return counts;
}

export function importToastText(c: ImportCounts): string {
  const parts = [
    c.imported ? `${c.imported} imported` : '',
    c.skipped ? `${c.skipped} skipped` : '',
    c.failed ? `${c.failed} failed` : '',
  ].filter(Boolean);
  return parts.length ? parts.join(', ') : 'Done';
}

// ---- which backup dialog is open ------------------------------------------------------------------------------

export interface BackupDialogsState {
  open: 'export' | 'import' | null;
  /** Every account row, read when a dialog opens. */
  accounts: AccountRow[];
  openBackupDialog(kind: 'export' | 'import'): Promise<void>;
  closeBackupDialog(): void;
  /** After an import: the accounts store reads its list again. */
  afterImport(): void;
}

export const backupDialogsStore = create<BackupDialogsState>()((set) => ({
  open: null,
  accounts: [],
  async openBackupDialog(kind) {
    const accounts = await listAccounts().catch(() => [] as AccountRow[]);
    set({ open: kind, accounts });
  },
  closeBackupDialog: () => set({ open: null }),
  afterImport() {
    void accountsSeam()?.getState().loadAccounts().catch(() => {});
  },
}));

export const useBackupDialogsStore = backupDialogsStore;
