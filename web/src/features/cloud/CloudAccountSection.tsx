// The settings section "Pelory account": the sign-in panel while nobody is signed in, else the user, the sync
// line, sign-out and deletion. It also answers the store's question before a sign-in as another user.
import { useEffect, useState } from 'react';
import { reloadWindow } from '../../app/reload';
import {
  deleteConfirmation,
  lastSyncedText,
  signedInHint,
  signOutConfirmation,
  type Confirmation,
} from '../../domain/cloudAccount';
import { Button, ConfirmDialog } from '../../kit';
import { cloudErrorMessage, useCloudStore } from '../../stores/cloudStore';
import { PageHeader, SettingsRow } from '../settings/SettingsParts';
import { FormError } from '../setup/FormParts';
import { CloudSignInPanel } from './CloudSignInPanel';
import './cloud.css';

type Asking = Confirmation & { danger?: boolean; answer(yes: boolean): void };

const SYNC_HINT = 'Your mail accounts, passwords included, are kept encrypted on the Pelory server.';

export function CloudAccountSection() {
  const user = useCloudStore((s) => s.user);
  const syncing = useCloudStore((s) => s.syncing);
  const lastSyncedAt = useCloudStore((s) => s.lastSyncedAt);
  const [asking, setAsking] = useState<Asking | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const ask = (question: Confirmation, danger = false) =>
    new Promise<boolean>((resolve) =>
      setAsking({
        ...question,
        danger,
        answer(yes) {
          setAsking(null);
          resolve(yes);
        },
      }),
    );

  useEffect(() => {
    const store = useCloudStore.getState();
    store.setConfirmSwitch((question) => ask(question, true));
    return () => store.setConfirmSwitch(null);
  }, []);

  const leave = async (kind: 'signOut' | 'delete') => {
    setError(null);
    const store = useCloudStore.getState();
    let summary;
    try {
      summary = await store.leavingSummary();
    } catch {
      summary = { microsoft: 0, note: '' };
    }
    const question =
      kind === 'signOut' ? signOutConfirmation(summary.microsoft, summary.note) : deleteConfirmation(summary.note);
    if (!(await ask(question, kind === 'delete'))) return;
    setBusy(true);
    try {
      await (kind === 'signOut' ? store.signOut() : store.deleteAccount());
      await reloadWindow();
    } catch (e) {
      setError(cloudErrorMessage(e));
      setBusy(false);
    }
  };

  return (
    <div className="cloud-section">
      <PageHeader
        title="Pelory account"
        description="The account you sign in to Pelory with. It is separate from your mail accounts and keeps them in sync across your devices."
      />
      {user ? (
        <>
          <FormError error={error} />
          <SettingsRow label="Signed in to Pelory" hint={signedInHint(user)}>
            <Button disabled={busy} onClick={() => void leave('signOut')}>
              Sign out
            </Button>
          </SettingsRow>
          <SettingsRow
            label="Sync"
            hint={syncing ? 'Syncing…' : lastSyncedAt === null ? SYNC_HINT : `${SYNC_HINT} ${lastSyncedText(lastSyncedAt)}`}
          />
          <SettingsRow label="Delete account" hint="Deletes the Pelory account and everything the server keeps for it.">
            <Button variant="danger" disabled={busy} onClick={() => void leave('delete')}>
              Delete account
            </Button>
          </SettingsRow>
        </>
      ) : (
        <CloudSignInPanel />
      )}
      <ConfirmDialog
        open={asking !== null}
        title={asking?.title ?? ''}
        message={asking?.message ?? ''}
        confirmLabel={asking?.confirm}
        danger={asking?.danger}
        onConfirm={() => asking?.answer(true)}
        onCancel={() => asking?.answer(false)}
      />
    </div>
  );
}
