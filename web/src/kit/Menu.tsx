// A floating glass menu at a point of the window. A press outside it or Escape closes it.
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
}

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
}: MenuSurfaceProps) {
  const own = useRef<HTMLDivElement>(null);
  const ref = surfaceRef ?? own;
  const [at, setAt] = useState({ x, y });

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
      onKeyDown={onKeyDown}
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
