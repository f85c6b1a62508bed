// A floating glass menu at a point of the window. A press outside it or Escape closes it. Opened from the
// keyboard it takes the focus (its first item); the arrows move through its items, and when it closes with the
// focus inside, the focus goes back where it was.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { classNames } from './classNames';
import { useOpenWidget } from './openWidgets';

/** The gap a menu keeps from the window's edges once measured. */
export const MENU_EDGE_GAP = 8;

export interface MenuSurfaceProps {
  x: number;
  y: number;
  onClose: () => void;
  children: ReactNode;
  label?: string;
  role?: string;
  className?: string;
  onKeyDown?: (event: React.KeyboardEvent<HTMLDivElement>) => void;
  /** Moves the menu after measuring so that it stays MENU_EDGE_GAP inside the window. */
  keepInside?: boolean;
  surfaceRef?: React.RefObject<HTMLDivElement | null>;
  /** Opened by a key: the focus goes to the first item that can be chosen. */
  fromKeyboard?: boolean;
}

const ITEM = '[role="menuitem"]';
const STEPS: Record<string, 'next' | 'previous' | 'first' | 'last'> = {
  ArrowDown: 'next',
  ArrowUp: 'previous',
  Home: 'first',
  End: 'last',
};

export function MenuSurface({
  x,
  y,
  onClose,
  children,
  label,
  role = 'menu',
  className,
  onKeyDown,
  keepInside = true,
  surfaceRef,
  fromKeyboard = false,
}: MenuSurfaceProps) {
  const own = useRef<HTMLDivElement>(null);
  const ref = surfaceRef ?? own;
  const [at, setAt] = useState({ x, y });
  const hadFocus = useRef(false);
  // Where the focus was when the menu opened (read while drawing, before any effect moves it).
  const [opener] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));

  useEffect(() => {
    if (fromKeyboard) {
      const items = [...(ref.current?.querySelectorAll<HTMLElement>(ITEM) ?? [])];
      (items.find((i) => i.getAttribute('aria-disabled') !== 'true') ?? items[0])?.focus();
    }
    return () => {
      const now = document.activeElement;
      if (hadFocus.current && opener?.isConnected && (!now || now === document.body)) opener.focus();
    };
    // Only when it opens and closes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A menu with keys of its own (the colour menu's grid) moves its focus itself.
  const onKeys = (event: React.KeyboardEvent<HTMLDivElement>) => {
    if (onKeyDown) return onKeyDown(event);
    const step = STEPS[event.key];
    if (!step || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const items = [...(ref.current?.querySelectorAll<HTMLElement>(ITEM) ?? [])];
    if (items.length === 0) return;
    event.preventDefault();
    event.stopPropagation();
    const current = items.indexOf(document.activeElement as HTMLElement);
    const next =
      step === 'first' ? 0
      : step === 'last' ? items.length - 1
      : current < 0 ? (step === 'next' ? 0 : items.length - 1)
      : (current + (step === 'next' ? 1 : -1) + items.length) % items.length;
    items[next].focus();
  };

  useOpenWidget(true, (event) => {
    if (event.key !== 'Escape') return false;
    onClose();
    return true;
  });

  useLayoutEffect(() => {
    const el = ref.current;
    if (!keepInside || !el) return setAt({ x, y });
    const { width, height } = el.getBoundingClientRect();
    const maxX = window.innerWidth - MENU_EDGE_GAP - width;
    const maxY = window.innerHeight - MENU_EDGE_GAP - height;
    setAt({
      x: Math.max(MENU_EDGE_GAP, Math.min(x, maxX)),
      y: Math.max(MENU_EDGE_GAP, Math.min(y, maxY)),
    });
  }, [x, y, keepInside, ref]);

  useEffect(() => {
    const outside = (event: MouseEvent) => {
      if (ref.current && !ref.current.contains(event.target as Node)) onClose();
    };
    document.addEventListener('mousedown', outside, true);
    return () => document.removeEventListener('mousedown', outside, true);
  }, [onClose, ref]);

  return createPortal(
    <div
      ref={ref}
      role={role}
      aria-label={label}
      className={classNames('menu glass-surface glass-in no-drag', className)}
      style={{ left: at.x, top: at.y }}
      onKeyDown={onKeys}
      onFocus={() => (hadFocus.current = true)}
    >
      {children}
    </div>,
    document.body,
  );
}

export interface MenuItemProps {
  icon?: ReactNode;
  label: string;
  onClick: () => void;
  disabled?: boolean;
  danger?: boolean;
  /** Shown as the tooltip of a disabled item: why it is disabled. */
  hint?: string;
}

export function MenuItem({ icon, label, onClick, disabled = false, danger = false, hint }: MenuItemProps) {
  return (
    <button
      type="button"
      role="menuitem"
      className={classNames('menu-item', danger && 'menu-item-danger')}
      aria-disabled={disabled || undefined}
      title={disabled ? hint : undefined}
      onClick={() => {
        if (!disabled) onClick();
      }}
    >
      {icon ? (
        <span className="menu-item-icon" aria-hidden="true">
          {icon}
        </span>
      ) : null}
      <span className="menu-item-label">{label}</span>
    </button>
  );
}

export function MenuDivider() {
  return <div role="separator" className="menu-divider" />;
}
