// The main window's keys: which action a key press asks for, decided from the key and the state
// alone. The dispatcher (app/useKeyboardShortcuts) reads the state and runs the action.

export interface ShortcutKey {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  /** The key went to an input, a text area, a select or editable content. */
  targetEditable: boolean;
}

export interface ShortcutThread {
  id: number;
  hasUnread: boolean;
  /** Starred. */
  isPinned: boolean;
  category: string | null;
}

export interface ShortcutState {
  settingsOpen: boolean;
  /** The composer is open and not minimised. */
  composerShown: boolean;
  starredView: boolean;
  activeCategory: string;
  selectedThreadId: number | null;
  selectedIds: readonly number[];
  selectionAnchorId: number | null;
  /** The whole loaded list, in display order. */
  threads: readonly ShortcutThread[];
  hasActiveAccount: boolean;
}

export type ShortcutAction =
  | { type: 'quit' }
  | { type: 'focusSearch' }
  | { type: 'selectRange'; id: number; orderedIds: number[] }
  | { type: 'setCategory'; category: string }
  | { type: 'select'; id: number | null }
  | { type: 'clearSelection' }
  | { type: 'toggleSelection'; id: number }
  | { type: 'compose' }
  | { type: 'reply' | 'replyAll' | 'forward'; threadId: number }
  | { type: 'archiveMany' | 'trashMany' | 'starMany'; ids: number[] }
  | { type: 'archive' | 'trash' | 'star' | 'importance' | 'move'; id: number };

export interface ShortcutOutcome {
  action: ShortcutAction | null;
  preventDefault: boolean;
}

export const CATEGORY_RING = ['all', 'unread', 'people', 'newsletters', 'notifications'] as const;

/** The rows the keys move through: starred first, then the rest of the active category. */
export function navigationList(state: Pick<ShortcutState, 'threads' | 'starredView' | 'activeCategory'>): ShortcutThread[] {
  const { activeCategory: category } = state;
  const inCategory = (t: ShortcutThread) =>
    category === 'all' || (category === 'unread' ? t.hasUnread : t.category === category);
  if (state.starredView) return state.threads.filter((t) => t.isPinned && inCategory(t));
  const starred: ShortcutThread[] = [];
  const rest: ShortcutThread[] = [];
  for (const t of state.threads) {
    if (t.isPinned) starred.push(t);
    else if (inCategory(t)) rest.push(t);
  }
  return starred.length === 0 ? rest : starred.concat(rest);
}

const act = (action: ShortcutAction): ShortcutOutcome => ({ action, preventDefault: true });
const NOTHING: ShortcutOutcome = { action: null, preventDefault: false };
const SWALLOWED: ShortcutOutcome = { action: null, preventDefault: true };

function neighbour(list: readonly ShortcutThread[], id: number | null, step: 1 | -1): ShortcutThread {
  const at = id === null ? -1 : list.findIndex((t) => t.id === id);
  if (at < 0) return list[0];
  return list[Math.max(0, Math.min(list.length - 1, at + step))];
}

/** The action of one key press, or none; `preventDefault` says whether the browser's own use of the key is stopped. */
export function shortcutFor(event: ShortcutKey, state: ShortcutState): ShortcutOutcome {
  const { key } = event;
  const ctrlOnly = (event.ctrlKey || event.metaKey) && !event.shiftKey && !event.altKey;
  if (ctrlOnly && (key === 'q' || key === 'Q')) return act({ type: 'quit' });
  if (ctrlOnly && (key === 'k' || key === 'K')) return act({ type: 'focusSearch' });
  if (event.targetEditable || event.ctrlKey || event.metaKey || event.altKey) return NOTHING;
  if (state.composerShown || state.settingsOpen) return NOTHING;

  const list = navigationList(state);
  const selected =
    state.selectedThreadId === null ? undefined : state.threads.find((t) => t.id === state.selectedThreadId);
  const multi = state.selectedIds.length > 0 ? [...state.selectedIds] : null;

  if (event.shiftKey && (key === 'ArrowDown' || key === 'j' || key === 'ArrowUp' || key === 'k')) {
    if (list.length === 0) return NOTHING;
    const anchor = state.selectionAnchorId ?? state.selectedThreadId ?? list[0].id;
    const next = neighbour(list, anchor, key === 'ArrowDown' || key === 'j' ? 1 : -1);
    return act({ type: 'selectRange', id: next.id, orderedIds: list.map((t) => t.id) });
  }

  // These two are typed with Shift on most layouts, so they are matched by what they type.
  if (key === '#') {
    if (multi) return act({ type: 'trashMany', ids: multi });
    return selected ? act({ type: 'trash', id: selected.id }) : NOTHING;
  }
  if (key === '!') return selected ? act({ type: 'importance', id: selected.id }) : NOTHING;

  if (event.shiftKey) return NOTHING;

  switch (key) {
    case 'ArrowRight':
    case 'ArrowLeft': {
      const ring = CATEGORY_RING as readonly string[];
      const at = Math.max(0, ring.indexOf(state.activeCategory));
      const step = key === 'ArrowRight' ? 1 : ring.length - 1;
      return act({ type: 'setCategory', category: ring[(at + step) % ring.length] });
    }
    case 'ArrowDown':
    case 'j':
      return list.length ? act({ type: 'select', id: neighbour(list, selected?.id ?? null, 1).id }) : NOTHING;
    case 'ArrowUp':
    case 'k':
      return list.length ? act({ type: 'select', id: neighbour(list, selected?.id ?? null, -1).id }) : NOTHING;
    case 'Home':
      return list.length ? act({ type: 'select', id: list[0].id }) : NOTHING;
    case 'End':
      return list.length ? act({ type: 'select', id: list[list.length - 1].id }) : NOTHING;
    case 'Enter':
    case 'o':
      return !selected && list.length ? act({ type: 'select', id: list[0].id }) : NOTHING;
    case 'u':
    case 'Escape':
      if (multi) return act({ type: 'clearSelection' });
      if (selected) return act({ type: 'select', id: null });
      return key === 'u' ? SWALLOWED : NOTHING;
    case '/':
      return act({ type: 'focusSearch' });
    case 'x': {
      const target = selected ?? list[0];
      return target ? act({ type: 'toggleSelection', id: target.id }) : NOTHING;
    }
    case 'c':
      return act({ type: 'compose' });
    case 'r':
      return selected ? act({ type: 'reply', threadId: selected.id }) : NOTHING;
    case 'a':
      return selected && state.hasActiveAccount ? act({ type: 'replyAll', threadId: selected.id }) : NOTHING;
    case 'f':
      return selected ? act({ type: 'forward', threadId: selected.id }) : NOTHING;
    case 'e':
      if (multi) return act({ type: 'archiveMany', ids: multi });
      return selected ? act({ type: 'archive', id: selected.id }) : NOTHING;
    case 'Delete':
      if (multi) return act({ type: 'trashMany', ids: multi });
      return selected ? act({ type: 'trash', id: selected.id }) : NOTHING;
    case 's':
      if (multi) return act({ type: 'starMany', ids: multi });
      return selected ? act({ type: 'star', id: selected.id }) : NOTHING;
    case 'm':
      return selected ? act({ type: 'move', id: selected.id }) : NOTHING;
    default:
      return NOTHING;
  }
}

export type SidebarKeyAction = 'menu' | 'up' | 'down' | null;

/** The keys that ask for the focused element's context menu: the Menu key and Shift+F10. */
export function isContextMenuKey(event: Pick<ShortcutKey, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>): boolean {
  if (event.ctrlKey || event.metaKey) return false;
  return (!event.altKey && event.key === 'ContextMenu') || (event.shiftKey && event.key === 'F10');
}

/** The three keys the sidebar's entries answer themselves. */
export function sidebarEntryKeyAction(
  event: Pick<ShortcutKey, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>,
): SidebarKeyAction {
  if (event.ctrlKey || event.metaKey) return null;
  if (isContextMenuKey(event)) return 'menu';
  if (event.altKey && !event.shiftKey) {
    if (event.key === 'ArrowUp') return 'up';
    if (event.key === 'ArrowDown') return 'down';
  }
  return null;
}

/** One row of the Keyboard settings page: alternative key caps (a combination is one cap, "Shift+↓"). */
export interface ShortcutRow {
  keys: readonly string[];
  description: string;
}

export interface ShortcutGroup {
  title: string;
  rows: readonly ShortcutRow[];
}

export const SHORTCUT_GROUPS: readonly ShortcutGroup[] = [
  {
    title: 'Navigation',
    rows: [
      { keys: ['↓', 'j'], description: 'Next conversation (within active category)' },
      { keys: ['↑', 'k'], description: 'Previous conversation (within active category)' },
      { keys: ['→'], description: 'Next category tab' },
      { keys: ['←'], description: 'Previous category tab' },
      { keys: ['Home'], description: 'First conversation' },
      { keys: ['End'], description: 'Last conversation' },
      { keys: ['Enter', 'o'], description: 'Open when none selected' },
      { keys: ['u', 'Esc'], description: 'Back to the list / clear selection' },
    ],
  },
  {
    title: 'Selection',
    rows: [
      { keys: ['x'], description: 'Toggle current row in selection' },
      { keys: ['Shift+↓'], description: 'Extend selection down' },
      { keys: ['Shift+↑'], description: 'Extend selection up' },
      { keys: ['Shift+click'], description: 'Range-select from anchor' },
      { keys: ['Ctrl+click'], description: 'Toggle individual row' },
    ],
  },
  {
    title: 'Compose',
    rows: [
      { keys: ['c'], description: 'New message' },
      { keys: ['r'], description: 'Reply' },
      { keys: ['a'], description: 'Reply all' },
      { keys: ['f'], description: 'Forward' },
      { keys: ['Ctrl+Enter'], description: 'Send (in composer)' },
    ],
  },
  {
    title: 'Actions (single or bulk)',
    rows: [
      { keys: ['e'], description: 'Archive — selected row or whole selection' },
      { keys: ['#', 'Del'], description: 'Move to trash — row or selection' },
      { keys: ['s'], description: 'Toggle star — row or selection' },
      { keys: ['!'], description: 'Toggle importance on the selected row' },
    ],
  },
  {
    title: 'Sidebar',
    rows: [
      { keys: ['Shift+F10', 'Menu'], description: 'Color menu for the focused account' },
      { keys: ['Alt+↑'], description: 'Move the focused account up' },
      { keys: ['Alt+↓'], description: 'Move the focused account down' },
    ],
  },
  {
    title: 'App',
    rows: [
      { keys: ['/'], description: 'Open search overlay' },
      { keys: ['Ctrl+K'], description: 'Open search overlay' },
      { keys: ['Ctrl+Q'], description: "Quit Pelory (bypasses 'Close to tray')" },
    ],
  },
];
