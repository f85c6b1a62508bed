// Seals the ticked accounts with a password of the user's into one backup file.
import { useState } from 'react';
import { Button, Dialog } from '../../kit';
import { errorText } from '../../domain/errorText';
import {
  chooseBackupTarget,
  exportedToastText,
  exportProblem,
  sealAccounts,
  writeBackup,
} from '../../stores/backupStore';
import { toast } from '../../stores/toastStore';
import { CloseButton, ErrorLine, PasswordField, SubmitForm, useBusyAction } from './BackupParts';
import './backup.css';

export interface OfferedAccount {
  id: number;
  email: string;
  display_name?: string | null;
}

export interface ExportAccountsDialogProps {
  accounts: readonly OfferedAccount[];
  onClose(): void;
}

export function ExportAccountsDialog({ accounts, onClose }: ExportAccountsDialogProps) {
  const [ticked, setTicked] = useState<Set<number>>(() => new Set(accounts.map((a) => a.id)));
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [error, setError] = useState('');
  const { busy: running, start, close } = useBusyAction<'encrypting'>(onClose);
  const busy = running !== null;

  const toggle = (id: number) =>
    setTicked((now) => {
      const next = new Set(now);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const run = async () => {
    if (busy) return;
    setError('');
    const problem = exportProblem(ticked.size, password, confirmation);
    if (problem) {
      setError(problem);
      return;
    }
    await start('encrypting', async () => {
      try {
        const ids = accounts.filter((a) => ticked.has(a.id)).map((a) => a.id);
        const sealed = await sealAccounts(ids, password);
        const path = await chooseBackupTarget();
        if (path === null) return;
        await writeBackup(path, sealed);
        toast.success(exportedToastText(ids.length));
        onClose();
      } catch (e) {
        setError(errorText(e));
      }
    });
  };

  return (
    <Dialog
      open
      title="Export accounts"
      onClose={close}
      width={460}
      className="backup-dialog"
      icon={<CloseButton onClose={close} disabled={busy} />}
      footer={
        <>
          <Button disabled={busy} onClick={close}>
            Cancel
          </Button>
          <Button variant="primary" disabled={busy} onClick={() => void run()}>
            {busy ? 'Encrypting…' : 'Export'}
          </Button>
        </>
      }
    >
      <p className="backup-lead">
        The chosen accounts and their passwords go into one file, encrypted with a password of your own. Accounts that
        sign in with Google or Microsoft are not included.
      </p>
      <fieldset className="backup-accounts">
        <legend>Accounts</legend>
        {accounts.map((a) => (
          <label key={a.id} className="backup-account">
            <input type="checkbox" checked={ticked.has(a.id)} onChange={() => toggle(a.id)} />
            <span className="backup-account-email">{a.email}</span>
            {a.display_name ? <span className="backup-account-name">{a.display_name}</span> : null}
          </label>
        ))}
      </fieldset>
      <SubmitForm onSubmit={() => void run()}>
        <PasswordField
          id="backup-password"
          label="Backup password"
          autoComplete="new-password"
          autoFocus
          value={password}
          onChange={setPassword}
        />
        <PasswordField
          id="backup-confirm"
          label="Confirm password"
          autoComplete="new-password"
          value={confirmation}
          onChange={setConfirmation}
        />
      </SubmitForm>
      <ErrorLine error={error} />
    </Dialog>
  );
}
