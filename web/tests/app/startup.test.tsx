// @vitest-environment happy-dom
import '../kit/dom';
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { plugBodies, unpluggedSeams } from '../../src/app/seams';
import { startFrontEnd } from '../../src/app/startFrontEnd';
import { setDatabaseLoaderForTests } from '../../src/db/connection';
import { DEFAULT_PREFERENCES } from '../../src/domain/preferences';
import { bodiesFace } from '../../src/stores/bodyStore';
import { INITIAL_TRANSIENT_STATE, prefsStore } from '../../src/stores/prefsStore';
import { installFakeHost, type FakeHost } from '../host/fakeHost';

const URL_TEXT = 'sqlite:/opt/pelory/pelory-files/pelory.db';

// The page's view of the host: the database opens, every select answers no rows.
function host(loadAnswer: () => unknown = () => URL_TEXT, rows: Record<string, string> = {}, trayShown = true): FakeHost {
  return installFakeHost(
    (cmd, args) => {
      if (cmd === 'host:tray|shown') return trayShown;
      if (cmd === 'get_database_url') return URL_TEXT;
      if (cmd === 'host:sql|load') return loadAnswer();
      if (cmd === 'host:sql|select') {
        const values = (args.values as string[]) ?? [];
        return values.filter((k) => k in rows).map((key) => ({ key, value: rows[key] }));
      }
      if (cmd === 'host:sql|execute') return [0, 0];
      if (cmd === 'host:window|is_maximized' || cmd === 'host:autostart|is_enabled') return false;
      if (cmd === 'host:window|available_monitors') return [];
      return null;
    },
    { keepWindow: true },
  );
}

describe('start-up', () => {
  let root: HTMLElement;
  beforeEach(() => {
    setDatabaseLoaderForTests(null);
    prefsStore.setState({ ...DEFAULT_PREFERENCES, ...INITIAL_TRANSIENT_STATE });
    document.documentElement.className = '';
    delete document.documentElement.dataset.dbState;
    root = document.createElement('div');
    document.body.replaceChildren(root);
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('reads the preferences, shows the window before drawing, then draws and marks the root', async () => {
    const fake = host(undefined, { theme: 'dark' });
    let drawnAtShow: boolean | null = null;
    const answer = fake.answer;
    fake.answer = (cmd, args) => {
      if (cmd === 'host:window|show') drawnAtShow = root.childElementCount > 0;
      return answer(cmd, args);
    };
    await act(() => startFrontEnd(root));
    await vi.waitFor(() => expect(document.documentElement.dataset.dbState).toBe('ready'));

    const cmds = fake.calls.map((c) => c.cmd);
    // Before the window is placed: one database open, the two settings reads and the monitor list.
    const centre = cmds.indexOf('host:window|center');
    expect(cmds.slice(0, centre).sort()).toEqual([
      'get_database_url',
      'host:sql|load',
      'host:sql|select',
      'host:sql|select',
      'host:window|available_monitors',
    ]);
    expect(cmds[centre + 1]).toBe('host:window|show');
    expect(drawnAtShow).toBe(false);
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    expect(root.querySelector('header.titlebar')).not.toBeNull();
    expect(document.getElementById('db-status')?.textContent).toBe('Database ready');
    await vi.waitFor(() => {
      expect(fake.listenerCount('window:close-requested')).toBe(1);
      expect(fake.listenerCount('window:moved')).toBe(1);
    });
  });

  it('a refused database is logged, the window still shown and the root marked failed', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const fake = host(() => Promise.reject('applied migration 0004 differs from this program'));
    await act(() => startFrontEnd(root));
    await vi.waitFor(() => expect(document.documentElement.dataset.dbState).toBe('failed'));
    expect(fake.calls.map((c) => c.cmd)).toContain('host:window|show');
    expect(fake.calls.find((c) => c.cmd === 'log_frontend')?.args).toEqual({
      level: 'error',
      message: 'database open failed: applied migration 0004 differs from this program',
    });
  });

  it('finds every seam plugged by the modules it starts, and logs any seam left unplugged', async () => {
    expect(unpluggedSeams()).toEqual([]);
    const fake = host();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    plugBodies(null);
    try {
      await act(() => startFrontEnd(root));
    } finally {
      plugBodies(bodiesFace);
    }
    expect(fake.calls.filter((c) => c.cmd === 'log_frontend').map((c) => c.args)).toContainEqual({
      level: 'error',
      message: 'seams not plugged: bodies',
    });
  });

  it.each([
    [true, true, 'host:window|hide'],
    [false, true, 'app_quit'],
    // Nothing would bring a hidden window back.
    [true, false, 'app_quit'],
  ])('a close request with close-to-tray %s and a tray shown %s calls %s', async (closeToTray, trayShown, expected) => {
    const fake = host(undefined, { close_to_tray: closeToTray ? '1' : '0' }, trayShown);
    await act(() => startFrontEnd(root));
    await vi.waitFor(() => expect(fake.listenerCount('window:close-requested')).toBe(1));
    fake.calls.length = 0;
    fake.emit('window:close-requested', {});
    await vi.waitFor(() => expect(fake.calls.map((c) => c.cmd)).toContain(expected));
    expect(fake.calls.map((c) => c.cmd)).not.toContain(expected === 'app_quit' ? 'host:window|hide' : 'app_quit');
  });

  it('the start entry follows the preference at start and on every change', async () => {
    const fake = host(undefined, { launch_at_login: '1' });
    await act(() => startFrontEnd(root));
    await vi.waitFor(() => expect(fake.calls.map((c) => c.cmd)).toContain('host:autostart|enable'));
    fake.calls.length = 0;
    prefsStore.getState().setLaunchAtLogin(false);
    await vi.waitFor(() => expect(fake.calls.map((c) => c.cmd)).toContain('host:autostart|disable'));
  });
});
