// The building blocks of every settings page: its header, one labelled row, and the segmented choice.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { classNames } from '../../kit';

export function PageHeader({ title, description }: { title: string; description: ReactNode }) {
  return (
    <header className="settings-page-header">
      <h2 className="settings-page-title">{title}</h2>
      <p className="settings-page-description">{description}</p>
    </header>
  );
}

export function SettingsRow({ label, hint, children }: { label: string; hint?: ReactNode; children?: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-row-text">
        <div className="settings-row-label">{label}</div>
        {hint ? <div className="settings-row-hint">{hint}</div> : null}
      </div>
      <div className="settings-row-control">{children}</div>
    </div>
  );
}

export interface SegmentOption<T> {
  value: T;
  label: string;
}

export interface SegmentedControlProps<T> {
  value: T;
  onChange(value: T): void;
  options: readonly SegmentOption<T>[];
  /** The group's accessible name (the row's label). */
  label?: string;
}

/** A radio group in a glass pill; the thumb sits under the current option, moving only after the first draw. */
export function SegmentedControl<T extends string | number>({ value, onChange, options, label }: SegmentedControlProps<T>) {
  const group = useRef<HTMLDivElement>(null);
  const [thumb, setThumb] = useState<{ left: number; width: number } | null>(null);
  const [moving, setMoving] = useState(false);

  useLayoutEffect(() => {
    const place = () => {
      const active = group.current?.querySelector<HTMLElement>('[data-active="true"]');
      if (active) setThumb({ left: active.offsetLeft, width: active.offsetWidth });
    };
    place();
    // The options change width when the font arrives or the text grows: the thumb follows.
    if (typeof ResizeObserver === 'undefined' || !group.current) return;
    const observer = new ResizeObserver(place);
    for (const option of group.current.querySelectorAll('[role="radio"]')) observer.observe(option);
    return () => observer.disconnect();
  }, [value, options]);

  useLayoutEffect(() => {
    if (!thumb || moving) return;
    // The first placement draws without movement; every later change slides.
    const frame = requestAnimationFrame(() => setMoving(true));
    return () => cancelAnimationFrame(frame);
  }, [thumb, moving]);

  const pick = (index: number) => {
    const option = options[(index + options.length) % options.length];
    onChange(option.value);
    group.current?.querySelectorAll<HTMLElement>('[role="radio"]')[(index + options.length) % options.length]?.focus();
  };
  const current = options.findIndex((o) => o.value === value);

  return (
    <div ref={group} role="radiogroup" aria-label={label} className="segmented glass">
      {thumb ? (
        <span
          className="glass-thumb segmented-thumb"
          aria-hidden="true"
          style={{ left: thumb.left, width: thumb.width, transition: moving ? undefined : 'none' }}
        />
      ) : null}
      {options.map((option, i) => {
        const active = option.value === value;
        return (
          <button
            key={String(option.value)}
            type="button"
            role="radio"
            aria-checked={active}
            data-active={active}
            tabIndex={active || (current < 0 && i === 0) ? 0 : -1}
            className={classNames('segmented-option', active && 'segmented-option-active')}
            onClick={() => onChange(option.value)}
            onKeyDown={(e) => {
              if (e.key === 'ArrowRight' || e.key === 'ArrowDown') {
                e.preventDefault();
                e.stopPropagation();
                pick(i + 1);
              } else if (e.key === 'ArrowLeft' || e.key === 'ArrowUp') {
                e.preventDefault();
                e.stopPropagation();
                pick(i - 1);
              }
            }}
          >
            {option.label}
          </button>
        );
      })}
    </div>
  );
}

export const ON_OFF: readonly SegmentOption<'on' | 'off'>[] = [
  { value: 'on', label: 'On' },
  { value: 'off', label: 'Off' },
];

/** A switch row's control: "On" / "Off" over a boolean. */
export function OnOff({ value, onChange, label }: { value: boolean; onChange(on: boolean): void; label: string }) {
  return <SegmentedControl label={label} value={value ? 'on' : 'off'} options={ON_OFF} onChange={(v) => onChange(v === 'on')} />;
}
