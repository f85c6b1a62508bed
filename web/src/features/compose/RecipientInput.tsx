// One recipient field (To, Cc, Bcc) with contact suggestions for the token after the last
// separator.
import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from 'react';
import { addressSeparators, quoteDisplayName } from '../../domain/compose';
import { useOpenWidget } from '../../kit/openWidgets';
import { contactSuggestions, type ContactRow } from '../../stores/composerSession';

export const SUGGEST_DELAY_MS = 120;

/** The field text split at its last separator (one inside a quoted name does not count): what stays
 *  and the token being typed. */
export function splitRecipientToken(text: string): { head: string; token: string } {
  const at = addressSeparators(text).at(-1) ?? -1;
  return at < 0 ? { head: '', token: text } : { head: text.slice(0, at + 1), token: text.slice(at + 1) };
}

/** A suggestion as it goes into the field; unlike a From, a name equal to the address is kept. */
export function formatSuggestion(contact: { email: string; display_name: string | null }): string {
  const name = (contact.display_name ?? '').trim();
  return name ? `${quoteDisplayName(name)} <${contact.email}>` : contact.email;
}

export function withSuggestion(text: string, contact: { email: string; display_name: string | null }): string {
  const head = splitRecipientToken(text).head.trimEnd();
  return `${head ? `${head} ` : ''}${formatSuggestion(contact)}, `;
}

export interface RecipientInputProps {
  id: string;
  label: string;
  value: string;
  onChange: (value: string) => void;
}

export const RecipientInput = forwardRef<HTMLInputElement, RecipientInputProps>(function RecipientInput(
  { id, label, value, onChange },
  ref,
) {
  const input = useRef<HTMLInputElement>(null);
  useImperativeHandle(ref, () => input.current as HTMLInputElement);
  const [suggestions, setSuggestions] = useState<ContactRow[]>([]);
  const [highlight, setHighlight] = useState(0);
  const [listOpen, setListOpen] = useState(false);
  const [focused, setFocused] = useState(false);
  const blurTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const token = splitRecipientToken(value).token.trim();

  useEffect(() => {
    if (!token) {
      setSuggestions([]);
      setListOpen(false);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      contactSuggestions(token).then(
        (rows) => {
          if (!live) return;
          setSuggestions(rows);
          setHighlight(0);
          setListOpen(rows.length > 0 && document.activeElement === input.current);
        },
        () => {},
      );
    }, SUGGEST_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [token]);

  const shown = listOpen && suggestions.length > 0;
  useOpenWidget(shown && focused);

  const choose = (contact: ContactRow) => {
    onChange(withSuggestion(value, contact));
    setListOpen(false);
    requestAnimationFrame(() => input.current?.focus());
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (!shown) return;
    const n = suggestions.length;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      setHighlight((h) => (h + (e.key === 'ArrowDown' ? 1 : n - 1)) % n);
    } else if (e.key === 'Enter' || e.key === 'Tab') {
      e.preventDefault();
      e.stopPropagation();
      choose(suggestions[highlight]);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      setListOpen(false);
    }
  };

  return (
    <div className="recipient-input">
      <input
        ref={input}
        id={id}
        className="compose-field__input"
        aria-label={label}
        value={value}
        autoComplete="off"
        spellCheck={false}
        role="combobox"
        aria-expanded={shown}
        aria-controls={`${id}-suggestions`}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={onKeyDown}
        onFocus={() => {
          clearTimeout(blurTimer.current);
          setFocused(true);
          if (suggestions.length) setListOpen(true);
        }}
        onBlur={() => {
          setFocused(false);
          blurTimer.current = setTimeout(() => setListOpen(false), SUGGEST_DELAY_MS);
        }}
      />
      {shown ? (
        <ul id={`${id}-suggestions`} role="listbox" className="recipient-input__list">
          {suggestions.map((c, i) => {
            const name = (c.display_name ?? '').trim();
            return (
              <li
                key={c.email}
                role="option"
                aria-selected={i === highlight}
                className="recipient-input__option"
                onMouseEnter={() => setHighlight(i)}
                onMouseDown={(e) => {
                  e.preventDefault();
                  choose(c);
                }}
              >
                <span className="recipient-input__name">{name || c.email}</span>
                {name ? <span className="recipient-input__email">{c.email}</span> : null}
              </li>
            );
          })}
        </ul>
      ) : null}
    </div>
  );
});
