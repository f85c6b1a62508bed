// Adding a Microsoft account: an address and a name, then the browser sign-in.
import { useState } from 'react';
import type { AccountRow } from '../../db';
import { localPartOf, newAccountInput, newAddressError } from '../../domain/setup';
import { FormField, TextInput } from '../../kit';
import { addAccount } from '../../stores/accountSetupActions';
import { FormError, SubmitWithBack, useBusySubmit } from './FormParts';
import { busyLabels } from './GuidedSetup';
import { useOAuthSignIn } from './hooks';

export interface MicrosoftSignInProps {
  initialEmail: string;
  initialName: string;
  existing: readonly AccountRow[];
  onSaved(): void;
  onBack(): void;
}

export function MicrosoftSignIn({ initialEmail, initialName, existing, onSaved, onBack }: MicrosoftSignInProps) {
  const [email, setEmail] = useState(initialEmail);
  const [name, setName] = useState(initialName);
  const signIn = useOAuthSignIn();

  const { stage: busy, error, submit } = useBusySubmit<'browser' | 'saving'>(async (setBusy) => {
    const fault = newAddressError(email, 'Microsoft', existing);
    if (fault) throw new Error(fault);
    setBusy('browser');
    const result = await signIn('microsoft', email.trim());
    if (!result) return;
    setBusy('saving');
    await addAccount(
      newAccountInput({
        provider: 'microsoft',
        email,
        displayName: name,
        usedColours: existing.map((r) => r.color),
        password: '',
        oauth: { provider: 'microsoft', handle: result.handle },
      }),
    );
    onSaved();
  });

  return (
    <form className="setup-form" onSubmit={submit} noValidate>
      <div className="setup-two">
        <FormField label="Email address" htmlFor="ms-email">
          <TextInput id="ms-email" autoFocus value={email} placeholder="you@outlook.com" onChange={(e) => setEmail(e.target.value)} />
        </FormField>
        <FormField label="Display name" htmlFor="ms-name">
          <TextInput id="ms-name" value={name} placeholder={localPartOf(email.trim()) || 'Shown in sidebar and From header'} onChange={(e) => setName(e.target.value)} />
        </FormField>
      </div>
      <FormError error={error} />
      <div className="setup-actions">
        <SubmitWithBack
          label="Sign in with Microsoft"
          busyLabel={busy ? busyLabels[busy] : null}
          waiting={busy === 'browser'}
          onBack={onBack}
        />
      </div>
    </form>
  );
}
