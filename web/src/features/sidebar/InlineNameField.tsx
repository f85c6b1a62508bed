import { useEffect, useRef } from 'react';

export interface InlineNameFieldProps {
  initial: string;
  placeholder?: string;
  label: string;
  depth?: number;
  onSubmit(text: string): void;
  onCancel(): void;
}

/** Takes the focus with its text selected; the first of Enter, Escape and losing the focus wins. */
export function InlineNameField({ initial, placeholder, label, depth = 0, onSubmit, onCancel }: InlineNameFieldProps) {
  const input = useRef<HTMLInputElement>(null);
  const settled = useRef(false);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const settle = (action: () => void) => {
    if (settled.current) return;
    settled.current = true;
    action();
  };
  return (
    <div className="sidebar-field" style={{ paddingLeft: 10 + 16 * depth }}>
      <input
        ref={input}
        className="sidebar-field-input"
        defaultValue={initial}
        placeholder={placeholder}
        aria-label={label}
        spellCheck={false}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            const text = event.currentTarget.value;
            settle(() => onSubmit(text));
          } else if (event.key === 'Escape') {
            event.preventDefault();
            event.stopPropagation();
            settle(onCancel);
          }
        }}
        onBlur={() => settle(onCancel)}
      />
    </div>
  );
}
