// The Filters and Sort menus: below their button, right-aligned; a check before the current choice.
import { Check } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { useOpenWidget } from '../../kit';

export interface ListMenuProps<T extends string> {
  label: string;
  options: { id: T; label: string }[];
  current: string;
  onChoose(id: T): void;
  onClose(): void;
}

export function ListMenu<T extends string>({ label, options, current, onChoose, onClose }: ListMenuProps<T>) {
  const ref = useRef<HTMLDivElement>(null);
  useOpenWidget(true, (event) => {
    if (event.key !== 'Escape') return false;
    onClose();
    return true;
  });
  useEffect(() => {
    const outside = (event: MouseEvent) => {
      const anchor = ref.current?.parentElement;
      if (anchor && !anchor.contains(event.target as Node)) onClose();
    };
    document.addEventListener('mousedown', outside, true);
    return () => document.removeEventListener('mousedown', outside, true);
  }, [onClose]);
  return (
    <div ref={ref} role="menu" aria-label={label} className="menu glass-surface glass-in list-dropdown">
      {options.map((o) => (
        <button
          key={o.id}
          type="button"
          role="menuitemradio"
          aria-checked={o.id === current}
          className="menu-item"
          onClick={() => {
            onChoose(o.id);
            onClose();
          }}
        >
          <span className="menu-item-icon list-dropdown-check">{o.id === current ? <Check size={14} /> : null}</span>
          {o.label}
        </button>
      ))}
    </div>
  );
}
