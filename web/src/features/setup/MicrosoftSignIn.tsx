// Adding a Microsoft account: an address and a name, then the browser sign-in.
import { useRef, useState, type FormEvent } from 'react';
import type { AccountRow } from '../../db';
import { localPartOf, newAccountInput, newAddressError } from '../../domain/setup';
import { Button, FormField, TextInput } from '../../kit';
import { addAccount, cancelSignIn, errorText } from '../../stores/accountSetupActions';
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
  const [busy, setBusy] = useState<'browser' | 'saving' | null>(null);
  const busyRef = useRef(false);
  const [error, setError] = useState<string | null>(null);
  const signIn = useOAuthSignIn();

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busyRef.current) return;
    const fault = newAddressError(email, 'Microsoft', existing);
    if (fault) return setError(fault);
    setError(null);
    busyRef.current = true;
    try {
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
    } catch (e) {
      setError(errorText(e));
    } finally {
      busyRef.current = false;
      setBusy(null);
    }
  };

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
      {error ? (
        <div className="setup-error" role="alert">
          {error}
        </div>
      ) : null}
      <div className="setup-actions">
        <Button type="submit" variant="primary" disabled={busy !== null}>
          {busy ? busyLabels[busy] : 'Sign in with Microsoft'}
        </Button>
        {busy === 'browser' ? (
          <Button onClick={() => void cancelSignIn()}>Cancel</Button>
        ) : (
          <Button disabled={busy !== null} onClick={onBack}>
            Back
          </Button>
        )}
      </div>
    </form>
  );
}
