import { forwardRef, useId, type InputHTMLAttributes, type ReactNode, type SelectHTMLAttributes } from 'react';
import { classNames } from './classNames';

export interface FormFieldProps {
  label: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
  children: ReactNode;
  className?: string;
  /** The id of the control, so the label names it. */
  htmlFor?: string;
}

export function FormField({ label, hint, error, children, className, htmlFor }: FormFieldProps) {
  const noteId = useId();
  return (
    <div className={classNames('form-field', className)}>
      <label className="form-field-label" htmlFor={htmlFor}>
        {label}
      </label>
      {children}
      {error ? (
        <div id={noteId} className="form-field-error" role="alert">
          {error}
        </div>
      ) : hint ? (
        <div id={noteId} className="form-field-hint">
          {hint}
        </div>
      ) : null}
    </div>
  );
}

export const TextInput = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement>>(function TextInput(
  { className, type = 'text', ...rest },
  ref,
) {
  return <input ref={ref} type={type} className={classNames('text-input', className)} {...rest} />;
});

export const Select = forwardRef<HTMLSelectElement, SelectHTMLAttributes<HTMLSelectElement>>(function Select(
  { className, children, ...rest },
  ref,
) {
  return (
    <select ref={ref} className={classNames('select-input', className)} {...rest}>
      {children}
    </select>
  );
});
