// The edit form's section for an account that signs in with OAuth: who it signs in as, and "Sign in again".
import { useEffect, useState } from 'react';
import type { AccountRow } from '../../db';
import { providerPreset } from '../../domain/setup';
import { Button } from '../../kit';
import { cancelSignIn, errorText, keepSignIn } from '../../stores/accountSetupActions';
import { useOAuthSignIn } from './hooks';

export interface SignInSectionProps {
  row: AccountRow & { oauth: 'google' | 'microsoft' };
  /** Told whether the renewed sign-in is running. */
  onBusy(busy: boolean): void;
}

export function SignInSection({ row, onBusy }: SignInSectionProps) {
  const signIn = useOAuthSignIn();
  const [waiting, setWaiting] = useState(false);
  useEffect(() => onBusy(waiting), [waiting, onBusy]);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const name = providerPreset(row.oauth).name;
  const again = async () => {
    setWaiting(true);
    setMessage(null);
    try {
      const result = await signIn(row.oauth, row.email);
      if (!result) return;
      await keepSignIn(result.handle, row.id);
      setMessage({ text: 'Signed in again.', error: false });
    } catch (e) {
      setMessage({ text: errorText(e), error: true });
    } finally {
      setWaiting(false);
    }
  };
  return (
    <section className="setup-section">
      <h3 className="setup-section-title">Sign-in</h3>
      <p className="setup-lead">{`Signs in with ${name} as ${row.email}, through ${row.imap_host} and ${row.smtp_host ?? ''}.`}</p>
      <div className="setup-test-line">
        {waiting ? (
          <>
            <span className="setup-lead">Waiting for your browser…</span>
            <Button size="sm" onClick={() => void cancelSignIn()}>
              Cancel
            </Button>
          </>
        ) : (
          <Button size="sm" onClick={() => void again()}>
            Sign in again
          </Button>
        )}
      </div>
      {message ? (
        <span className={`setup-test-result setup-test-${message.error ? 'error' : 'ok'}`} role="status">
          {message.text}
        </span>
      ) : null}
    </section>
  );
}
