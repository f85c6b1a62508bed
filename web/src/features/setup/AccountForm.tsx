// The manual account form: adds an account of any provider and edits a password account.
import { useEffect, useRef, useState } from 'react';
import type { AccountInput, AccountRow } from '../../db';
import { colourForAddress, DEFAULT_ACCOUNT_COLOUR } from '../../domain/avatar';
import {
  ACCOUNT_COLOURS,
  domainLabel,
  fillPlaceholders,
  offeredSignIn,
  providerPreset,
  checkSendAs,
  saveCheckError,
  type SendAsRow,
  type ProviderKey,
} from '../../domain/setup';
import { Button, FormField, TextInput, classNames } from '../../kit';
import {
  addAccount,
  editAccount,
  forgetEntryNames,
  identitiesOf,
  namesChanged,
  secretsOf,
  testImap,
  testSmtp,
  verifyResendKey,
} from '../../stores/accountSetupActions';
import { FormError, useBusySubmit } from './FormParts';
import { useProviderDescriptions, useRecognition } from './hooks';
import { SendAsSection } from './SendAsSection';
import { SidebarSection } from './SidebarSection';
import { SignInSection } from './SignInSection';
import { SwitchToSignIn } from './SwitchToSignIn';
import { ServerFields, TestButton, useConnectionTest, type ServerValues } from './ServerFields';

export interface SetupPrefill {
  email: string;
  displayName: string;
  imap: Omit<ServerValues, 'password'>;
  smtp: Omit<ServerValues, 'password'>;
  password: string;
}

export interface AccountFormProps {
  editing: AccountRow | null;
  prefill: SetupPrefill | null;
  existing: readonly AccountRow[];
  onSaved(): void;
  onCancel(): void;
  onUseProvider?: (provider: ProviderKey, email: string, displayName: string) => void;
}

interface Touched {
  imap: boolean;
  smtp: boolean;
  imapUser: boolean;
  smtpUser: boolean;
  from: boolean;
  name: boolean;
}

const blankServer = (port: number): ServerValues => ({ host: '', port, security: 'ssl', username: '', password: '' });

function initialImap(row: AccountRow | null, prefill: SetupPrefill | null): ServerValues {
  if (row) return { host: row.imap_host, port: row.imap_port ?? 993, security: row.imap_security ?? 'ssl', username: row.imap_username ?? '', password: '' };
  if (prefill) return { ...prefill.imap, password: prefill.password };
  return blankServer(993);
}

function initialSmtp(row: AccountRow | null, prefill: SetupPrefill | null): ServerValues {
  if (row) return { host: row.smtp_host ?? '', port: row.smtp_port ?? 465, security: row.smtp_security ?? 'ssl', username: row.smtp_username ?? '', password: '' };
  if (prefill) return { ...prefill.smtp, password: prefill.password };
  return blankServer(465);
}

export function AccountForm({ editing, prefill, existing, onSaved, onCancel, onUseProvider }: AccountFormProps) {
  const adding = editing === null;
  const oauth = editing?.oauth ?? null;
  const [email, setEmail] = useState(editing?.email ?? prefill?.email ?? '');
  const [name, setName] = useState(editing?.display_name ?? prefill?.displayName ?? '');
  const [colour, setColour] = useState(editing?.color || DEFAULT_ACCOUNT_COLOUR);
  const [imap, setImap] = useState(() => initialImap(editing, prefill));
  const [smtp, setSmtp] = useState(() => initialSmtp(editing, prefill));
  const [mode, setMode] = useState<'smtp' | 'resend'>(editing?.smtp_mode === 'resend' ? 'resend' : 'smtp');
  const [apiKey, setApiKey] = useState('');
  const [from, setFrom] = useState(editing?.resend_from_address ?? '');
  const [touched, setTouched] = useState<Touched>(() => ({
    imap: !adding || !!prefill,
    smtp: !adding || !!prefill,
    imapUser: !adding || !!prefill,
    smtpUser: !adding || !!prefill,
    from: !adding,
    name: !adding || !!prefill?.displayName,
  }));
  const [sendAs, setSendAsRows] = useState<SendAsRow[]>([]);
  const [sendAsChanged, setSendAsChanged] = useState(false);
  // Each send-as address keeps its own signature, which this form does not edit.
  const signatures = useRef(new Map<string, string | null>());
  const setSendAs = (rows: SendAsRow[]) => {
    setSendAsRows(rows);
    setSendAsChanged(true);
  };
  // A browser sign-in started from the form (the switch to OAuth, or signing in again) holds the form.
  const [signingIn, setSigningIn] = useState(false);
  const descriptions = useProviderDescriptions();
  const { recognition, preset } = useRecognition(email, adding);
  const domain = email.slice(email.lastIndexOf('@') + 1);
  const localPart = email.includes('@') ? email.slice(0, email.indexOf('@')) : email;
  const switchTo = editing && !oauth && descriptions ? offeredSignIn(descriptions, editing.email, editing.imap_host) : null;
  const fillable = email.includes('@') && email.includes('.');

  useEffect(() => {
    if (!editing || editing.oauth) return;
    let live = true;
    void secretsOf(editing.id)
      .then((s) => {
        if (!live) return;
        setImap((v) => ({ ...v, password: s.imapPassword }));
        if (s.smtpPassword) setSmtp((v) => ({ ...v, password: s.smtpPassword ?? '' }));
        if (s.resendApiKey) setApiKey(s.resendApiKey);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [editing]);

  useEffect(() => {
    if (!editing) return;
    let live = true;
    void identitiesOf(editing.id)
      .then((list) => {
        if (!live) return;
        signatures.current = new Map(list.map((i) => [i.email.toLowerCase(), i.signature_html]));
        const loaded = list.map((i) => ({ email: i.email, displayName: i.display_name ?? '' }));
        setSendAsRows((added) => [...loaded, ...added]);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [editing]);

  // Fills what the user has not typed from the preset in force. Each field follows the address, the preset and its
  // own touched mark only: an edit elsewhere in the form never refills it, so a typed port or security stays until
  // the address changes.
  const { imap: imapTouched, smtp: smtpTouched, imapUser: imapUserTouched, smtpUser: smtpUserTouched } = touched;
  const { from: fromTouched, name: nameTouched } = touched;
  const filling = adding && fillable ? preset : null;
  useEffect(() => {
    if (filling && !imapTouched) setImap((v) => ({ ...v, host: filling.imap.host, port: filling.imap.port, security: filling.imap.security }));
  }, [filling, email, imapTouched]);
  useEffect(() => {
    if (filling && !smtpTouched) setSmtp((v) => ({ ...v, host: filling.smtp.host, port: filling.smtp.port, security: filling.smtp.security }));
  }, [filling, email, smtpTouched]);
  useEffect(() => {
    if (filling && !imapUserTouched) setImap((v) => ({ ...v, username: fillPlaceholders(filling.imap.username, email) }));
  }, [filling, email, imapUserTouched]);
  useEffect(() => {
    if (filling && !smtpUserTouched) setSmtp((v) => ({ ...v, username: fillPlaceholders(filling.smtp.username, email) }));
  }, [filling, email, smtpUserTouched]);
  useEffect(() => {
    if (filling && !fromTouched) setFrom(email);
  }, [filling, email, fromTouched]);
  useEffect(() => {
    if (filling && !nameTouched) setName(email.slice(0, email.indexOf('@')));
  }, [filling, email, nameTouched]);

  const autoFill = () => {
    if (!preset) return;
    setImap((v) => ({ ...v, host: preset.imap.host, port: preset.imap.port, security: preset.imap.security, username: fillPlaceholders(preset.imap.username, email) }));
    setSmtp((v) => ({ ...v, host: preset.smtp.host, port: preset.smtp.port, security: preset.smtp.security, username: fillPlaceholders(preset.smtp.username, email) }));
    if (!name) setName(localPart);
    setFrom(email);
    setTouched((t) => ({ ...t, imap: false, smtp: false, imapUser: false, smtpUser: false, from: false }));
  };

  const login = (v: ServerValues) => ({
    host: v.host.trim(),
    port: v.port,
    security: v.security,
    username: v.username.trim() || email.trim(),
    password: v.password,
  });
  // Each result holds for the values it tested; the outgoing one also for the mode it tested.
  const imapTest = useConnectionTest(JSON.stringify(login(imap)));
  const smtpTest = useConnectionTest(mode === 'smtp' ? JSON.stringify(['smtp', login(smtp)]) : JSON.stringify(['resend', apiKey]));

  // Only a host edit marks a server as typed: a port or security change leaves it to the auto-fill.
  const fieldProps = (which: 'imap' | 'smtp', set: (f: (v: ServerValues) => ServerValues) => void) => ({
    hostPlaceholder: `${which}.${domain || 'example.com'}`,
    usernamePlaceholder: email || 'username',
    onHost: (host: string) => {
      set((v) => ({ ...v, host }));
      setTouched((t) => ({ ...t, [which]: true }));
    },
    onUsername: (username: string) => {
      set((v) => ({ ...v, username }));
      setTouched((t) => ({ ...t, [which === 'imap' ? 'imapUser' : 'smtpUser']: true }));
    },
    onChange: (patch: Partial<ServerValues>) => set((v) => ({ ...v, ...patch })),
  });

  const { stage, error, submit } = useBusySubmit<'saving'>(async (setStage) => {
    if (signingIn) return;
    const check = saveCheckError({
      email,
      imapHost: imap.host,
      imapPassword: imap.password,
      sendingMode: mode,
      smtpHost: smtp.host,
      smtpPassword: smtp.password,
      resendApiKey: apiKey,
      resendFromAddress: from,
      sendAs,
      oauth: !!editing?.oauth,
    });
    if (check) throw new Error(check);
    const checked = checkSendAs(email, sendAs);
    const identities = sendAsChanged && 'rows' in checked ? checked.rows.map((r) => ({ ...r, signatureHtml: signatures.current.get(r.email.toLowerCase()) ?? null })) : null;
    const address = email.trim();
    if (adding && existing.some((r) => r.email.toLowerCase() === address.toLowerCase())) {
      throw new Error(`${address} is already in Pelory.`);
    }
    const input: AccountInput = {
      email: address,
      displayName: name.trim(),
      color: colour,
      imap: oauth ? { ...login(imap), password: '' } : login(imap),
      sendingMode: mode,
      smtp: mode === 'smtp' ? (oauth ? { ...login(smtp), password: '' } : login(smtp)) : null,
      resend: mode === 'resend' ? { apiKey, fromAddress: from.trim() || address } : null,
      signatureHtml: editing?.signature_html ?? '',
      oauth: oauth ? { provider: oauth } : null,
      identities,
    };
    setStage('saving');
    if (editing) {
      const renamed = identities ? namesChanged(editing.id, identities) : [];
      await editAccount(editing, input);
      if (renamed.length) forgetEntryNames(editing.id, renamed);
    } else await addAccount(input);
    onSaved();
  });
  const saving = stage !== null;
  const held = saving || signingIn;

  const notice = (() => {
    // Whether Microsoft sign-in exists is known only once the descriptions have answered.
    if (!adding || !recognition?.host || !descriptions) return null;
    if (recognition.host === 'microsoft' && !descriptions.microsoft) {
      return <p className="setup-notice">{`Mail for ${recognition.domain} is handled by Microsoft. Outlook and Microsoft 365 need Microsoft sign-in, which Pelory does not support yet.`}</p>;
    }
    if (!onUseProvider) return null;
    const host = recognition.host;
    const providerName = providerPreset(host).name;
    return (
      <div className="setup-notice">
        <span>{`Mail for ${recognition.domain} is handled by ${providerName}, which has its own setup.`}</span>
        <Button size="sm" onClick={() => onUseProvider(host, email.trim(), touched.name ? name : '')}>
          {`Set up with ${providerName}`}
        </Button>
      </div>
    );
  })();

  return (
    <form className="setup-form" onSubmit={submit} noValidate>
      <section className="setup-section">
        <h3 className="setup-section-title">Identity</h3>
        <div className="setup-two">
          <FormField label="Email address" htmlFor="setup-email">
            <TextInput id="setup-email" autoFocus={!oauth} disabled={!!oauth || signingIn} value={email} placeholder="you@example.com" onChange={(e) => setEmail(e.target.value)} />
          </FormField>
          <FormField label="Display name" htmlFor="setup-name">
            <TextInput
              id="setup-name"
              value={name}
              placeholder="Shown in sidebar and From header"
              onChange={(e) => {
                setName(e.target.value);
                setTouched((t) => ({ ...t, name: true }));
              }}
            />
          </FormField>
        </div>
        {notice}
        {switchTo && editing ? (
          <SwitchToSignIn row={editing} provider={switchTo} displayName={name} colour={colour} onSaved={onSaved} onBusy={setSigningIn} />
        ) : null}
        <FormField label="Account color" hint="The avatar's color in the sidebar. Automatic uses the address's color.">
          <div className="setup-swatches" role="group" aria-label="Account color">
            {ACCOUNT_COLOURS.map((c, i) => (
              <button
                key={c}
                type="button"
                className={classNames('setup-swatch', c.toLowerCase() === colour.toLowerCase() && 'setup-swatch-on')}
                style={{ background: i === 0 ? colourForAddress(email) : c }}
                title={i === 0 ? 'Automatic' : c}
                aria-label={i === 0 ? 'Automatic color' : `Color ${c}`}
                aria-pressed={c.toLowerCase() === colour.toLowerCase()}
                onClick={() => setColour(c)}
              />
            ))}
          </div>
        </FormField>
        {oauth ? null : (
        <div className="setup-autofill">
          <Button size="sm" disabled={!fillable} onClick={autoFill}>
            {`Auto-fill for ${domainLabel(email)}`}
          </Button>
          {recognition?.preset ? <span className="setup-found">{`Found the server settings for ${recognition.domain}.`}</span> : null}
        </div>
        )}
      </section>

      {editing && editing.oauth ? (
        <SignInSection row={{ ...editing, oauth: editing.oauth }} onBusy={setSigningIn} />
      ) : (
        <>
      <section className="setup-section">
        <h3 className="setup-section-title">Incoming mail (IMAP)</h3>
        <ServerFields values={imap} {...fieldProps('imap', setImap)} />
        <TestButton
          label="Test IMAP connection"
          state={imapTest.state}
          disabled={!imap.host || !imap.password}
          onClick={() => imapTest.run(() => testImap(login(imap)), 'Connected and authenticated.')}
        />
      </section>

      <section className="setup-section">
        <h3 className="setup-section-title">Outgoing mail</h3>
        <div className="setup-tabs" role="group" aria-label="Outgoing mode">
          {(['smtp', 'resend'] as const).map((m) => (
            <button key={m} type="button" className={classNames('setup-tab', mode === m && 'setup-tab-on')} aria-pressed={mode === m} onClick={() => setMode(m)}>
              {m === 'smtp' ? 'SMTP' : 'Resend'}
            </button>
          ))}
        </div>
        {mode === 'smtp' ? (
          <ServerFields values={smtp} {...fieldProps('smtp', setSmtp)} />
        ) : (
          <div className="setup-two">
            <FormField label="Resend API key" htmlFor="setup-resend-key" hint="Create one at resend.com/api-keys.">
              <TextInput id="setup-resend-key" type="password" value={apiKey} placeholder="re_…" onChange={(e) => setApiKey(e.target.value)} />
            </FormField>
            <FormField label="From address" htmlFor="setup-resend-from" hint="A verified sender in your Resend account.">
              <TextInput
                id="setup-resend-from"
                value={from}
                placeholder={`you@${domain || 'example.com'}`}
                onChange={(e) => {
                  setFrom(e.target.value);
                  setTouched((t) => ({ ...t, from: true }));
                }}
              />
            </FormField>
          </div>
        )}
        {mode === 'smtp' ? (
          <TestButton
            label="Test SMTP connection"
            state={smtpTest.state}
            disabled={!smtp.host || !smtp.password}
            onClick={() => smtpTest.run(() => testSmtp(login(smtp)), 'SMTP connection ok.')}
          />
        ) : (
          <TestButton
            label="Verify Resend API key"
            state={smtpTest.state}
            disabled={!apiKey}
            onClick={() => smtpTest.run(() => verifyResendKey(apiKey), 'Resend API key is valid.')}
          />
        )}
      </section>

        </>
      )}
      <SendAsSection rows={sendAs} domain={domain} displayName={name} onChange={setSendAs} />
      {editing ? <SidebarSection accountId={editing.id} /> : null}
      <FormError error={error} />
      <div className="setup-actions">
        <Button type="submit" variant="primary" disabled={held}>
          {saving ? 'Saving…' : adding ? 'Save account' : 'Update account'}
        </Button>
        <Button disabled={held} onClick={onCancel}>
          Cancel
        </Button>
      </div>
    </form>
  );
}
