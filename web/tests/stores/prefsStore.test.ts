import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setDatabaseLoaderForTests } from '../../src/db/connection';
import {
  DEFAULT_PREFERENCES,
  PREFERENCE_KEYS,
  readPreferences,
  type Preferences,
} from '../../src/domain/preferences';
import { INITIAL_TRANSIENT_STATE, loadPreferences, prefsStore } from '../../src/stores/prefsStore';
import { applyTheme, type ThemeTarget } from '../../src/domain/theme';
import { openMigratedDatabase, recording, type MigratedDatabase, type RecordedStatement } from '../db/sqliteTransport';

function read(key: string, stored: string | null): Preferences {
  return readPreferences({ [key]: stored }, DEFAULT_PREFERENCES);
}

// [settings key, stored text or null for a missing row, field, value read]
const cases: [string, string | null, keyof Preferences, unknown][] = [
  ['theme', null, 'theme', 'light'],
  ['theme', 'system', 'theme', 'system'],
  ['theme', 'black', 'theme', 'black'],
  ['theme', 'Dark', 'theme', 'light'],
  ['reading_pane', 'bottom', 'readingPane', 'bottom'],
  ['reading_pane', 'left', 'readingPane', 'right'],
  ['density', 'spacious', 'density', 'spacious'],
  ['density', '', 'density', 'comfortable'],
  ['sidebar_collapsed', '1', 'sidebarCollapsed', true],
  ['sidebar_collapsed', 'true', 'sidebarCollapsed', false],
  ['message_list_width', '1000', 'messageListWidth', 720],
  ['message_list_width', 'wide', 'messageListWidth', 460],
  ['message_list_width', '0', 'messageListWidth', 320],
  ['message_list_width', '', 'messageListWidth', 460],
  ['message_list_width', '512.5', 'messageListWidth', 512.5],
  ['message_list_width', 'Infinity', 'messageListWidth', 460],
  ['sync_interval_ms', '45000', 'syncIntervalMs', 30000],
  ['sync_interval_ms', '300000', 'syncIntervalMs', 300000],
  ['sync_interval_ms', '0', 'syncIntervalMs', 0],
  ['sync_interval_ms', '', 'syncIntervalMs', 0],
  ['notifications_enabled', null, 'notificationsEnabled', true],
  ['notifications_enabled', '0', 'notificationsEnabled', false],
  ['notifications_enabled', 'false', 'notificationsEnabled', true],
  ['taskbar_badge_enabled', '0', 'taskbarBadgeEnabled', false],
  ['remote_images', 'always', 'remoteImages', 'always'],
  ['remote_images', 'sometimes', 'remoteImages', 'ask'],
  ['launch_at_login', '1', 'launchAtLogin', true],
  ['launch_at_login', 'yes', 'launchAtLogin', false],
  ['close_to_tray', null, 'closeToTray', true],
  ['close_to_tray', 'true', 'closeToTray', false],
  ['close_to_tray', '1', 'closeToTray', true],
  ['undo_send_seconds', '10', 'undoSendSeconds', 10],
  ['undo_send_seconds', '15', 'undoSendSeconds', 5],
  ['undo_send_seconds', '', 'undoSendSeconds', 0],
  ['confirm_before_send', '0', 'confirmBeforeSend', false],
  ['confirm_before_send', '', 'confirmBeforeSend', true],
  ['compose_compact_spacing', '1', 'composeCompactSpacing', true],
  ['dont_mark_read_on_open', '1', 'dontMarkReadOnOpen', true],
  ['quiet_hours_enabled', '0', 'quietHoursEnabled', false],
  ['quiet_hours_start', '7:05', 'quietHoursStart', '07:05'],
  ['quiet_hours_start', '7:5', 'quietHoursStart', '22:00'],
  ['quiet_hours_start', '24:00', 'quietHoursStart', '22:00'],
  ['quiet_hours_start', '23:59', 'quietHoursStart', '23:59'],
  ['quiet_hours_start', '12:60', 'quietHoursStart', '22:00'],
  ['quiet_hours_end', '123:00', 'quietHoursEnd', '08:00'],
  ['quiet_hours_end', '6:30', 'quietHoursEnd', '06:30'],
];

describe('reading a stored preference', () => {
  it.each(cases)('%s = %j reads %s as %j', (key, stored, field, value) => {
    expect(read(key, stored)[field]).toEqual(value);
  });

  it('covers all eighteen keys', () => {
    expect(new Set(cases.map((c) => c[0]))).toEqual(new Set(PREFERENCE_KEYS));
    expect(PREFERENCE_KEYS).toHaveLength(18);
  });
});

function fakeTarget(dark: boolean): ThemeTarget & { classes: Set<string> } {
  const classes = new Set<string>(['dark', 'black', 'other']);
  return {
    classes,
    root: { classList: { add: (n: string) => classes.add(n), remove: (...ns: string[]) => ns.forEach((n) => classes.delete(n)) } },
    prefersDark: () => dark,
  };
}

describe('applyTheme', () => {
  it.each([
    ['light', false, ['other']],
    ['dark', false, ['other', 'dark']],
    ['black', true, ['other', 'black']],
    ['system', true, ['other', 'dark']],
    ['system', false, ['other']],
  ] as const)('%s with a dark system %s', (theme, dark, classes) => {
    const target = fakeTarget(dark);
    applyTheme(theme, target);
    expect([...target.classes]).toEqual(classes);
  });
});

describe('prefsStore', () => {
  let m: MigratedDatabase;
  let log: RecordedStatement[];

  beforeEach(() => {
    m = openMigratedDatabase();
    const db = recording(m.db);
    log = db.log;
    setDatabaseLoaderForTests(async () => db);
    prefsStore.setState({ ...DEFAULT_PREFERENCES, ...INITIAL_TRANSIENT_STATE });
  });
  afterEach(() => {
    vi.useRealTimers();
    setDatabaseLoaderForTests(null);
    m.dispose();
  });

  const stored = (key: string) =>
    (m.raw.prepare('SELECT value FROM settings WHERE key = ?').get(key) as { value: string } | undefined)?.value;
  const settle = async () => {
    for (let i = 0; i < 50; i++) await Promise.resolve();
  };

  it('loads in one query; a new database starts with the seeded system theme', async () => {
    m.raw.prepare("INSERT INTO settings (key, value) VALUES ('close_to_tray', '0'), ('sync_interval_ms', '45000')").run();
    await loadPreferences();
    expect(log.map((s) => s.kind)).toEqual(['select']);
    expect(prefsStore.getState()).toMatchObject({ theme: 'system', closeToTray: false, syncIntervalMs: 30000, readingPane: 'right' });
  });

  it('starts light without a theme row', async () => {
    m.raw.prepare("DELETE FROM settings WHERE key = 'theme'").run();
    await loadPreferences();
    expect(prefsStore.getState().theme).toBe('light');
  });

  it('keeps the defaults and never rejects when the database cannot be opened', async () => {
    setDatabaseLoaderForTests(async () => {
      throw 'sqlite: locked';
    });
    await expect(loadPreferences()).resolves.toBeUndefined();
    expect(prefsStore.getState()).toMatchObject(DEFAULT_PREFERENCES);
  });

  it('setters write the stored form', async () => {
    const s = prefsStore.getState();
    s.setTheme('dark');
    s.setSyncIntervalMs(900000);
    s.setCloseToTray(false);
    s.setQuietHoursStart('06:15');
    s.toggleSidebar();
    await settle();
    expect(prefsStore.getState()).toMatchObject({ theme: 'dark', syncIntervalMs: 900000, closeToTray: false, sidebarCollapsed: true });
    expect([stored('theme'), stored('sync_interval_ms'), stored('close_to_tray'), stored('quiet_hours_start'), stored('sidebar_collapsed')]).toEqual([
      'dark',
      '900000',
      '0',
      '06:15',
      '1',
    ]);
    prefsStore.getState().toggleSidebar();
    await settle();
    expect(stored('sidebar_collapsed')).toBe('0');
  });

  it('a failing write keeps the new value for this run', async () => {
    setDatabaseLoaderForTests(async () => {
      throw 'sqlite: read-only';
    });
    prefsStore.getState().setDensity('compact');
    await settle();
    expect(prefsStore.getState().density).toBe('compact');
  });

  it('writes the list width once, 400 ms after the last of a drag, clamped', async () => {
    vi.useFakeTimers();
    const s = prefsStore.getState();
    for (const w of [500, 600, 800, 1200]) {
      s.setMessageListWidth(w);
      vi.advanceTimersByTime(100);
    }
    expect(prefsStore.getState().messageListWidth).toBe(720);
    expect(log).toEqual([]);
    vi.advanceTimersByTime(299);
    expect(log).toEqual([]);
    vi.advanceTimersByTime(1);
    await settle();
    expect(log.map((e) => e.values)).toEqual([['message_list_width', '720']]);
    expect(stored('message_list_width')).toBe('720');
    s.setMessageListWidth(100);
    expect(prefsStore.getState().messageListWidth).toBe(320);
  });

  it('toggles and extends the selection', () => {
    const s = () => prefsStore.getState();
    s().toggleSelection(3);
    s().toggleSelection(5);
    s().toggleSelection(3);
    expect([s().selectedIds, s().selectionAnchorId]).toEqual([[5], 3]);
    const ordered = [1, 2, 3, 4, 5, 6];
    s().selectRange(1, ordered); // anchor 3 → 1..3 added after the kept 5
    expect([s().selectedIds, s().selectionAnchorId]).toEqual([[5, 1, 2, 3], 1]);
    s().selectRange(6, [7, 8, 6]); // the anchor has scrolled out: nothing changes
    expect([s().selectedIds, s().selectionAnchorId]).toEqual([[5, 1, 2, 3], 1]);
    s().clearSelection();
    s().selectRange(4, ordered); // no anchor: the id alone
    expect([s().selectedIds, s().selectionAnchorId]).toEqual([[4], 4]);
    s().allowImagesFor('1:INBOX:5');
    s().allowImagesFor('1:INBOX:5');
    expect(s().allowedImages).toEqual(['1:INBOX:5']);
  });
});
