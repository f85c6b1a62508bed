import { describe, expect, it } from 'vitest';
import { getSetting, setSetting } from '../../src/db/settings';
import { toastStore } from '../../src/stores/toastStore';
import {
  checkForUpdate,
  createUpdateStore,
  hostUpdateDeps,
  installable,
  startupUpdateCheck,
  type UpdateDeps,
} from '../../src/stores/updateStore';
import { useTestDatabase } from '../db/harness';
import { installFakeHost } from '../host/fakeHost';

useTestDatabase();

const ORIGIN = 'https://releases.test:8443';
const ASSETS = [
  { name: 'Pelory', browser_download_url: `${ORIGIN}/files/Pelory` },
  { name: 'Pelory.sig', browser_download_url: `${ORIGIN}/files/Pelory.sig` },
];
const RELEASE = { tag_name: 'v0.6.0', html_url: `${ORIGIN}/r/0.6.0`, body: '- fast', assets: ASSETS };

function feed(status: number, body: unknown, requests: [string, RequestInit][] = []): UpdateDeps {
  return {
    siteOrigin: async () => ORIGIN,
    platform: async () => 'linux',
    fetch: async (url, init) => {
      requests.push([url, init]);
      return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
    },
  };
}

describe('the site origin from the host', () => {
  it('is asked again after a failed read and kept once read', async () => {
    let ready = false;
    const fake = installFakeHost((cmd) => {
      if (cmd !== 'host:app|info') return null;
      if (!ready) throw 'host: not ready';
      return { name: 'Pelory', version: '0.5.3', siteOrigin: ORIGIN };
    });
    await expect(hostUpdateDeps.siteOrigin()).rejects.toBeTruthy();
    ready = true;
    await expect(hostUpdateDeps.siteOrigin()).resolves.toBe(ORIGIN);
    await expect(hostUpdateDeps.siteOrigin()).resolves.toBe(ORIGIN);
    expect(fake.calls.filter((c) => c.cmd === 'host:app|info')).toHaveLength(2);
  });
});

describe('checkForUpdate', () => {
  it('reads the feed bypassing every cache and answers the newer release for this platform', async () => {
    const requests: [string, RequestInit][] = [];
    const info = await checkForUpdate(feed(200, [RELEASE], requests));
    expect(requests).toEqual([[`${ORIGIN}/releases.json`, { cache: 'no-store' }]]);
    expect(info).toMatchObject({ latest: '0.6.0', portable: { exeUrl: `${ORIGIN}/files/Pelory`, sigUrl: `${ORIGIN}/files/Pelory.sig` } });
  });

  it.each([
    ['an error status', feed(404, 'no'), 'releases.test returned 404'],
    ['a body that is not JSON', feed(200, '<html>'), /JSON/],
    [
      'an unreachable feed',
      { ...feed(200, []), fetch: () => Promise.reject(new TypeError('Load failed')) },
      'Load failed',
    ],
  ])('rejects with a text for %s', async (_name, deps, text) => {
    const failure = await checkForUpdate(deps).then(() => null, (e: unknown) => e);
    expect(typeof failure).toBe('string');
    expect(failure).toMatch(text);
  });

  it('reads the platform as "unknown" when it cannot be read, so the assets are the non-Windows ones', async () => {
    const info = await checkForUpdate({ ...feed(200, [RELEASE]), platform: () => Promise.reject('no os') });
    expect(info?.portable?.exeUrl).toBe(`${ORIGIN}/files/Pelory`);
  });
});

describe('the About page', () => {
  const STATUS = { canInstall: true, executable: '/opt/pelory/pelory', blockedReason: null };

  function host(stage: (args: Record<string, unknown>) => unknown = () => '/d/update/0.6.0-pelory') {
    return installFakeHost((cmd, args) => {
      if (cmd === 'updater_status') return STATUS;
      if (cmd === 'updater_stage') return stage(args);
      if (cmd === 'updater_apply') return Promise.reject('config: the folder holding Pelory is not writable');
      return null;
    });
  }

  it.each([
    ['a newer release', feed(200, [RELEASE]), 'available'],
    ['the same version', feed(200, [{ ...RELEASE, tag_name: 'v0.5.3' }]), 'current'],
    ['a feed that is an object', feed(200, { tag_name: 'v1.0.0' }), 'current'],
    ['a missing feed', feed(404, ''), 'error'],
  ])('goes from checking to the state for %s', async (_name, deps, kind) => {
    host();
    const store = createUpdateStore(deps);
    await store.getState().openAbout();
    expect(store.getState()).toMatchObject({ about: { kind: 'idle' }, status: STATUS, autoCheck: true });
    const checking = store.getState().check();
    expect(store.getState().about.kind).toBe('checking');
    await checking;
    expect(store.getState().about.kind).toBe(kind);
  });

  it('downloads with progress, gets ready and shows a failed install as an error', async () => {
    const fake = host();
    let stage!: (value: string) => void;
    fake.answer = (cmd) => {
      if (cmd === 'updater_status') return STATUS;
      if (cmd === 'updater_stage') return new Promise((resolve) => (stage = resolve));
      if (cmd === 'updater_apply') return Promise.reject('config: the folder holding Pelory is not writable');
      return null;
    };
    const store = createUpdateStore(feed(200, [RELEASE]));
    await store.getState().openAbout();
    await store.getState().check();
    const state = store.getState();
    expect(state.about.kind === 'available' && installable(state.about.info, state.status)).toBe(true);

    const downloading = store.getState().download();
    await Promise.resolve();
    expect(store.getState().about).toEqual({ kind: 'downloading', latest: '0.6.0', progress: null });
    const stageCall = fake.calls.find((c) => c.cmd === 'updater_stage')!;
    expect(stageCall.args).toMatchObject({ version: '0.6.0', exeUrl: `${ORIGIN}/files/Pelory`, sigUrl: `${ORIGIN}/files/Pelory.sig` });
    fake.channels.at(-1)!.push({ phase: 'downloading', received: 1024, total: 4096 });
    expect(store.getState().about).toEqual({
      kind: 'downloading',
      latest: '0.6.0',
      progress: { phase: 'downloading', received: 1024, total: 4096 },
    });
    stage('/d/update/0.6.0-pelory');
    await downloading;
    expect(store.getState()).toMatchObject({ about: { kind: 'ready', latest: '0.6.0' }, stagedPath: '/d/update/0.6.0-pelory' });

    await store.getState().install();
    expect(fake.calls.find((c) => c.cmd === 'updater_apply')?.args).toEqual({ stagedPath: '/d/update/0.6.0-pelory' });
    expect(store.getState().about).toEqual({ kind: 'error', message: 'config: the folder holding Pelory is not writable' });
  });

  it('drops what finishes after the page was left', async () => {
    host();
    const store = createUpdateStore(feed(200, [RELEASE]));
    await store.getState().openAbout();
    const checking = store.getState().check();
    store.getState().closeAbout();
    await checking;
    expect(store.getState().about.kind).toBe('checking');
  });

  it('reads and saves the switch as "1" and "0"', async () => {
    host();
    await setSetting('updates.autoCheck', '0');
    const store = createUpdateStore(feed(200, []));
    await store.getState().openAbout();
    expect(store.getState().autoCheck).toBe(false);
    expect(await store.getState().setAutoCheck(true)).toBeNull();
    expect(await getSetting('updates.autoCheck')).toBe('1');
    await store.getState().setAutoCheck(false);
    expect(await getSetting('updates.autoCheck')).toBe('0');
  });

  it('leaves the install off when the folder is not writable or the signature is missing', () => {
    const info = { current: '0.5.3', latest: '0.6.0', url: '', publishedAt: '', notes: '', prerelease: false, portable: { exeUrl: 'e', sigUrl: 's' } };
    expect(installable(info, { ...STATUS, canInstall: false, blockedReason: '/opt is not writable — download the new version manually' })).toBe(false);
    expect(installable({ ...info, portable: null }, STATUS)).toBe(false);
    expect(installable(info, null)).toBe(false);
  });
});

describe('the start-up toast', () => {
  const messages = () => toastStore.getState().toasts.map((t) => [t.message, t.action?.label ?? null, t.durationMs]);
  const action = (label: string) => toastStore.getState().toasts.find((t) => t.action?.label === label)!.action!.onClick();

  it('offers Install, follows the staging in one toast and then offers the restart', async () => {
    for (const t of toastStore.getState().toasts) toastStore.getState().dismiss(t.id);
    let stage!: { resolve(v: string): void; reject(e: string): void };
    const fake = installFakeHost((cmd) => {
      if (cmd === 'updater_status') return { canInstall: true, executable: '/x', blockedReason: null };
      if (cmd === 'updater_stage') return new Promise((resolve, reject) => (stage = { resolve, reject }));
      if (cmd === 'updater_apply') return Promise.reject('config: staged update missing: /d/u');
      return null;
    });
    await startupUpdateCheck(feed(200, [RELEASE]));
    expect(messages()).toEqual([['Pelory 0.6.0 is available (you have 0.5.3).', 'Install', 15000]]);

    action('Install');
    await Promise.resolve();
    expect(messages().at(-1)).toEqual(['Downloading Pelory 0.6.0…', null, 0]);
    fake.channels.at(-1)!.push({ phase: 'downloading', received: 3, total: 4 });
    expect(messages().at(-1)).toEqual(['Downloading Pelory 0.6.0… 75%', null, 0]);
    fake.channels.at(-1)!.push({ phase: 'verifying', received: 4, total: 4 });
    expect(messages().at(-1)).toEqual(['Checking the signature on Pelory 0.6.0…', null, 0]);
    stage.resolve('/d/u');
    await new Promise((r) => setTimeout(r, 0));
    expect(messages().slice(1)).toEqual([['Pelory 0.6.0 is verified and ready.', 'Restart now', 30000]]);

    action('Restart now');
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.calls.find((c) => c.cmd === 'updater_apply')?.args).toEqual({ stagedPath: '/d/u' });
    expect(messages().at(-1)?.[0]).toBe('Update failed: config: staged update missing: /d/u');
  });

  it('stays silent when switched off or when the check fails', async () => {
    for (const t of toastStore.getState().toasts) toastStore.getState().dismiss(t.id);
    installFakeHost(() => null);
    const requests: [string, RequestInit][] = [];
    await setSetting('updates.autoCheck', '0');
    await startupUpdateCheck(feed(200, [RELEASE], requests));
    expect(requests).toEqual([]);
    await setSetting('updates.autoCheck', '1');
    await startupUpdateCheck(feed(404, ''));
    expect(toastStore.getState().toasts).toEqual([]);
  });
});
