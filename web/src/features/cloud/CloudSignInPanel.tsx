// The sign-in panel of the "Pelory account" section: the choices, the browser wait, the e-mail and the code.
import { ArrowLeft, Loader2, Mail } from 'lucide-react';
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { Button, TextInput } from '../../kit';
import { cloudErrorMessage, useCloudStore } from '../../stores/cloudStore';

type Step = 'choose' | 'browser' | 'email' | 'code';

export const CODE_LENGTH = 6;

/** Only digits, at most six. */
export function codeDigits(text: string): string {
  return text.replace(/\D/g, '').slice(0, CODE_LENGTH);
}

function ErrorLine({ text }: { text: string | null }) {
  return text ? (
    <p className="cloud-error" role="alert">
      {text}
    </p>
  ) : null;
}

function Waiting({ children }: { children: ReactNode }) {
  return (
    <p className="cloud-waiting">
      <Loader2 size={15} className="cloud-spin" aria-hidden="true" />
      {children}
    </p>
  );
}

function AppleMark() {
  return (
    <svg width="15" height="15" viewBox="0 0 24 24" aria-hidden="true" fill="currentColor">
      <path d="M16.4 12.6c0-2.5 2.1-3.7 2.2-3.8-1.2-1.7-3-2-3.7-2-1.6-.2-3.1.9-3.9.9-.8 0-2-.9-3.4-.9-1.7 0-3.3 1-4.2 2.6-1.8 3.1-.5 7.7 1.3 10.2.9 1.2 1.9 2.6 3.2 2.6 1.3-.1 1.8-.8 3.3-.8 1.6 0 2 .8 3.4.8 1.4 0 2.3-1.3 3.1-2.5 1-1.4 1.4-2.8 1.4-2.9 0 0-2.7-1-2.7-4.2zM13.9 5.2c.7-.9 1.2-2 1.1-3.2-1 0-2.3.7-3 1.6-.7.8-1.2 2-1.1 3.1 1.1.1 2.3-.6 3-1.5z" />
    </svg>
  );
}

function GoogleMark() {
  return (
    <svg width="15" height="15" viewBox="0 0 24 24" aria-hidden="true">
      <path fill="#4285F4" d="M23.5 12.3c0-.8-.1-1.6-.2-2.3H12v4.4h6.5c-.3 1.5-1.1 2.7-2.4 3.6v3h3.9c2.2-2.1 3.5-5.1 3.5-8.7z" />
      <path fill="#34A853" d="M12 24c3.2 0 6-1.1 7.9-2.9l-3.9-3c-1.1.7-2.4 1.2-4 1.2-3.1 0-5.7-2.1-6.6-4.9H1.4v3.1C3.4 21.4 7.4 24 12 24z" />
      <path fill="#FBBC05" d="M5.4 14.4c-.2-.7-.4-1.5-.4-2.4s.1-1.6.4-2.4V6.6h-4C.5 8.2 0 10 0 12s.5 3.8 1.4 5.4l4-3z" />
      <path fill="#EA4335" d="M12 4.8c1.8 0 3.3.6 4.6 1.8l3.4-3.4C18 1.2 15.2 0 12 0 7.4 0 3.4 2.6 1.4 6.6l4 3.1C6.3 6.9 8.9 4.8 12 4.8z" />
    </svg>
  );
}

export function CloudSignInPanel() {
  const info = useCloudStore((s) => s.info);
  const loadInfo = useCloudStore((s) => s.loadInfo);
  const startEmail = useCloudStore((s) => s.startEmail);
  const finishEmail = useCloudStore((s) => s.finishEmail);
  const signInWithBrowser = useCloudStore((s) => s.signInWithBrowser);
  const cancelBrowserSignIn = useCloudStore((s) => s.cancelBrowserSignIn);

  const [step, setStep] = useState<Step>('choose');
  // Opening without the service's information asks for it at once, so the first frame already says so.
  const [loading, setLoading] = useState(() => useCloudStore.getState().info === null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  const browserAttempt = useRef(0);

  const connect = async () => {
    setLoading(true);
    await loadInfo();
    setLoading(false);
  };
  useEffect(() => {
    if (useCloudStore.getState().info === null) void connect();
    // once, when the panel opens
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const attempt = async (work: () => Promise<void>): Promise<boolean> => {
    setError(null);
    setBusy(true);
    try {
      await work();
      return true;
    } catch (e) {
      setError(cloudErrorMessage(e));
      return false;
    } finally {
      setBusy(false);
    }
  };

  const browser = (provider: 'apple' | 'google') => {
    const mine = ++browserAttempt.current;
    setError(null);
    setStep('browser');
    signInWithBrowser(provider).catch((e: unknown) => {
      if (mine !== browserAttempt.current) return;
      setError(cloudErrorMessage(e));
      setStep('choose');
    });
  };
  const cancelBrowser = () => {
    browserAttempt.current += 1;
    cancelBrowserSignIn();
    setStep('choose');
  };

  const sendCode = async (event: FormEvent) => {
    event.preventDefault();
    const address = email.trim();
    if (busy || !address.includes('@')) return;
    if (await attempt(() => startEmail(address))) {
      setCode('');
      setStep('code');
    }
  };
  const signIn = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || code.trim().length !== CODE_LENGTH) return;
    await attempt(() => finishEmail(email.trim(), code.trim()));
  };
  const goTo = (next: Step) => {
    setError(null);
    setStep(next);
  };

  if (step === 'browser') {
    return (
      <div className="cloud-panel">
        <Waiting>Continue in your browser to finish signing in.</Waiting>
        <Button variant="ghost" className="cloud-button cloud-plain" onClick={cancelBrowser}>
          Cancel
        </Button>
      </div>
    );
  }

  if (step === 'email') {
    return (
      <form className="cloud-panel" onSubmit={sendCode} noValidate>
        <h3 className="cloud-panel-title">Sign in with email</h3>
        <p className="cloud-panel-line">Pelory emails you a six-digit code.</p>
        <label className="cloud-field-label" htmlFor="cloud-email">
          Email
        </label>
        <TextInput
          id="cloud-email"
          className="cloud-field"
          type="email"
          autoComplete="email"
          placeholder="Email"
          value={email}
          autoFocus
          onChange={(e) => setEmail(e.target.value)}
        />
        <Button type="submit" variant="primary" className="cloud-button cloud-main" disabled={busy || !email.includes('@')}>
          {busy ? 'Sending…' : 'Send code'}
        </Button>
        <ErrorLine text={error} />
        <Button variant="ghost" className="cloud-button cloud-plain" leading={<ArrowLeft size={14} />} onClick={() => goTo('choose')}>
          Back
        </Button>
      </form>
    );
  }

  if (step === 'code') {
    return (
      <form className="cloud-panel" onSubmit={signIn} noValidate>
        <h3 className="cloud-panel-title">Enter the code</h3>
        <p className="cloud-panel-line">
          Enter the code sent to {email.trim()}. It works for 10 minutes.
        </p>
        <label className="cloud-field-label" htmlFor="cloud-code">
          Code
        </label>
        <TextInput
          id="cloud-code"
          className="cloud-field cloud-code"
          inputMode="numeric"
          autoComplete="one-time-code"
          placeholder="000000"
          maxLength={CODE_LENGTH}
          value={code}
          autoFocus
          onChange={(e) => setCode(codeDigits(e.target.value))}
        />
        <Button type="submit" variant="primary" className="cloud-button cloud-main" disabled={busy || code.trim().length !== CODE_LENGTH}>
          {busy ? 'Signing in…' : 'Sign in'}
        </Button>
        <ErrorLine text={error} />
        <Button variant="ghost" className="cloud-button cloud-plain" onClick={() => goTo('email')}>
          Use another email
        </Button>
      </form>
    );
  }

  if (info === null) {
    return (
      <div className="cloud-panel">
        {loading ? (
          <Waiting>Connecting…</Waiting>
        ) : (
          <>
            <p className="cloud-panel-line">Pelory can't reach its server. Check your connection and try again.</p>
            <Button variant="primary" className="cloud-button cloud-main" onClick={() => void connect()}>
              Try again
            </Button>
          </>
        )}
      </div>
    );
  }

  return (
    <div className="cloud-panel">
      <p className="cloud-panel-line">Sign in, and your mail accounts follow you to every device.</p>
      {info.web.apple ? (
        <Button variant="ghost" className="cloud-button cloud-apple" leading={<AppleMark />} disabled={busy} onClick={() => browser('apple')}>
          Continue with Apple
        </Button>
      ) : null}
      {info.web.google ? (
        <Button variant="ghost" className="cloud-button cloud-google" leading={<GoogleMark />} disabled={busy} onClick={() => browser('google')}>
          Continue with Google
        </Button>
      ) : null}
      {info.email ? (
        <Button className="cloud-button cloud-email" leading={<Mail size={15} />} disabled={busy} onClick={() => goTo('email')}>
          Continue with email
        </Button>
      ) : null}
      <ErrorLine text={error} />
      <p className="cloud-note">
        Sign in with any address. Your mail accounts are kept encrypted on the Pelory server, passwords included.
      </p>
    </div>
  );
}
