export { ExportAccountsDialog, type ExportAccountsDialogProps, type OfferedAccount } from './ExportAccountsDialog';
export { ImportAccountsDialog, type ImportAccountsDialogProps } from './ImportAccountsDialog';
export { BackupDialogs } from './BackupDialogs';
