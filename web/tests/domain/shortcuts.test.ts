import { describe, expect, it } from 'vitest';
import {
  navigationList,
  shortcutFor,
  sidebarEntryKeyAction,
  type ShortcutAction,
  type ShortcutKey,
  type ShortcutState,
  type ShortcutThread,
} from '../../src/domain/shortcuts';

const t = (id: number, over: Partial<ShortcutThread> = {}): ShortcutThread => ({
  id,
  hasUnread: false,
  isPinned: false,
  category: 'people',
  ...over,
});

// Loaded in display order: 10 starred, 20 unread people, 30 newsletter, 40 starred unread, 50 people.
const THREADS = [
  t(10, { isPinned: true, category: 'notifications' }),
  t(20, { hasUnread: true }),
  t(30, { category: 'newsletters' }),
  t(40, { isPinned: true, hasUnread: true }),
  t(50),
];

const base: ShortcutState = {
  settingsOpen: false,
  composerShown: false,
  starredView: false,
  activeCategory: 'all',
  selectedThreadId: null,
  selectedIds: [],
  selectionAnchorId: null,
  threads: THREADS,
  hasActiveAccount: true,
};

function key(k: string, mods: string = ''): ShortcutKey {
  return {
    key: k,
    ctrlKey: mods.includes('ctrl'),
    metaKey: mods.includes('meta'),
    shiftKey: mods.includes('shift'),
    altKey: mods.includes('alt'),
    targetEditable: mods.includes('editable'),
  };
}

const all = [10, 40, 20, 30, 50];

// [what, state changes, key, modifiers, action or null, default prevented]
const rows: [string, Partial<ShortcutState>, string, string, ShortcutAction | null, boolean][] = [
  ['Ctrl+Q quits', {}, 'q', 'ctrl', { type: 'quit' }, true],
  ['Ctrl+Shift+Q is no quit', {}, 'Q', 'ctrl shift', null, false],
  ['Meta+Q quits while typing, with the composer and settings open', { composerShown: true, settingsOpen: true }, 'Q', 'meta editable', { type: 'quit' }, true],
  ['Ctrl+K goes to the search', { settingsOpen: true }, 'K', 'ctrl', { type: 'focusSearch' }, true],
  ['j while typing is a letter', {}, 'j', 'editable', null, false],
  ['Ctrl+J is left alone', {}, 'j', 'ctrl', null, false],
  ['Alt+j is left alone', {}, 'j', 'alt', null, false],
  ['keys are off with the composer shown', { composerShown: true }, 'j', '', null, false],
  ['keys are off under the settings', { settingsOpen: true }, 'e', '', null, false],
  ['J is not j', {}, 'J', '', null, false],
  ['j with nothing selected takes the first row', {}, 'j', '', { type: 'select', id: 10 }, true],
  ['k with nothing selected takes the first row', {}, 'k', '', { type: 'select', id: 10 }, true],
  ['ArrowDown moves on', { selectedThreadId: 40 }, 'ArrowDown', '', { type: 'select', id: 20 }, true],
  ['j stays on the last row', { selectedThreadId: 50 }, 'j', '', { type: 'select', id: 50 }, true],
  ['k stays on the first row', { selectedThreadId: 10 }, 'k', '', { type: 'select', id: 10 }, true],
  ['j from a thread outside the list goes to the first row', { selectedThreadId: 30, activeCategory: 'people' }, 'j', '', { type: 'select', id: 10 }, true],
  ['j from the last starred row goes to the first unstarred one of the category', { selectedThreadId: 40, activeCategory: 'people' }, 'j', '', { type: 'select', id: 20 }, true],
  ['Home and End', { selectedThreadId: 20 }, 'End', '', { type: 'select', id: 50 }, true],
  ['Home', { selectedThreadId: 20 }, 'Home', '', { type: 'select', id: 10 }, true],
  ['j on an empty list does nothing', { threads: [] }, 'j', '', null, false],
  ['ArrowRight moves through the ring', {}, 'ArrowRight', '', { type: 'setCategory', category: 'unread' }, true],
  ['ArrowRight on notifications wraps', { activeCategory: 'notifications' }, 'ArrowRight', '', { type: 'setCategory', category: 'all' }, true],
  ['ArrowLeft on all wraps back', {}, 'ArrowLeft', '', { type: 'setCategory', category: 'notifications' }, true],
  ['a category outside the ring counts as all', { activeCategory: 'starred' }, 'ArrowRight', '', { type: 'setCategory', category: 'unread' }, true],
  ['Enter opens the first row when none is selected', {}, 'Enter', '', { type: 'select', id: 10 }, true],
  ['o with a selection does nothing', { selectedThreadId: 20 }, 'o', '', null, false],
  ['u goes back to the list', { selectedThreadId: 20 }, 'u', '', { type: 'select', id: null }, true],
  ['u clears a multi-selection first', { selectedThreadId: 20, selectedIds: [20, 30] }, 'u', '', { type: 'clearSelection' }, true],
  ['u with neither still keeps the letter from the page', {}, 'u', '', null, true],
  ['Escape with a selected thread', { selectedThreadId: 20 }, 'Escape', '', { type: 'select', id: null }, true],
  ['Escape with neither is left to the browser', {}, 'Escape', '', null, false],
  ['Escape for a thread not loaded is left to the browser', { selectedThreadId: 99 }, 'Escape', '', null, false],
  ['/ goes to the search', {}, '/', '', { type: 'focusSearch' }, true],
  ['x toggles the selected thread', { selectedThreadId: 30 }, 'x', '', { type: 'toggleSelection', id: 30 }, true],
  ['x without one toggles the first row', {}, 'x', '', { type: 'toggleSelection', id: 10 }, true],
  ['x on an empty list does nothing', { threads: [] }, 'x', '', null, false],
  ['c composes', {}, 'c', '', { type: 'compose' }, true],
  ['r replies to the selected thread', { selectedThreadId: 20 }, 'r', '', { type: 'reply', threadId: 20 }, true],
  ['r without one does nothing', {}, 'r', '', null, false],
  ['a needs an active account', { selectedThreadId: 20, hasActiveAccount: false }, 'a', '', null, false],
  ['a replies to all', { selectedThreadId: 20 }, 'a', '', { type: 'replyAll', threadId: 20 }, true],
  ['f forwards', { selectedThreadId: 20 }, 'f', '', { type: 'forward', threadId: 20 }, true],
  ['e archives the whole selection', { selectedThreadId: 20, selectedIds: [30, 50] }, 'e', '', { type: 'archiveMany', ids: [30, 50] }, true],
  ['e archives the selected thread', { selectedThreadId: 20 }, 'e', '', { type: 'archive', id: 20 }, true],
  ['e with nothing does nothing', {}, 'e', '', null, false],
  ['# trashes the selection', { selectedIds: [30] }, '#', '', { type: 'trashMany', ids: [30] }, true],
  ['# typed with Shift still trashes', { selectedThreadId: 20 }, '#', 'shift', { type: 'trash', id: 20 }, true],
  ['Delete trashes', { selectedThreadId: 20 }, 'Delete', '', { type: 'trash', id: 20 }, true],
  ['Shift+Delete does nothing', { selectedThreadId: 20 }, 'Delete', 'shift', null, false],
  ['s stars the selection and keeps it', { selectedIds: [20, 30] }, 's', '', { type: 'starMany', ids: [20, 30] }, true],
  ['s stars the selected thread', { selectedThreadId: 20 }, 's', '', { type: 'star', id: 20 }, true],
  ['! typed with Shift toggles importance', { selectedThreadId: 20 }, '!', 'shift', { type: 'importance', id: 20 }, true],
  ['! without a thread does nothing', {}, '!', 'shift', null, false],
  ['m opens the move palette', { selectedThreadId: 20 }, 'm', '', { type: 'move', id: 20 }, true],
  ['another key with Shift does nothing', { selectedThreadId: 20 }, 'E', 'shift', null, false],
  ['Shift+ArrowDown extends from the anchor', { selectedThreadId: 10, selectionAnchorId: 40 }, 'ArrowDown', 'shift', { type: 'selectRange', id: 20, orderedIds: all }, true],
  ['Shift+j without anchor starts after the selected thread', { selectedThreadId: 10 }, 'j', 'shift', { type: 'selectRange', id: 40, orderedIds: all }, true],
  ['Shift+ArrowDown with neither starts from the first row', {}, 'ArrowDown', 'shift', { type: 'selectRange', id: 40, orderedIds: all }, true],
  ['Shift+ArrowDown on the last row stays there', { selectionAnchorId: 50 }, 'ArrowDown', 'shift', { type: 'selectRange', id: 50, orderedIds: all }, true],
  ['Shift+ArrowUp from an anchor outside the list takes the first row', { selectionAnchorId: 99 }, 'ArrowUp', 'shift', { type: 'selectRange', id: 10, orderedIds: all }, true],
  ['Shift+k from the first row stays', { selectionAnchorId: 10 }, 'k', 'shift', { type: 'selectRange', id: 10, orderedIds: all }, true],
  ['Shift+ArrowDown on an empty list does nothing', { threads: [] }, 'ArrowDown', 'shift', null, false],
];

describe('shortcutFor', () => {
  it.each(rows)('%s', (_what, over, k, mods, action, prevented) => {
    expect(shortcutFor(key(k, mods), { ...base, ...over })).toEqual({ action, preventDefault: prevented });
  });
});

describe('navigationList', () => {
  it.each([
    ['all', false, [10, 40, 20, 30, 50]],
    ['unread', false, [10, 40, 20]],
    ['people', false, [10, 40, 20, 50]],
    ['newsletters', false, [10, 40, 30]],
    ['all', true, [10, 40]],
    ['unread', true, [40]],
    ['notifications', true, [10]],
  ] as const)('%s, starred view %s', (activeCategory, starredView, ids) => {
    expect(navigationList({ threads: THREADS, activeCategory, starredView }).map((x) => x.id)).toEqual(ids);
  });
});

describe('sidebarEntryKeyAction', () => {
  it.each([
    ['ContextMenu', '', 'menu'],
    ['ContextMenu', 'alt', null],
    ['F10', 'shift', 'menu'],
    ['F10', '', null],
    ['F10', 'ctrl shift', null],
    ['ArrowUp', 'alt', 'up'],
    ['ArrowDown', 'alt', 'down'],
    ['ArrowDown', 'alt shift', null],
    ['ArrowDown', '', null],
    ['ArrowUp', 'meta alt', null],
  ])('%s with %j → %j', (k, mods, out) => {
    expect(sidebarEntryKeyAction(key(k, mods))).toBe(out);
  });
});
