// Dialogs, menus and palettes that are open, newest last. While one is open the window-wide key
// handlers (shortcuts, the settings overlay's Escape) leave every key alone; the newest widget
// sees window keys first, and a key it handles goes no further.
import { useEffect, useRef } from 'react';

/** Answers true when it handled the key. */
export type WidgetKeyHandler = (event: KeyboardEvent) => boolean;

interface Entry {
  keys: { current: WidgetKeyHandler | null };
}

const stack: Entry[] = [];

function onWindowKey(event: KeyboardEvent): void {
  const top = stack[stack.length - 1];
  const handler = top?.keys.current;
  if (handler && handler(event)) {
    event.preventDefault();
    event.stopPropagation();
  }
}

export function isWidgetOpen(): boolean {
  return stack.length > 0;
}

/** Marks a widget open while `active`, with an optional handler for keys anywhere in the window. */
export function useOpenWidget(active: boolean, onKey?: WidgetKeyHandler): void {
  const keys = useRef<WidgetKeyHandler | null>(null);
  keys.current = onKey ?? null;
  useEffect(() => {
    if (!active) return;
    const entry: Entry = { keys };
    if (stack.length === 0) window.addEventListener('keydown', onWindowKey, true);
    stack.push(entry);
    return () => {
      const at = stack.indexOf(entry);
      if (at >= 0) stack.splice(at, 1);
      if (stack.length === 0) window.removeEventListener('keydown', onWindowKey, true);
    };
  }, [active]);
}

/** Keys the window-wide handlers must not act on: a widget is open or something handled it. */
export function keyBelongsToWidget(event: KeyboardEvent): boolean {
  return event.defaultPrevented || isWidgetOpen();
}
