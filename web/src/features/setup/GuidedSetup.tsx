// The guided set-up of Google, iCloud and Yahoo: a browser sign-in or an app password with steps.
import { useEffect, useState } from 'react';
import type { AccountRow } from '../../db';
import {
  addressDomain,
  guidedProviders,
  guidedRoute,
  localPartOf,
  newAccountInput,
  newAddressError,
  type GuidedProviderId,
  type GuidedRoute,
} from '../../domain/setup';
import { Button, FormField, TextInput } from '../../kit';
import { addAccount, errorText, openLink, testImap, testSmtp } from '../../stores/accountSetupActions';
import { FormError, SubmitWithBack, useBusySubmit } from './FormParts';
import type { SetupPrefill } from './AccountForm';
import { useOAuthSignIn, useProviderDescriptions } from './hooks';

type Busy = 'imap' | 'smtp' | 'browser' | 'saving';

export const busyLabels: Record<Busy, string> = {
  imap: 'Checking incoming mail…',
  smtp: 'Checking outgoing mail…',
  browser: 'Waiting for your browser…',
  saving: 'Saving…',
};

const GUIDES: Record<GuidedProviderId, { example: string; steps: string[]; link: string; url: string }> = {
  google: {
    example: 'you@gmail.com',
    steps: [
      'Turn on 2-Step Verification in your Google Account, if it is not on yet.',
      'Open App passwords, create one named Pelory and copy it.',
      'Paste it below.',
    ],
    link: 'Open App passwords',
    url: 'https://myaccount.google.com/apppasswords',
  },
  icloud: {
    example: 'you@icloud.com',
    steps: [
      'Sign in at account.apple.com.',
      'In Sign-In and Security, open App-Specific Passwords and create one named Pelory.',
      'Paste it below.',
    ],
    link: 'Open Apple Account',
    url: 'https://account.apple.com',
  },
  yahoo: {
    example: 'you@yahoo.com',
    steps: [
      'Sign in to the Account Security page of your Yahoo account.',
      'Under External connections, choose Create app password and name it Pelory.',
      'Paste it below.',
    ],
    link: 'Open Account Security',
    url: 'https://login.yahoo.com/account/security',
  },
};

export interface GuidedSetupProps {
  provider: GuidedProviderId;
  initialEmail: string;
  initialName: string;
  existing: readonly AccountRow[];
  onSaved(): void;
  onBack(): void;
  onManual(prefill: SetupPrefill): void;
  /** Null while the route cannot be chosen yet (Google's description has not answered). */
  onRoute(route: GuidedRoute | null): void;
}

export function GuidedSetup({ provider, initialEmail, initialName, existing, onSaved, onBack, onManual, onRoute }: GuidedSetupProps) {
  const p = guidedProviders.find((g) => g.id === provider) ?? guidedProviders[0];
  const guide = GUIDES[p.id];
  const [email, setEmail] = useState(initialEmail);
  const [name, setName] = useState(initialName);
  const [password, setPassword] = useState('');
  const descriptions = useProviderDescriptions();
  const signIn = useOAuthSignIn();
  const route = guidedRoute(p.id, descriptions, email);
  useEffect(() => onRoute(route), [route, onRoute]);
  const domain = addressDomain(email);
  const appPassword = password.replace(/\s+/g, '');

  const { stage: busy, error, setError, submit } = useBusySubmit<Busy>(async (setBusy) => {
    const fault = newAddressError(email, p.name, existing) ?? (route === 'password' && !appPassword ? 'Paste the app password.' : null);
    if (fault) throw new Error(fault);
    const base = { provider: p.id, email, displayName: name, usedColours: existing.map((r) => r.color) };
    const address = email.trim();
    if (route === 'browser') {
      setBusy('browser');
      const result = await signIn('google', address);
      if (!result) return;
      setBusy('saving');
      await addAccount(newAccountInput({ ...base, password: '', oauth: { provider: 'google', handle: result.handle } }));
    } else {
      const login = (s: typeof p.imap) => ({ host: s.host, port: s.port, security: s.security, username: address, password: appPassword });
      setBusy('imap');
      await testImap(login(p.imap)).catch((e) => {
        throw new Error(`${p.name} did not accept the sign-in: ${errorText(e)}`);
      });
      setBusy('smtp');
      await testSmtp(login(p.smtp)).catch((e) => {
        throw new Error(`Incoming mail works, but sending through ${p.name} failed: ${errorText(e)}`);
      });
      setBusy('saving');
      await addAccount(newAccountInput({ ...base, password: appPassword }));
    }
    onSaved();
  });

  const server = (s: typeof p.imap) => ({ host: s.host, port: s.port, security: s.security, username: email.trim() });
  // Which steps to show depends on Google's description: none are shown before it answers.
  if (route === null) {
    return (
      <div className="setup-form">
        <p className="setup-loading">Loading…</p>
        <div className="setup-actions">
          <Button onClick={onBack}>Back</Button>
        </div>
      </div>
    );
  }
  return (
    <form className="setup-form" onSubmit={submit} noValidate>
      {route === 'browser' ? (
        <p className="setup-lead">
          {domain
            ? `Mail for ${domain} signs in with Google, so no app password is needed. Pelory opens Google in your browser.`
            : 'Pelory opens Google in your browser to sign in, so no app password is needed.'}
        </p>
      ) : (
        <div className="setup-steps">
          <ol>
            {guide.steps.map((s) => (
              <li key={s}>{s}</li>
            ))}
          </ol>
          <Button size="sm" onClick={() => void openLink(guide.url).catch((e) => setError(errorText(e)))}>
            {guide.link}
          </Button>
        </div>
      )}
      <div className="setup-two">
        <FormField label="Email address" htmlFor="guided-email">
          <TextInput id="guided-email" autoFocus={!initialEmail} value={email} placeholder={guide.example} onChange={(e) => setEmail(e.target.value)} />
        </FormField>
        <FormField label="Display name" htmlFor="guided-name">
          <TextInput
            id="guided-name"
            value={name}
            placeholder={localPartOf(email.trim()) || 'Shown in sidebar and From header'}
            onChange={(e) => setName(e.target.value)}
          />
        </FormField>
      </div>
      {route === 'password' ? (
        <FormField label="App password" htmlFor="guided-password" hint="The one you just created, not your usual password.">
          <TextInput id="guided-password" type="password" autoComplete="off" autoFocus={!!initialEmail} value={password} onChange={(e) => setPassword(e.target.value)} />
        </FormField>
      ) : null}
      <FormError error={error} />
      <div className="setup-actions">
        <SubmitWithBack
          label={route === 'browser' ? 'Sign in with Google' : 'Add account'}
          busyLabel={busy ? busyLabels[busy] : null}
          waiting={busy === 'browser'}
          onBack={onBack}
        />
        <span className="setup-actions-gap" />
        <Button
          variant="ghost"
          disabled={busy !== null}
          onClick={() =>
            onManual({ email: email.trim(), displayName: name.trim(), imap: server(p.imap), smtp: server(p.smtp), password: appPassword })
          }
        >
          Set up manually
        </Button>
      </div>
    </form>
  );
}
