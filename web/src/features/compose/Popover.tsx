// A pop-over under its button: a press outside the button's container or Escape closes it, and a
// press on an item never takes the focus from the editor.
import { useEffect, useRef, type ReactNode } from 'react';
import { Check } from 'lucide-react';
import { useOpenWidget } from '../../kit/openWidgets';
import { classNames } from '../../kit/classNames';

export interface PopoverProps {
  open: boolean;
  onClose: () => void;
  /** The element holding the button and the pop-over; presses inside it do not close. */
  container: React.RefObject<HTMLElement | null>;
  align?: 'left' | 'right';
  width?: number;
  label: string;
  children: ReactNode;
}

export function Popover({ open, onClose, container, align = 'left', width, label, children }: PopoverProps) {
  useOpenWidget(open, (event) => {
    if (event.key !== 'Escape') return false;
    onClose();
    return true;
  });
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    if (!open) return;
    const outside = (event: MouseEvent) => {
      if (!container.current?.contains(event.target as Node)) closeRef.current();
    };
    document.addEventListener('mousedown', outside, true);
    return () => document.removeEventListener('mousedown', outside, true);
  }, [open, container]);
  if (!open) return null;
  return (
    <div
      role="menu"
      aria-label={label}
      className={classNames('compose-popover glass-in', align === 'right' && 'compose-popover--right')}
      style={width ? { width } : undefined}
      onMouseDown={(e) => {
        // Inputs of a form inside keep their focus behaviour.
        if (!(e.target as HTMLElement).closest('input, textarea, select')) e.preventDefault();
      }}
    >
      {children}
    </div>
  );
}

export interface PopoverItemProps {
  label: string;
  onClick: () => void;
  icon?: ReactNode;
  hint?: string;
  detail?: string;
  checked?: boolean;
  indent?: boolean;
  style?: React.CSSProperties;
}

export function PopoverItem({ label, onClick, icon, hint, detail, checked, indent, style }: PopoverItemProps) {
  return (
    <button
      type="button"
      role="menuitem"
      className={classNames('compose-popover__item', indent && 'compose-popover__item--indent')}
      onMouseDown={(e) => e.preventDefault()}
      onClick={onClick}
    >
      {icon ? <span className="compose-popover__icon" aria-hidden="true">{icon}</span> : null}
      <span className="compose-popover__text">
        <span className="compose-popover__label" style={style}>{label}</span>
        {detail ? <span className="compose-popover__detail">{detail}</span> : null}
      </span>
      {hint ? <span className="compose-popover__hint">{hint}</span> : null}
      {checked ? <Check className="compose-popover__check" size={14} aria-hidden="true" /> : null}
    </button>
  );
}

export function PopoverHeading({ children }: { children: ReactNode }) {
  return <div className="compose-popover__heading">{children}</div>;
}

export function PopoverDivider() {
  return <div role="separator" className="compose-popover__divider" />;
}
