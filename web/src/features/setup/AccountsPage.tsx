// The Accounts settings page: the account list, and adding, editing, pausing and removing accounts.
import { Plus } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import type { AccountRow } from '../../db';
import { DEFAULT_ACCOUNT_COLOUR } from '../../domain/avatar';
import { guidedProviders, guidedRoute, removalText, type GuidedProviderId, type GuidedRoute, type ProviderKey } from '../../domain/setup';
import { Avatar, Button, ConfirmDialog, classNames } from '../../kit';
import { useAccountsStore } from '../../stores/accountsStore';
import { useCloudStore } from '../../stores/cloudStore';
import {
  afterAccountSaved,
  errorText,
  localMailOf,
  readAccountRows,
  removeAccount,
} from '../../stores/accountSetupActions';
import { ExportAccountsDialog, ImportAccountsDialog } from '../backup';
import { PageHeader } from '../settings/SettingsParts';
import { AccountActionsMenu } from './AccountActionsMenu';
import { AccountForm, type SetupPrefill } from './AccountForm';
import { FormError } from './FormParts';
import { GuidedSetup } from './GuidedSetup';
import { useProviderDescriptions } from './hooks';
import { MicrosoftSignIn } from './MicrosoftSignIn';
import { NoAccountsState } from './NoAccountsState';
import { ProviderPicker, type PickedProvider } from './ProviderPicker';
import './setup.css';

type View = 'list' | 'choose' | 'guided' | 'signin' | 'form';
interface Target {
  email: string;
  displayName: string;
}

function serverLine(row: AccountRow): string {
  const sending = row.smtp_mode === 'resend' ? ' Resend' : ` SMTP ${row.smtp_host ?? ''}:${row.smtp_port ?? ''}`;
  return `${row.email} · IMAP ${row.imap_host}:${row.imap_port} ·${sending}`;
}

type Glyph = 'pause' | 'play' | 'pencil' | 'trash';

function IconButton({ label, glyph, onClick }: { label: string; glyph: Glyph; onClick(): void }) {
  return (
    <button type="button" className="icon-button" aria-label={label} title={label} onClick={onClick}>
      <span className={`setup-glyph setup-glyph-${glyph}`} aria-hidden="true" />
    </button>
  );
}

export function AccountsPage() {
  const [view, setView] = useState<View>('list');
  const [rows, setRows] = useState<AccountRow[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<AccountRow | null>(null);
  const [prefill, setPrefill] = useState<SetupPrefill | null>(null);
  const [guided, setGuided] = useState<(Target & { provider: GuidedProviderId }) | null>(null);
  const [microsoft, setMicrosoft] = useState<Target | null>(null);
  const [route, setRoute] = useState<GuidedRoute | null>('password');
  const [exportOpen, setExportOpen] = useState(false);
  const [importOpen, setImportOpen] = useState(false);
  const [removing, setRemoving] = useState<{ row: AccountRow; text: string } | null>(null);
  const pausedIds = useAccountsStore((s) => s.pausedIds);
  const setAccountPaused = useAccountsStore((s) => s.setAccountPaused);
  const loadAccounts = useAccountsStore((s) => s.loadAccounts);
  const descriptions = useProviderDescriptions();

  // The first read starts as the page first renders, not after that render has been painted.
  const [firstRead] = useState(readAccountRows);
  const firstUsed = useRef(false);

  // "Loading…" stands only for the first read; a reload keeps the list shown until the new rows are in.
  const reload = useCallback(async (pending?: Promise<AccountRow[]>) => {
    setError(null);
    try {
      setRows(await (pending ?? readAccountRows()));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setLoading(false);
    }
  }, []);

  // A sync that changed local accounts redraws the list.
  const appliedChanges = useCloudStore((s) => s.appliedChanges);
  useEffect(() => {
    const pending = firstUsed.current ? undefined : firstRead;
    firstUsed.current = true;
    void reload(pending);
  }, [reload, firstRead, appliedChanges]);

  const clearAll = () => {
    setEditing(null);
    setPrefill(null);
    setGuided(null);
    setMicrosoft(null);
  };
  const toList = () => {
    clearAll();
    setView('list');
  };
  const startAdd = () => {
    clearAll();
    setView('choose');
  };
  const saved = async () => {
    toList();
    await reload();
    await afterAccountSaved();
  };
  const act = (run: () => Promise<unknown>) => {
    setError(null);
    run().catch((e) => setError(errorText(e)));
  };
  // A count that cannot be read still lets the account go: the question then says so.
  const askRemove = (row: AccountRow) => {
    setError(null);
    localMailOf(row.id).then(
      (counts) => setRemoving({ row, text: removalText(counts) }),
      () => setRemoving({ row, text: removalText(null) }),
    );
  };
  const confirmRemove = () => {
    const row = removing?.row;
    setRemoving(null);
    if (!row) return;
    act(async () => {
      await removeAccount(row.id);
      await reload();
    });
  };
  const pick = (id: PickedProvider) => {
    if (id === 'other') {
      setPrefill(null);
      setView('form');
    } else if (id === 'microsoft') {
      setMicrosoft({ email: '', displayName: '' });
      setView('signin');
    } else {
      setGuided({ provider: id, email: '', displayName: '' });
      setRoute(guidedRoute(id, descriptions, ''));
      setView('guided');
    }
  };
  const useProvider = (provider: ProviderKey, email: string, displayName: string) => {
    if (provider === 'microsoft') {
      setMicrosoft({ email, displayName });
      setView('signin');
    } else {
      setGuided({ provider, email, displayName });
      setRoute(guidedRoute(provider, descriptions, email));
      setView('guided');
    }
  };

  if (view === 'choose') {
    return (
      <>
        <PageHeader title="Add mail account" description="Choose where your email is." />
        <ProviderPicker withMicrosoft={!!descriptions?.microsoft} onPick={pick} onCancel={toList} />
      </>
    );
  }
  if (view === 'guided' && guided) {
    const name = guidedProviders.find((p) => p.id === guided.provider)?.name ?? '';
    return (
      <>
        <PageHeader
          title={`Add ${name} account`}
          description={
            route === 'browser'
              ? `Sign in with your ${name} account in the browser.`
              : route === 'password'
                ? `${name} needs an app password: a separate password made just for Pelory.`
                : null
          }
        />
        <GuidedSetup
          key={guided.provider}
          provider={guided.provider}
          initialEmail={guided.email}
          initialName={guided.displayName}
          existing={rows}
          onSaved={() => void saved()}
          onBack={() => {
            setGuided(null);
            setView('choose');
          }}
          onManual={(p) => {
            setPrefill(p);
            setView('form');
          }}
          onRoute={setRoute}
        />
      </>
    );
  }
  if (view === 'signin' && microsoft) {
    return (
      <>
        <PageHeader title="Add Microsoft account" description="Sign in with your Microsoft account in the browser." />
        <MicrosoftSignIn
          initialEmail={microsoft.email}
          initialName={microsoft.displayName}
          existing={rows}
          onSaved={() => void saved()}
          onBack={() => {
            setMicrosoft(null);
            setView('choose');
          }}
        />
      </>
    );
  }
  if (view === 'form') {
    const description = editing
      ? editing.oauth
        ? 'Change only what you need.'
        : 'Passwords are pre-filled from the database. Change only what you need.'
      : 'Fill in IMAP for receiving, and SMTP or Resend for sending.';
    return (
      <>
        <PageHeader title={editing ? 'Edit mail account' : 'Add mail account'} description={description} />
        <AccountForm
          key={editing?.id ?? 'new'}
          editing={editing}
          prefill={prefill}
          existing={rows}
          onSaved={() => void saved()}
          onCancel={toList}
          onUseProvider={!editing && !prefill ? useProvider : undefined}
        />
      </>
    );
  }

  const exportable = rows.filter((r) => !r.oauth);
  return (
    <>
      <div className="setup-list-header">
        <PageHeader title="Mail accounts" description="The mailboxes Pelory reads and sends from. They are separate from your Pelory account." />
        <div className="setup-list-tools">
          <AccountActionsMenu onImport={() => setImportOpen(true)} onExport={() => setExportOpen(true)} exportDisabled={exportable.length === 0} />
          <Button variant="primary" leading={<Plus size={15} />} onClick={startAdd}>
            Add mail account
          </Button>
        </div>
      </div>
      <FormError error={error} />
      {loading ? (
        <p className="setup-loading">Loading…</p>
      ) : rows.length === 0 ? (
        <NoAccountsState onAdd={startAdd} />
      ) : (
        <ul className="setup-rows" aria-label="Mail accounts">
          {rows.map((row) => {
            const paused = pausedIds.includes(row.id);
            const colour = row.color && row.color.toLowerCase() !== DEFAULT_ACCOUNT_COLOUR.toLowerCase() ? row.color : null;
            return (
              <li key={row.id} className={classNames('setup-row', paused && 'setup-row-paused')} data-account-id={row.id}>
                <Avatar name={row.display_name || row.email} address={row.email} colour={colour} size={28} className="setup-row-avatar" />
                <div className="setup-row-text">
                  <div className="setup-row-name">
                    <span>{row.display_name || row.email}</span>
                    {paused ? <span className="setup-tag">Paused</span> : null}
                  </div>
                  <div className="setup-row-detail">{serverLine(row)}</div>
                </div>
                <div className="setup-row-buttons">
                  <IconButton
                    label={paused ? 'Resume account' : 'Pause account'}
                    glyph={paused ? 'play' : 'pause'}
                    onClick={() => act(() => setAccountPaused(row.id, !paused))}
                  />
                  <IconButton
                    label="Edit account"
                    glyph="pencil"
                    onClick={() => {
                      clearAll();
                      setEditing(row);
                      setView('form');
                    }}
                  />
                  <IconButton label="Remove account" glyph="trash" onClick={() => askRemove(row)} />
                </div>
              </li>
            );
          })}
        </ul>
      )}
      <ConfirmDialog
        open={removing !== null}
        title="Remove account"
        message={removing?.text ?? ''}
        confirmLabel="Yes"
        cancelLabel="No"
        danger
        onConfirm={confirmRemove}
        onCancel={() => setRemoving(null)}
      />
      {exportOpen ? <ExportAccountsDialog accounts={exportable} onClose={() => setExportOpen(false)} /> : null}
      {importOpen ? (
        <ImportAccountsDialog
          existing={rows}
          onClose={() => setImportOpen(false)}
          onImported={() => {
            void reload();
            void loadAccounts();
          }}
        />
      ) : null}
    </>
  );
}
