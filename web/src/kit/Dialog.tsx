// A modal panel over a dimmed window. It takes the focus when it opens and gives it back when it
// closes; Escape and a press on the backdrop close it.
import { useEffect, useId, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { classNames } from './classNames';
import { useOpenWidget, type WidgetKeyHandler } from './openWidgets';

export interface DialogProps {
  open: boolean;
  title: ReactNode;
  onClose: () => void;
  children?: ReactNode;
  /** Buttons at the bottom right. */
  footer?: ReactNode;
  /** Drawn before the title (a tinted icon). */
  icon?: ReactNode;
  role?: 'dialog' | 'alertdialog';
  /** Pixels; the panel never exceeds 90 % of the window. */
  width?: number;
  className?: string;
  /** Keys for the whole window while open (Escape closes unless this handles it). */
  onKey?: WidgetKeyHandler;
  /** Names the element that describes the dialog (defaults to the body). */
  describedBy?: string;
}

const FOCUSABLE = 'button:not(:disabled), [href], input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex="-1"])';

export function Dialog({
  open,
  title,
  onClose,
  children,
  footer,
  icon,
  role = 'dialog',
  width = 420,
  className,
  onKey,
  describedBy,
}: DialogProps) {
  const titleId = useId();
  const bodyId = useId();
  const panel = useRef<HTMLDivElement>(null);

  useOpenWidget(open, (event) => {
    if (onKey?.(event)) return true;
    if (event.key === 'Escape') {
      onClose();
      return true;
    }
    return false;
  });

  useEffect(() => {
    if (!open) return;
    const before = document.activeElement as HTMLElement | null;
    const first = panel.current?.querySelector<HTMLElement>('[data-autofocus]') ??
      panel.current?.querySelector<HTMLElement>(FOCUSABLE);
    (first ?? panel.current)?.focus();
    return () => {
      if (before && before.isConnected) before.focus();
    };
  }, [open]);

  if (!open) return null;

  // Tab stays inside the panel.
  const trapTab = (event: React.KeyboardEvent) => {
    if (event.key !== 'Tab' || !panel.current) return;
    const items = [...panel.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (items.length === 0) return;
    const first = items[0];
    const last = items[items.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return createPortal(
    <div className="dialog-layer no-drag" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        ref={panel}
        role={role}
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={describedBy ?? (children ? bodyId : undefined)}
        tabIndex={-1}
        className={classNames('dialog-panel raised-card fade-in', className)}
        style={{ width }}
        onKeyDown={trapTab}
      >
        <div className="dialog-head">
          {icon}
          <h2 id={titleId} className="dialog-title">
            {title}
          </h2>
        </div>
        {children ? (
          <div id={bodyId} className="dialog-body">
            {children}
          </div>
        ) : null}
        {footer ? <div className="dialog-footer">{footer}</div> : null}
      </div>
    </div>,
    document.body,
  );
}
