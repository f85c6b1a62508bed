import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  attachWindowPersistence,
  isOnSomeMonitor,
  parseStoredInteger,
  restoreWindowState,
} from '../../src/app/windowState';
import { setDatabaseLoaderForTests } from '../../src/db/connection';
import { openMigratedDatabase, type MigratedDatabase } from '../db/sqliteTransport';
import { fakeWindow, monitor, type FakeWindow } from './fakeWindow';

describe('parseStoredInteger', () => {
  it.each([
    ['1280', 1280],
    ['1280.7', 1280],
    ['-35.9', -35],
    ['960.9', 960],
    ['0', 0],
    ['', null],
    ['  ', null],
    ['wide', null],
    ['Infinity', null],
    ['NaN', null],
    [null, null],
    [undefined, null],
  ])('%j reads as %j', (stored, value) => {
    expect(parseStoredInteger(stored)).toBe(value);
  });
});

describe('isOnSomeMonitor', () => {
  const two = [monitor(0, 0, 1920, 1080), monitor(1920, -200, 1280, 1024)];
  it.each([
    [0, 0, true],
    [1919, 1079, true],
    [1920, 0, true],
    [1920, -200, true],
    [3199, 823, true],
    [3200, 0, false],
    [100, 1080, false],
    [-1, 10, false],
    [2000, 900, false],
  ])('(%i, %i) on two monitors: %s', async (x, y, on) => {
    const w = fakeWindow();
    w.monitors = two;
    expect(await isOnSomeMonitor(x, y, w)).toBe(on);
  });

  it('an empty list answers false, an unreadable one true', async () => {
    const w = fakeWindow();
    w.monitors = [];
    expect(await isOnSomeMonitor(10, 10, w)).toBe(false);
    w.monitors = new Error('no display');
    expect(await isOnSomeMonitor(-5000, -5000, w)).toBe(true);
  });
});

describe('restoring and saving the geometry', () => {
  let m: MigratedDatabase;
  let w: FakeWindow;
  const store = (rows: Record<string, string>) => {
    const put = m.raw.prepare('INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?, ?, 0)');
    for (const [k, v] of Object.entries(rows)) put.run(k, v);
  };
  const stored = () =>
    Object.fromEntries(
      (m.raw.prepare("SELECT key, value FROM settings WHERE key LIKE 'win_%' ORDER BY key").all() as { key: string; value: string }[]).map(
        (r) => [r.key, r.value],
      ),
    );

  beforeEach(() => {
    m = openMigratedDatabase();
    setDatabaseLoaderForTests(async () => m.db);
    w = fakeWindow();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    setDatabaseLoaderForTests(null);
    m.dispose();
  });

  it.each([
    ['nothing saved: centred at the configured size', {}, ['center', 'show']],
    [
      'size and position on a monitor, maximised: size, position, then maximise',
      { win_x: '40', win_y: '60.8', win_w: '1400', win_h: '900', win_maximized: '1' },
      ['setSize 1400x900', 'setPosition 40,60', 'maximize', 'show'],
    ],
    ['a width of 959 keeps the size; the position stands', { win_x: '40', win_y: '60', win_w: '959', win_h: '900' }, ['setPosition 40,60', 'show']],
    ['a height of 599 keeps the size', { win_w: '1200', win_h: '599' }, ['center', 'show']],
    ['960.9 × 600 restores 960 × 600', { win_w: '960.9', win_h: '600' }, ['setSize 960x600', 'center', 'show']],
    ['a position off every monitor is centred', { win_x: '5000', win_y: '60', win_w: '1200', win_h: '800' }, ['setSize 1200x800', 'center', 'show']],
    ['a position missing one half is centred', { win_x: '40', win_y: '' }, ['center', 'show']],
    ['win_maximized other than "1" does not maximise', { win_maximized: 'true' }, ['center', 'show']],
  ])('%s', async (_name, rows, calls) => {
    store(rows);
    await restoreWindowState(w);
    expect(w.calls).toEqual(calls);
  });

  it('an unreadable monitor list uses the saved position as it is', async () => {
    store({ win_x: '-3000', win_y: '-3000' });
    w.monitors = new Error('no display');
    await restoreWindowState(w);
    expect(w.calls).toEqual(['setPosition -3000,-3000', 'show']);
  });

  it('a failing operation ends the unit with a warning and the window is still shown', async () => {
    store({ win_x: '40', win_y: '60', win_w: '1400', win_h: '900', win_maximized: '1' });
    w.failOn.add('setPosition');
    await restoreWindowState(w);
    expect(w.calls).toEqual(['setSize 1400x900', 'setPosition 40,60', 'show']);
    expect(console.warn).toHaveBeenCalledWith('restoreWindowState failed', expect.any(Error));
  });

  it('an unreadable settings table counts as nothing saved', async () => {
    setDatabaseLoaderForTests(async () => {
      throw new Error('database is locked');
    });
    w.failOn.add('show');
    await restoreWindowState(w);
    expect(w.calls).toEqual(['center', 'show']);
    expect(console.warn).toHaveBeenCalledWith('window.show failed', expect.any(Error));
  });

  it('saves 500 ms after the last move and the last resize, each on its own timer', async () => {
    vi.useFakeTimers();
    await attachWindowPersistence(w);
    w.move({ x: 10, y: 10 });
    await vi.advanceTimersByTimeAsync(300);
    w.move({ x: 120, y: 80 });
    w.resize({ width: 1500.6, height: 950 });
    await vi.advanceTimersByTimeAsync(499);
    expect(stored()).toEqual({});
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() =>
      expect(stored()).toEqual({ win_x: '120', win_y: '80', win_w: '1500', win_h: '950', win_maximized: '0' }),
    );
  });

  it('while maximised only win_maximized is saved', async () => {
    vi.useFakeTimers();
    store({ win_x: '40', win_y: '60', win_w: '1400', win_h: '900', win_maximized: '0' });
    await attachWindowPersistence(w);
    w.maximised = true;
    w.move({ x: 0, y: 0 });
    w.resize({ width: 1920, height: 1080 });
    await vi.advanceTimersByTimeAsync(500);
    await vi.waitFor(() => expect(stored().win_maximized).toBe('1'));
    expect(stored()).toEqual({ win_x: '40', win_y: '60', win_w: '1400', win_h: '900', win_maximized: '1' });
  });
});
