// What the two backup dialogs share: the close button, a password field, the form Enter submits, the error line.
import { useRef, useState, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { FormField, TextInput } from '../../kit';

/** One action at a time: while it runs (`busy` names it) a second start does nothing and `close` keeps the
 * dialog open, so what the action goes on to do (a save dialog, a write) never happens behind a closed one. */
export function useBusyAction<K extends string>(onClose: () => void) {
  const running = useRef(false);
  const [busy, setBusy] = useState<K | null>(null);
  const start = async (kind: K, action: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(kind);
    try {
      await action();
    } finally {
      running.current = false;
      setBusy(null);
    }
  };
  const close = () => {
    if (!running.current) onClose();
  };
  return { busy, start, close };
}

export function CloseButton({ onClose, disabled = false }: { onClose(): void; disabled?: boolean }) {
  return (
    <button type="button" className="backup-close" aria-label="Close" title="Close" disabled={disabled} onClick={onClose}>
      <X size={15} aria-hidden="true" />
    </button>
  );
}

export function PasswordField(props: {
  id: string;
  label: string;
  value: string;
  onChange(value: string): void;
  autoComplete: 'new-password' | 'current-password';
  autoFocus?: boolean;
}) {
  return (
    <FormField label={props.label} htmlFor={props.id}>
      <TextInput
        id={props.id}
        type="password"
        autoComplete={props.autoComplete}
        data-autofocus={props.autoFocus ? true : undefined}
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
      />
    </FormField>
  );
}

/** Enter in any field runs the dialog's main button. */
export function SubmitForm({ onSubmit, children }: { onSubmit(): void; children: ReactNode }) {
  return (
    <form
      className="backup-fields"
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit();
      }}
    >
      {children}
      <button type="submit" hidden />
    </form>
  );
}

export function ErrorLine({ error }: { error: string }) {
  return error ? (
    <p className="backup-error" role="alert">
      {error}
    </p>
  ) : null;
}
