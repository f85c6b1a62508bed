// The open backup dialog, over the settings page that opened it; it goes when the settings close.
import { useEffect } from 'react';
import { useBackupDialogsStore } from '../../stores/backupStore';
import { ExportAccountsDialog } from './ExportAccountsDialog';
import { ImportAccountsDialog } from './ImportAccountsDialog';

export function BackupDialogs() {
  const { open, accounts, closeBackupDialog, afterImport } = useBackupDialogsStore();
  useEffect(() => closeBackupDialog, [closeBackupDialog]);
  if (open === 'export')
    return <ExportAccountsDialog accounts={accounts.filter((a) => a.oauth === null)} onClose={closeBackupDialog} />;
  if (open === 'import') return <ImportAccountsDialog existing={accounts} onClose={closeBackupDialog} onImported={afterImport} />;
  return null;
}
