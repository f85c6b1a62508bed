// Context menus from the pointer (at the pointer) or from the keyboard (the Menu key, Shift+F10: below the
// focused element, with the focus moved into the menu). The key's own context-menu event, where the platform
// sends one as well, is dropped.
import { useCallback, useRef, type KeyboardEvent, type MouseEvent } from 'react';
import { isContextMenuKey } from '../domain/shortcuts';

/** A context-menu event this soon after the menu key is the key's own echo. */
export const MENU_KEY_ECHO_MS = 1000;

export type OpenContextMenu<T> = (target: T, x: number, y: number, fromKeyboard: boolean) => void;

export function useContextMenu<T>(open: OpenContextMenu<T>) {
  const keyAt = useRef(Number.NEGATIVE_INFINITY);

  /** True when the key asked for the menu (and opened it). */
  const onKeyDown = useCallback(
    (target: T, event: KeyboardEvent<HTMLElement>): boolean => {
      if (!isContextMenuKey(event)) return false;
      event.preventDefault();
      event.stopPropagation();
      keyAt.current = Date.now();
      const box = event.currentTarget.getBoundingClientRect();
      open(target, box.left + 8, box.bottom + 2, true);
      return true;
    },
    [open],
  );

  const onKeyUp = useCallback((event: KeyboardEvent<HTMLElement>) => {
    if (!isContextMenuKey(event)) return;
    event.preventDefault();
    event.stopPropagation();
  }, []);

  const onContextMenu = useCallback(
    (target: T, event: MouseEvent<HTMLElement>) => {
      event.preventDefault();
      if (Date.now() - keyAt.current < MENU_KEY_ECHO_MS) return;
      open(target, event.clientX, event.clientY, false);
    },
    [open],
  );

  return { onKeyDown, onKeyUp, onContextMenu };
}
