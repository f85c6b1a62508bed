import { describe, expect, it } from 'vitest';
import { CloudError } from '../../src/domain/cloudError';
import { createCloudStore, type CloudStore } from '../../src/stores/cloudStore';
import { account, FakeCloud, FakeDevice } from './cloudFakes';

function codeOf(error: unknown): string {
  return error instanceof CloudError ? error.code : `not a CloudError: ${String(error)}`;
}

describe('callCloud', () => {
  it.each([
    ['a rejection "offline"', () => Promise.reject('offline'), 'offline'],
    ['any other rejection', () => Promise.reject('TLS handshake failed'), 'failed'],
    ['401', async () => ({ status: 401, body: null }), 'unauthorized'],
    ['409', async () => ({ status: 409, body: null }), 'sync_off'],
    ['429', async () => ({ status: 429, body: { error: 'slow_down' } }), 'too_many'],
    ['503', async () => ({ status: 503, body: null }), 'unavailable'],
    ['400 invalid_code', async () => ({ status: 400, body: { error: 'invalid_code' } }), 'invalid_code'],
    ['400 with another error', async () => ({ status: 400, body: { error: 'bad_email' } }), 'failed'],
    ['500', async () => ({ status: 500, body: null }), 'failed'],
  ])('%s', async (_name, answer, code) => {
    const device = new FakeDevice(new FakeCloud());
    const deps = device.deps();
    deps.host.cloudRequest = answer as never;
    const store = createCloudStore(deps);
    const error = await store.getState().callCloud('GET', '/v1/me', null, true).catch((e: unknown) => e);
    expect(codeOf(error)).toBe(code);
  });

  it('answers the body of a 2xx', async () => {
    const device = new FakeDevice(new FakeCloud());
    expect(await device.store.getState().callCloud('GET', '/v1/info')).toEqual({ web: { apple: false, google: false }, email: true });
  });
});

describe('start', () => {
  it.each([
    ['bad JSON in cloud.user', { 'cloud.user': '{"id": "user-1"', 'cloud.pending': '["a@example.com"]' }],
    ['bad JSON in cloud.pending', { 'cloud.user': 'null', 'cloud.pending': '[oops' }],
  ])('%s: nobody is signed in, nothing is pending, and the store is ready', async (_name, rows) => {
    const cloud = new FakeCloud();
    let reads = 0;
    const device = new FakeDevice(cloud, (d) => {
      for (const [key, value] of Object.entries(rows)) d.settings.set(key, value);
      d.add(account('a@example.com'));
    });
    const deps = device.deps();
    const read = deps.data.getSettings;
    deps.data.getSettings = (keys) => {
      reads += 1;
      expect(keys).toHaveLength(11);
      return read(keys);
    };
    const store = createCloudStore(deps);
    await store.getState().start();
    expect(reads).toBe(1);
    expect(store.getState()).toMatchObject({ user: null, ready: true });
    expect(store.getState().runner().snapshot().pending).toEqual([]);
    expect(cloud.requests.filter((r) => r.path.startsWith('/v1/sync'))).toEqual([]);
    store.getState().stop();
  });

  it('reads a stored user and a base that is an array as empty', async () => {
    const device = new FakeDevice(new FakeCloud(), (d) => {
      d.signedIn();
      d.settings.set('cloud.base', '[1,2]');
      d.settings.set('cloud.version', 'seven');
    });
    await device.store.getState().start();
    expect(device.store.getState().user?.id).toBe('user-1');
    expect(device.store.getState().runner().snapshot()).toMatchObject({ base: {}, version: 0 });
    device.store.getState().stop();
  });
});

describe('completeSignIn', () => {
  const other = { id: 'user-2', email: 'new@example.com', providers: ['email'], sync: true };

  it('asks before removing the last user\'s accounts; declining forgets the session and keeps everything', async () => {
    const device = new FakeDevice(new FakeCloud(), (d) => {
      d.settings.set('cloud.lastUser', 'user-1');
      const id = d.add(account('a@example.com'));
      d.outbox.set(id, 1);
    });
    await device.store.getState().start();
    const asked: unknown[] = [];
    device.store.getState().setConfirmSwitch(async (question) => {
      asked.push(question);
      return false;
    });
    const error = await device.store.getState().completeSignIn(other).catch((e: unknown) => e);
    expect(codeOf(error)).toBe('cancelled');
    expect(asked).toEqual([
      {
        title: 'Sign in as a different Pelory user?',
        message:
          'The mail accounts on this computer came from another Pelory account. Signing in as new@example.com removes ' +
          'them from this computer. It also deletes 1 message waiting in the Outbox, kept only on this computer.',
        confirm: 'Sign in',
      },
    ]);
    expect(device.forgotSession).toBe(1);
    expect(device.accounts).toHaveLength(1);
    expect(device.store.getState().user).toBeNull();
    device.store.getState().stop();
  });

  it.each([
    ['the same user again keeps the accounts', 'user-1', 1],
    ['another user, agreed, replaces them', 'user-2', 0],
  ])('%s', async (_name, id, left) => {
    const cloud = new FakeCloud();
    cloud.users.set('user-2', { ...other });
    const device = new FakeDevice(cloud, (d) => {
      d.settings.set('cloud.lastUser', 'user-1');
      d.add(account('a@example.com'));
      d.userId = id;
    });
    await device.store.getState().start();
    device.store.getState().setConfirmSwitch(async () => true);
    await device.store.getState().completeSignIn(cloud.users.get(id));
    expect(device.accounts.filter((a) => a.input.email === 'a@example.com')).toHaveLength(left);
    expect(device.settings.get('cloud.lastUser')).toBe(id);
    device.store.getState().stop();
  });
});

describe('the base across sessions', () => {
  const STORED = JSON.stringify({ 'a@example.com': { displayName: '1a2b3c4d5' } });

  it.each([
    ['a sign-out by the service keeps it (the accounts stay)', (s: CloudStore) => s.getState().localSignOut(), STORED],
    ['a sign-out empties it (the accounts leave)', (s: CloudStore) => s.getState().signOut(), '{}'],
    ['a deletion of the account empties it', (s: CloudStore) => s.getState().deleteAccount(), '{}'],
  ])('%s', async (_name, leave, base) => {
    const cloud = new FakeCloud();
    cloud.failSync = 503; // no run gets to rewrite the base
    const device = new FakeDevice(cloud, (d) => {
      d.signedIn();
      d.settings.set('cloud.base', STORED);
      d.add(account('a@example.com'));
    });
    await device.store.getState().start();
    await leave(device.store);
    expect(device.settings.get('cloud.base')).toBe(base);
    device.store.getState().stop();
  });
});
