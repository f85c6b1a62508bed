// The edit form's offer to move a password account at Google or Microsoft to the provider's own sign-in.
import { useEffect, useRef, useState } from 'react';
import type { AccountRow } from '../../db';
import { addressDomain, newAccountInput, providerPreset } from '../../domain/setup';
import { Button } from '../../kit';
import { cancelSignIn, editAccount, errorText } from '../../stores/accountSetupActions';
import { useOAuthSignIn } from './hooks';

export interface SwitchToSignInProps {
  row: AccountRow;
  provider: 'google' | 'microsoft';
  displayName: string;
  colour: string;
  onSaved(): void;
  /** Told whether a sign-in is running (waiting for the browser or saving). */
  onBusy(busy: boolean): void;
}

export function SwitchToSignIn({ row, provider, displayName, colour, onSaved, onBusy }: SwitchToSignInProps) {
  const signIn = useOAuthSignIn();
  const [busy, setBusy] = useState<'browser' | 'saving' | null>(null);
  useEffect(() => onBusy(busy !== null), [busy, onBusy]);
  const [error, setError] = useState<string | null>(null);
  // The name and colour stay editable while the browser is open: the save takes them as they are by then.
  const typed = useRef({ displayName, colour });
  typed.current = { displayName, colour };
  const preset = providerPreset(provider);
  const again = row.imap_host.trim().toLowerCase() !== preset.imap.host ? ` Its mail is then downloaded again from ${preset.name}.` : '';
  const run = async () => {
    setError(null);
    setBusy('browser');
    try {
      const result = await signIn(provider, row.email);
      if (!result) return;
      setBusy('saving');
      const { displayName, colour } = typed.current;
      const input = newAccountInput({ provider, email: row.email, displayName, usedColours: [], password: '', oauth: { provider, handle: result.handle } });
      await editAccount(row, { ...input, displayName: displayName.trim(), color: colour, signatureHtml: row.signature_html ?? '' });
      onSaved();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
    }
  };
  return (
    <div className="setup-notice setup-notice-column">
      <span>{`Mail for ${addressDomain(row.email) ?? row.email} is at ${preset.name}, so this account can sign in with ${preset.name} instead of a password.${again}`}</span>
      <div className="setup-test-line">
        {busy === 'browser' ? (
          <>
            <span>Waiting for your browser…</span>
            <Button size="sm" onClick={() => void cancelSignIn()}>
              Cancel
            </Button>
          </>
        ) : busy === 'saving' ? (
          <span>Saving…</span>
        ) : (
          <Button size="sm" onClick={() => void run()}>{`Sign in with ${preset.name}`}</Button>
        )}
      </div>
      {error ? <span className="setup-test-result setup-test-error" role="status">{error}</span> : null}
    </div>
  );
}
