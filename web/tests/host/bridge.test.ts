import { describe, expect, it, vi } from 'vitest';
import { Channel, HOST_MISSING_TEXT, invoke, listen } from '../../src/host/bridge';
import * as autostart from '../../src/host/autostart';
import * as dialog from '../../src/host/dialog';
import * as events from '../../src/host/events';
import * as notification from '../../src/host/notification';
import * as opener from '../../src/host/opener';
import * as os from '../../src/host/os';
import { loadDatabase } from '../../src/host/sql';
import * as win from '../../src/host/window';
import { FakeChannel, installFakeHost, removeHost } from './fakeHost';

describe('invoke', () => {
  it('passes the name and arguments and resolves with the answer', async () => {
    const fake = installFakeHost((cmd, args) => ({ cmd, echoed: args }));
    await expect(invoke('get_logs_dir', { a: 1 })).resolves.toEqual({ cmd: 'get_logs_dir', echoed: { a: 1 } });
    await invoke('ping');
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['get_logs_dir', { a: 1 }],
      ['ping', {}],
    ]);
  });

  it('rejects with the host error text unchanged', async () => {
    installFakeHost(() => Promise.reject('imap: login: password refused'));
    const reason = await invoke('imap_list_folders', {}).catch((e: unknown) => e);
    expect(reason).toBe('imap: login: password refused');
  });

  it('turns anything else that fails on the way into a text', async () => {
    installFakeHost(() => Promise.reject(new TypeError('bad shim')));
    await expect(invoke('ping')).rejects.toBe('TypeError: bad shim');

    const fake = installFakeHost();
    vi.stubGlobal('window', {
      __PELORY_HOST__: {
        ...fake.host,
        invoke: () => {
          throw new Error('sync failure');
        },
      },
    });
    let promise: Promise<unknown> | undefined;
    expect(() => {
      promise = invoke('ping');
    }).not.toThrow();
    await expect(promise).rejects.toBe('Error: sync failure');
  });

  it('without the host, every call rejects with a clear text and nothing throws synchronously', async () => {
    removeHost();
    const attempts: Array<() => Promise<unknown>> = [
      () => invoke('ping'),
      () => listen('imap-update', () => {}),
      () => loadDatabase('sqlite:/tmp/pelory.db'),
      () => win.show(),
      () => win.onCloseRequested(() => {}),
      () => dialog.open(),
      () => notification.sendNotification({ title: 't', body: 'b' }),
      () => os.platform(),
    ];
    for (const attempt of attempts) {
      let promise: Promise<unknown> | undefined;
      expect(() => {
        promise = attempt();
      }).not.toThrow();
      await expect(promise).rejects.toBe(HOST_MISSING_TEXT);
    }
    expect(HOST_MISSING_TEXT).toContain('__PELORY_HOST__');
    // A channel can still be made; it is simply never fed.
    expect(() => new Channel()).not.toThrow();
  });

  it('looks the host up at call time', async () => {
    removeHost();
    await expect(invoke('ping')).rejects.toBe(HOST_MISSING_TEXT);
    installFakeHost(() => 'pong');
    await expect(invoke('ping')).resolves.toBe('pong');
  });
});

describe('listen', () => {
  it('delivers payloads until unlistened', async () => {
    const fake = installFakeHost();
    const seen: unknown[] = [];
    const unlisten = await listen('imap-update', (p) => seen.push(p));
    fake.emit('imap-update', { accountId: 3, folder: 'INBOX' });
    unlisten();
    fake.emit('imap-update', { accountId: 3, folder: 'Sent' });
    expect(seen).toEqual([{ accountId: 3, folder: 'INBOX' }]);
    expect(fake.listenerCount('imap-update')).toBe(0);
  });
});

describe('Channel', () => {
  it('reaches the host as {"__channel__": id} and forwards pushed messages', async () => {
    const fake = installFakeHost();
    const got: unknown[] = [];
    const ch = new Channel<{ n: number }>();
    await invoke('updater_stage', { progress: ch });
    const hostChannel = fake.channels[0]!;
    expect(fake.calls[0]!.args).toEqual({ progress: { __channel__: hostChannel.id } });
    // The shim's own object is handed over, not our wrapper.
    expect(fake.calls[0]!.raw!.progress).toBeInstanceOf(FakeChannel);
    expect(JSON.parse(JSON.stringify({ ch }))).toEqual({ ch: { __channel__: hostChannel.id } });

    hostChannel.push({ n: 1 }); // no handler yet: dropped
    ch.onmessage = (m) => got.push(m);
    hostChannel.push({ n: 2 });
    expect(got).toEqual([{ n: 2 }]);
  });
});

describe('SQL bridge', () => {
  it('names the database by the text load answered', async () => {
    const fake = installFakeHost((cmd) => {
      switch (cmd) {
        case 'host:sql|load':
          return 'sqlite:/data/pelory.db';
        case 'host:sql|select':
          return [{ id: 1, email: 'a@x.io' }];
        case 'host:sql|execute':
          return [2, 17];
        default:
          return null;
      }
    });
    const db = await loadDatabase('sqlite:/data/./pelory.db');
    await expect(db.select('SELECT id, email FROM accounts WHERE id = $1', [1])).resolves.toEqual([
      { id: 1, email: 'a@x.io' },
    ]);
    await expect(db.execute('DELETE FROM settings')).resolves.toEqual({ rowsAffected: 2, lastInsertId: 17 });
    await expect(db.close()).resolves.toBeUndefined();
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['host:sql|load', { db: 'sqlite:/data/./pelory.db' }],
      ['host:sql|select', { db: 'sqlite:/data/pelory.db', query: 'SELECT id, email FROM accounts WHERE id = $1', values: [1] }],
      ['host:sql|execute', { db: 'sqlite:/data/pelory.db', query: 'DELETE FROM settings', values: [] }],
      ['host:sql|close', { db: 'sqlite:/data/pelory.db' }],
    ]);
  });

  it('rejects with the database error text', async () => {
    installFakeHost((cmd) => {
      if (cmd === 'host:sql|load') return 'sqlite:/d.db';
      throw 'no such table: nope';
    });
    const db = await loadDatabase('sqlite:/d.db');
    await expect(db.select('SELECT * FROM nope')).rejects.toBe('no such table: nope');
    await expect(db.execute('DELETE FROM nope')).rejects.toBe('no such table: nope');
  });

  it('a refused load rejects', async () => {
    installFakeHost(() => {
      throw 'migration 3 was changed';
    });
    await expect(loadDatabase('sqlite:/d.db')).rejects.toBe('migration 3 was changed');
  });
});

describe('host service wrappers', () => {
  const cases: Array<[string, () => Promise<unknown>, string, Record<string, unknown>]> = [
    ['show', () => win.show(), 'host:window|show', {}],
    ['hide', () => win.hide(), 'host:window|hide', {}],
    ['minimize', () => win.minimize(), 'host:window|minimize', {}],
    ['maximize', () => win.maximize(), 'host:window|maximize', {}],
    ['unmaximize', () => win.unmaximize(), 'host:window|unmaximize', {}],
    ['toggleMaximize', () => win.toggleMaximize(), 'host:window|toggle_maximize', {}],
    ['isMaximized', () => win.isMaximized(), 'host:window|is_maximized', {}],
    ['center', () => win.center(), 'host:window|center', {}],
    ['setFocus', () => win.setFocus(), 'host:window|set_focus', {}],
    ['startDragging', () => win.startDragging(), 'host:window|start_dragging', {}],
    ['setSize', () => win.setSize({ width: 1280, height: 840 }), 'host:window|set_size', { width: 1280, height: 840 }],
    ['setPosition', () => win.setPosition({ x: -1920, y: 40 }), 'host:window|set_position', { x: -1920, y: 40 }],
    ['innerSize', () => win.innerSize(), 'host:window|inner_size', {}],
    ['outerPosition', () => win.outerPosition(), 'host:window|outer_position', {}],
    ['scaleFactor', () => win.scaleFactor(), 'host:window|scale_factor', {}],
    ['availableMonitors', () => win.availableMonitors(), 'host:window|available_monitors', {}],
    [
      'dialog.open',
      () => dialog.open({ multiple: true, filters: [{ name: 'Mail', extensions: ['eml'] }], title: undefined }),
      'host:dialog|open',
      { multiple: true, filters: [{ name: 'Mail', extensions: ['eml'] }] },
    ],
    ['dialog.open without options', () => dialog.open(), 'host:dialog|open', {}],
    [
      'dialog.save',
      () => dialog.save({ defaultPath: 'pelory-accounts.json', title: 'Export' }),
      'host:dialog|save',
      { defaultPath: 'pelory-accounts.json', title: 'Export' },
    ],
    ['openUrl', () => opener.openUrl('https://pelory.app/'), 'host:opener|open_url', { url: 'https://pelory.app/' }],
    ['revealItemInDir', () => opener.revealItemInDir('/data/logs'), 'host:opener|reveal_item_in_dir', { path: '/data/logs' }],
    ['isPermissionGranted', () => notification.isPermissionGranted(), 'host:notification|is_permission_granted', {}],
    ['requestPermission', () => notification.requestPermission(), 'host:notification|request_permission', {}],
    [
      'sendNotification',
      () => notification.sendNotification({ title: 'Ann', body: 'Lunch?', extra: { accountId: 1, folderPath: 'INBOX' } }),
      'host:notification|notify',
      { title: 'Ann', body: 'Lunch?', extra: { accountId: 1, folderPath: 'INBOX' } },
    ],
    [
      'sendNotification without extra',
      () => notification.sendNotification({ title: 'Test', body: 'It works' }),
      'host:notification|notify',
      { title: 'Test', body: 'It works' },
    ],
    ['autostart.isEnabled', () => autostart.isEnabled(), 'host:autostart|is_enabled', {}],
    ['autostart.enable', () => autostart.enable(), 'host:autostart|enable', {}],
    ['autostart.disable', () => autostart.disable(), 'host:autostart|disable', {}],
    ['os.platform', () => os.platform(), 'host:os|platform', {}],
  ];

  it.each(cases)('%s', async (_label, call, cmd, args) => {
    const fake = installFakeHost();
    await call();
    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0]!.cmd).toBe(cmd);
    expect(fake.calls[0]!.args).toStrictEqual(args);
  });

  it('answers what the host answered', async () => {
    const monitors = [{ name: 'DP-1', position: { x: 0, y: 0 }, size: { width: 2560, height: 1440 }, scaleFactor: 1 }];
    installFakeHost((cmd) =>
      ({
        'host:window|is_maximized': true,
        'host:window|available_monitors': monitors,
        'host:window|inner_size': { width: 1280, height: 840 },
        'host:autostart|is_enabled': false,
        'host:os|platform': 'linux',
        'host:dialog|open': ['/a.eml', '/b.eml'],
      })[cmd] ?? null,
    );
    expect(await win.isMaximized()).toBe(true);
    expect(await win.availableMonitors()).toEqual(monitors);
    expect(await win.innerSize()).toEqual({ width: 1280, height: 840 });
    expect(await autostart.isEnabled()).toBe(false);
    expect(await os.platform()).toBe('linux');
    expect(await dialog.open({ multiple: true })).toEqual(['/a.eml', '/b.eml']);
    expect(await win.show()).toBeUndefined();
  });

  it('window and back-end events reach their handlers', async () => {
    const fake = installFakeHost();
    const seen: Array<[string, unknown]> = [];
    await win.onMoved((p) => seen.push(['moved', p]));
    await win.onResized((s) => seen.push(['resized', s]));
    await win.onCloseRequested(() => seen.push(['close', null]));
    await events.onImapUpdate((u) => seen.push(['imap', u]));
    await events.onNotificationOpen((x) => seen.push(['open', x]));

    fake.emit('window:moved', { x: 10, y: 20 });
    fake.emit('window:resized', { width: 1000, height: 700 });
    fake.emit('window:close-requested', {});
    fake.emit(events.IMAP_UPDATE, { accountId: 2, folder: 'INBOX' });
    fake.emit(events.NOTIFICATION_OPEN, { accountId: 2, uid: 9 });
    expect(seen).toEqual([
      ['moved', { x: 10, y: 20 }],
      ['resized', { width: 1000, height: 700 }],
      ['close', null],
      ['imap', { accountId: 2, folder: 'INBOX' }],
      ['open', { accountId: 2, uid: 9 }],
    ]);
  });
});
