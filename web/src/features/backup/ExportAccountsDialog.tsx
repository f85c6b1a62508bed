// Seals the ticked accounts with a password of the user's into one backup file.
import { useState } from 'react';
import { X } from 'lucide-react';
import { Button, Dialog, FormField, TextInput } from '../../kit';
import { errorText } from '../../domain/errorText';
import {
  chooseBackupTarget,
  exportedToastText,
  exportProblem,
  sealAccounts,
  writeBackup,
} from '../../stores/backupStore';
import { toast } from '../../stores/toastStore';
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
  const [busy, setBusy] = useState(false);

  const toggle = (id: number) =>
    setTicked((now) => {
      const next = new Set(now);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const run = async () => {
    setError('');
    const problem = exportProblem(ticked.size, password, confirmation);
    if (problem) {
      setError(problem);
      return;
    }
    setBusy(true);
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
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open
      title="Export accounts"
      onClose={onClose}
      width={460}
      className="backup-dialog"
      icon={<CloseButton onClose={onClose} />}
      footer={
        <>
          <Button disabled={busy} onClick={onClose}>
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
      <form
        className="backup-fields"
        onSubmit={(e) => {
          e.preventDefault();
          void run();
        }}
      >
        <FormField label="Backup password" htmlFor="backup-password">
          <TextInput
            id="backup-password"
            type="password"
            autoComplete="new-password"
            data-autofocus
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </FormField>
        <FormField label="Confirm password" htmlFor="backup-confirm">
          <TextInput
            id="backup-confirm"
            type="password"
            autoComplete="new-password"
            value={confirmation}
            onChange={(e) => setConfirmation(e.target.value)}
          />
        </FormField>
        <button type="submit" hidden />
      </form>
      {error ? (
        <p className="backup-error" role="alert">
          {error}
        </p>
      ) : null}
    </Dialog>
  );
}

export function CloseButton({ onClose }: { onClose(): void }) {
  return (
    <button type="button" className="backup-close" aria-label="Close" title="Close" onClick={onClose}>
      <X size={15} aria-hidden="true" />
    </button>
  );
}
