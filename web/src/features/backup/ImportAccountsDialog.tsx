// Reads a backup file back: pick the file and give its password, then choose per account what happens.
import { useMemo, useState } from 'react';
import { Button, Dialog, FormField, Select, TextInput } from '../../kit';
import { errorText } from '../../domain/errorText';
import {
  chooseBackupFile,
  importRows,
  importToastText,
  readBackup,
  type ExistingAccount,
  type ImportAction,
  type ImportRow,
} from '../../stores/backupStore';
import { toast } from '../../stores/toastStore';
import { CloseButton, ErrorLine, PasswordField, SubmitForm, useBusyAction } from './BackupParts';
import './backup.css';

export interface ImportAccountsDialogProps {
  existing: readonly ExistingAccount[];
  onClose(): void;
  onImported(): void;
}

const CONFLICT_CHOICES: readonly [ImportAction, string][] = [
  ['skip', 'Skip'],
  ['overwrite', 'Overwrite'],
  ['duplicate', 'Add as new'],
];
const NEW_CHOICES: readonly [ImportAction, string][] = [
  ['create', 'Import'],
  ['skip', 'Skip'],
];

export function ImportAccountsDialog({ existing, onClose, onImported }: ImportAccountsDialogProps) {
  // Only the accounts that existed when the dialog opened count for conflicts and free copy addresses.
  const known = useMemo(() => existing.map((a) => ({ id: a.id, email: a.email })), []); // eslint-disable-line react-hooks/exhaustive-deps
  const [step, setStep] = useState<'pick' | 'preview'>('pick');
  const [path, setPath] = useState('');
  const [password, setPassword] = useState('');
  const { busy: running, start, close } = useBusyAction<'decrypting' | 'importing'>(onClose);
  const busy = running ?? '';
  const [error, setError] = useState('');
  const [rows, setRows] = useState<ImportRow[]>([]);

  const browse = async () => {
    setError('');
    try {
      const picked = await chooseBackupFile();
      if (picked) setPath(picked);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const proceed = async () => {
    if (busy) return;
    setError('');
    if (!path) {
      setError('Pick a backup file first.');
      return;
    }
    if (!password) {
      setError('Enter the backup password.');
      return;
    }
    await start('decrypting', async () => {
      try {
        setRows(await readBackup(path, password, known));
        setStep('preview');
      } catch (e) {
        setError(errorText(e));
      }
    });
  };

  const run = () =>
    start('importing', async () => {
      const counts = await importRows(rows, known);
      toast.success(importToastText(counts));
      onImported();
      onClose();
    });

  const choose = (index: number, action: ImportAction) =>
    setRows((now) => now.map((r, i) => (i === index ? { ...r, action } : r)));

  const footer =
    step === 'pick' ? (
      <>
        <Button disabled={busy !== ''} onClick={close}>
          Cancel
        </Button>
        <Button variant="primary" disabled={busy !== ''} onClick={() => void proceed()}>
          {busy === 'decrypting' ? 'Decrypting…' : 'Continue'}
        </Button>
      </>
    ) : (
      <>
        <Button disabled={busy !== ''} onClick={() => setStep('pick')}>
          Back
        </Button>
        <Button variant="primary" disabled={busy !== ''} onClick={() => void run()}>
          {busy === 'importing' ? 'Importing…' : 'Import'}
        </Button>
      </>
    );

  return (
    <Dialog
      open
      title="Import accounts"
      onClose={close}
      width={480}
      className="backup-dialog"
      icon={<CloseButton onClose={close} disabled={busy !== ''} />}
      footer={footer}
    >
      {step === 'pick' ? (
        <SubmitForm onSubmit={() => void proceed()}>
          <FormField label="Backup file" htmlFor="backup-file">
            <div className="backup-file">
              <TextInput id="backup-file" readOnly value={path} placeholder="No file selected" />
              <Button data-autofocus disabled={busy !== ''} onClick={() => void browse()}>
                Browse…
              </Button>
            </div>
          </FormField>
          <PasswordField
            id="backup-open-password"
            label="Backup password"
            autoComplete="current-password"
            value={password}
            onChange={setPassword}
          />
        </SubmitForm>
      ) : (
        <ul className="import-rows" aria-label="Accounts in the backup">
          {rows.length === 0 ? <li className="settings-muted">This backup holds no accounts.</li> : null}
          {rows.map((row, i) => (
            <li key={i} className="import-row">
              <div className="import-row-text">
                <div className="import-row-email">{row.email || '(unreadable entry)'}</div>
                <div className="import-row-state">
                  {row.entry === null ? 'Unreadable — will not be imported' : row.conflictId !== null ? 'Already in this Pelory' : 'New'}
                </div>
              </div>
              {row.entry !== null ? (
                <Select
                  className="import-row-choice"
                  aria-label={`What to do with ${row.email}`}
                  value={row.action}
                  onChange={(e) => choose(i, e.target.value as ImportAction)}
                >
                  {(row.conflictId !== null ? CONFLICT_CHOICES : NEW_CHOICES).map(([value, label]) => (
                    <option key={value} value={value}>
                      {label}
                    </option>
                  ))}
                </Select>
              ) : null}
            </li>
          ))}
        </ul>
      )}
      <ErrorLine error={error} />
    </Dialog>
  );
}
