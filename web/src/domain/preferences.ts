// The eighteen preferences: their settings keys, defaults, what is accepted when read and how
// each is stored. A row that is missing or not accepted leaves the current value.
import type { Theme } from './theme';

export type ReadingPane = 'right' | 'bottom' | 'off';
export type Density = 'compact' | 'comfortable' | 'spacious';
export type RemoteImages = 'never' | 'ask' | 'always';

export interface Preferences {
  theme: Theme;
  readingPane: ReadingPane;
  density: Density;
  sidebarCollapsed: boolean;
  messageListWidth: number;
  syncIntervalMs: number;
  notificationsEnabled: boolean;
  taskbarBadgeEnabled: boolean;
  remoteImages: RemoteImages;
  launchAtLogin: boolean;
  closeToTray: boolean;
  undoSendSeconds: number;
  confirmBeforeSend: boolean;
  composeCompactSpacing: boolean;
  dontMarkReadOnOpen: boolean;
  quietHoursEnabled: boolean;
  quietHoursStart: string;
  quietHoursEnd: string;
}

export const DEFAULT_PREFERENCES: Preferences = {
  theme: 'light',
  readingPane: 'right',
  density: 'comfortable',
  sidebarCollapsed: false,
  messageListWidth: 460,
  syncIntervalMs: 30000,
  notificationsEnabled: true,
  taskbarBadgeEnabled: true,
  remoteImages: 'ask',
  launchAtLogin: false,
  closeToTray: true,
  undoSendSeconds: 5,
  confirmBeforeSend: true,
  composeCompactSpacing: false,
  dontMarkReadOnOpen: false,
  quietHoursEnabled: false,
  quietHoursStart: '22:00',
  quietHoursEnd: '08:00',
};

export const MESSAGE_LIST_MIN_WIDTH = 320;
export const MESSAGE_LIST_MAX_WIDTH = 720;
export const SYNC_INTERVALS_MS = [0, 30000, 60000, 300000, 900000] as const;
export const UNDO_SEND_SECONDS = [0, 5, 10, 30] as const;

interface PreferenceSpec<T> {
  key: string;
  /** The stored text as a value, or undefined when the row is missing or not accepted. */
  read(text: string | null): T | undefined;
  write(value: T): string;
}

const oneOf =
  <T extends string>(...accepted: T[]) =>
  (text: string | null): T | undefined =>
    text !== null && (accepted as string[]).includes(text) ? (text as T) : undefined;

// Once a row exists only its text decides; the default applies only to a missing row.
const onlyOneIsTrue = (text: string | null) => (text === null ? undefined : text === '1');
const allButZeroIsTrue = (text: string | null) => (text === null ? undefined : text !== '0');
const bool = (value: boolean) => (value ? '1' : '0');

const numberIn =
  (accepted: readonly number[]) =>
  (text: string | null): number | undefined => {
    if (text === null) return undefined;
    const n = Number(text); // the page's number conversion: "" reads as 0
    return accepted.includes(n) ? n : undefined;
  };

export function clampListWidth(width: number): number {
  return Math.min(MESSAGE_LIST_MAX_WIDTH, Math.max(MESSAGE_LIST_MIN_WIDTH, width));
}

function readListWidth(text: string | null): number | undefined {
  if (text === null || text === '') return undefined;
  const n = Number(text);
  return Number.isFinite(n) ? clampListWidth(n) : undefined;
}

/** "H:MM" or "HH:MM", hour 0–23, minute 0–59, normalised to "HH:MM". */
export function readClockTime(text: string | null): string | undefined {
  if (text === null) return undefined;
  const match = /^(\d{1,2}):(\d{2})$/.exec(text);
  if (!match) return undefined;
  const hour = Number(match[1]);
  const minute = Number(match[2]);
  if (hour > 23 || minute > 59) return undefined;
  return `${String(hour).padStart(2, '0')}:${match[2]}`;
}

const same = <T>(value: T) => String(value);

export const PREFERENCE_SPECS: { [F in keyof Preferences]: PreferenceSpec<Preferences[F]> } = {
  theme: { key: 'theme', read: oneOf<Theme>('light', 'dark', 'black', 'system'), write: same },
  readingPane: { key: 'reading_pane', read: oneOf<ReadingPane>('right', 'bottom', 'off'), write: same },
  density: { key: 'density', read: oneOf<Density>('compact', 'comfortable', 'spacious'), write: same },
  sidebarCollapsed: { key: 'sidebar_collapsed', read: onlyOneIsTrue, write: bool },
  messageListWidth: { key: 'message_list_width', read: readListWidth, write: same },
  syncIntervalMs: { key: 'sync_interval_ms', read: numberIn(SYNC_INTERVALS_MS), write: same },
  notificationsEnabled: { key: 'notifications_enabled', read: allButZeroIsTrue, write: bool },
  taskbarBadgeEnabled: { key: 'taskbar_badge_enabled', read: allButZeroIsTrue, write: bool },
  remoteImages: { key: 'remote_images', read: oneOf<RemoteImages>('never', 'ask', 'always'), write: same },
  launchAtLogin: { key: 'launch_at_login', read: onlyOneIsTrue, write: bool },
  closeToTray: { key: 'close_to_tray', read: onlyOneIsTrue, write: bool },
  undoSendSeconds: { key: 'undo_send_seconds', read: numberIn(UNDO_SEND_SECONDS), write: same },
  confirmBeforeSend: { key: 'confirm_before_send', read: allButZeroIsTrue, write: bool },
  composeCompactSpacing: { key: 'compose_compact_spacing', read: onlyOneIsTrue, write: bool },
  dontMarkReadOnOpen: { key: 'dont_mark_read_on_open', read: onlyOneIsTrue, write: bool },
  quietHoursEnabled: { key: 'quiet_hours_enabled', read: onlyOneIsTrue, write: bool },
  quietHoursStart: { key: 'quiet_hours_start', read: readClockTime, write: same },
  quietHoursEnd: { key: 'quiet_hours_end', read: readClockTime, write: same },
};

export const PREFERENCE_FIELDS = Object.keys(PREFERENCE_SPECS) as (keyof Preferences)[];
export const PREFERENCE_KEYS = PREFERENCE_FIELDS.map((f) => PREFERENCE_SPECS[f].key);

/** The preferences that stored rows give, each falling back to `current` when not accepted. */
export function readPreferences(rows: Record<string, string | null | undefined>, current: Preferences): Preferences {
  const out = {} as Record<keyof Preferences, unknown>;
  for (const field of PREFERENCE_FIELDS) {
    const spec = PREFERENCE_SPECS[field] as PreferenceSpec<unknown>;
    const value = spec.read(rows[spec.key] ?? null);
    out[field] = value !== undefined ? value : current[field];
  }
  return out as unknown as Preferences;
}

export function storedForm<F extends keyof Preferences>(field: F, value: Preferences[F]): string {
  return PREFERENCE_SPECS[field].write(value);
}
