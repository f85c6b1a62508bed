// What the two backup dialogs share: the close button, a password field, the form Enter submits, the error line.
import type { ReactNode } from 'react';
import { X } from 'lucide-react';
import { FormField, TextInput } from '../../kit';

export function CloseButton({ onClose }: { onClose(): void }) {
  return (
    <button type="button" className="backup-close" aria-label="Close" title="Close" onClick={onClose}>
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
