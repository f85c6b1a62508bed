// The user's preferences and the transient state of the main window that several views share.
import { create } from 'zustand';
import { getSettings, saveSetting } from '../db/settings';
import {
  DEFAULT_PREFERENCES,
  PREFERENCE_KEYS,
  PREFERENCE_SPECS,
  clampListWidth,
  readPreferences,
  storedForm,
  type Density,
  type Preferences,
  type ReadingPane,
  type RemoteImages,
} from '../domain/preferences';
import { applyTheme, type Theme } from '../domain/theme';

export type ListFilter = 'all' | 'unread' | 'attachments';
export type ListSort = 'newest' | 'oldest';

/** Never stored: lives for the page's run only. */
export interface TransientState {
  selectedThreadId: number | null;
  activeCategory: string;
  settingsOpen: boolean;
  starredView: boolean;
  selectedIds: number[];
  selectionAnchorId: number | null;
  allowedImages: string[];
  searchOpen: boolean;
  moveTargetThreadId: number | null;
  listFilter: ListFilter;
  listSort: ListSort;
  listQuery: string;
}

export const INITIAL_TRANSIENT_STATE: TransientState = {
  selectedThreadId: null,
  activeCategory: 'all',
  settingsOpen: false,
  starredView: false,
  selectedIds: [],
  selectionAnchorId: null,
  allowedImages: [],
  searchOpen: false,
  moveTargetThreadId: null,
  listFilter: 'all',
  listSort: 'newest',
  listQuery: '',
};

export interface PrefsActions {
  loadPreferences(): Promise<void>;
  setTheme(theme: Theme): void;
  setReadingPane(pane: ReadingPane): void;
  setDensity(density: Density): void;
  toggleSidebar(): void;
  setMessageListWidth(width: number): void;
  setSyncIntervalMs(ms: number): void;
  setNotificationsEnabled(on: boolean): void;
  setTaskbarBadgeEnabled(on: boolean): void;
  setRemoteImages(mode: RemoteImages): void;
  setLaunchAtLogin(on: boolean): void;
  setCloseToTray(on: boolean): void;
  setUndoSendSeconds(seconds: number): void;
  setConfirmBeforeSend(on: boolean): void;
  setComposeCompactSpacing(on: boolean): void;
  setDontMarkReadOnOpen(on: boolean): void;
  setQuietHoursEnabled(on: boolean): void;
  setQuietHoursStart(time: string): void;
  setQuietHoursEnd(time: string): void;

  selectThread(id: number | null): void;
  setActiveCategory(category: string): void;
  openSettings(): void;
  closeSettings(): void;
  setStarredView(on: boolean): void;
  toggleSelection(id: number): void;
  selectRange(id: number, orderedIds: readonly number[]): void;
  clearSelection(): void;
  allowImagesFor(key: string): void;
  openSearch(): void;
  closeSearch(): void;
  openMove(threadId: number): void;
  closeMove(): void;
  setListFilter(filter: ListFilter): void;
  setListSort(sort: ListSort): void;
  setListQuery(query: string): void;
}

export type PrefsState = Preferences & TransientState & PrefsActions;

/** A drag of the list divider writes one row, this long after the last move. */
export const LIST_WIDTH_SAVE_DELAY_MS = 400;
let widthTimer: ReturnType<typeof setTimeout> | null = null;

export const prefsStore = create<PrefsState>()((set, get) => {
  // Writes the row (not awaited, failure ignored), then takes the value.
  const persist = <F extends keyof Preferences>(field: F, value: Preferences[F]) => {
    saveSetting(PREFERENCE_SPECS[field].key, storedForm(field, value));
    set({ [field]: value } as unknown as Partial<PrefsState>);
  };

  return {
    ...DEFAULT_PREFERENCES,
    ...INITIAL_TRANSIENT_STATE,

    async loadPreferences() {
      try {
        const rows = await getSettings(PREFERENCE_KEYS);
        set(readPreferences(rows, get()));
      } catch {
        // the defaults stay for this run
      }
      try {
        applyTheme(get().theme);
      } catch {
        // start-up goes on without a theme class
      }
    },

    // The class first: subscribers render at once and read the theme's colours from the style sheet.
    setTheme(theme) {
      applyTheme(theme);
      persist('theme', theme);
    },
    setReadingPane: (pane) => persist('readingPane', pane),
    setDensity: (density) => persist('density', density),
    toggleSidebar: () => persist('sidebarCollapsed', !get().sidebarCollapsed),
    setMessageListWidth(width) {
      const clamped = clampListWidth(width);
      set({ messageListWidth: clamped });
      if (widthTimer !== null) clearTimeout(widthTimer);
      widthTimer = setTimeout(() => {
        widthTimer = null;
        saveSetting(PREFERENCE_SPECS.messageListWidth.key, storedForm('messageListWidth', get().messageListWidth));
      }, LIST_WIDTH_SAVE_DELAY_MS);
    },
    setSyncIntervalMs: (ms) => persist('syncIntervalMs', ms),
    setNotificationsEnabled: (on) => persist('notificationsEnabled', on),
    setTaskbarBadgeEnabled: (on) => persist('taskbarBadgeEnabled', on),
    setRemoteImages: (mode) => persist('remoteImages', mode),
    // Registering the start entry is the start-up code's job; this only keeps the choice.
    setLaunchAtLogin: (on) => persist('launchAtLogin', on),
    setCloseToTray: (on) => persist('closeToTray', on),
    setUndoSendSeconds: (seconds) => persist('undoSendSeconds', seconds),
    setConfirmBeforeSend: (on) => persist('confirmBeforeSend', on),
    setComposeCompactSpacing: (on) => persist('composeCompactSpacing', on),
    setDontMarkReadOnOpen: (on) => persist('dontMarkReadOnOpen', on),
    setQuietHoursEnabled: (on) => persist('quietHoursEnabled', on),
    setQuietHoursStart: (time) => persist('quietHoursStart', time),
    setQuietHoursEnd: (time) => persist('quietHoursEnd', time),

    selectThread: (id) => set({ selectedThreadId: id }),
    setActiveCategory: (category) => set({ activeCategory: category }),
    openSettings: () => set({ settingsOpen: true }),
    closeSettings: () => set({ settingsOpen: false }),
    setStarredView: (on) => set({ starredView: on }),
    toggleSelection(id) {
      const selected = get().selectedIds;
      set({
        selectedIds: selected.includes(id) ? selected.filter((x) => x !== id) : [...selected, id],
        selectionAnchorId: id,
      });
    },
    selectRange(id, orderedIds) {
      const anchor = get().selectionAnchorId ?? id;
      const from = orderedIds.indexOf(anchor);
      const to = orderedIds.indexOf(id);
      // An anchor that has scrolled out of the list gives no range.
      if (from < 0 || to < 0) return;
      const range = orderedIds.slice(Math.min(from, to), Math.max(from, to) + 1);
      const selected = get().selectedIds;
      const kept = new Set(selected);
      const added = range.filter((x) => !kept.has(x));
      set({ selectedIds: [...selected, ...new Set(added)], selectionAnchorId: id });
    },
    clearSelection: () => set({ selectedIds: [], selectionAnchorId: null }),
    allowImagesFor(key) {
      const allowed = get().allowedImages;
      if (!allowed.includes(key)) set({ allowedImages: [...allowed, key] });
    },
    openSearch: () => set({ searchOpen: true }),
    closeSearch: () => set({ searchOpen: false }),
    openMove: (threadId) => set({ moveTargetThreadId: threadId }),
    closeMove: () => set({ moveTargetThreadId: null }),
    setListFilter: (filter) => set({ listFilter: filter }),
    setListSort: (sort) => set({ listSort: sort }),
    setListQuery: (query) => set({ listQuery: query }),
  };
});

/** The same store under the name React components call it by. */
export const usePrefsStore = prefsStore;

export function loadPreferences(): Promise<void> {
  return prefsStore.getState().loadPreferences();
}
