import { beforeEach, describe, expect, it } from 'vitest';
import { insertAccount } from '../../src/db/accounts';
import { getAccount } from '../../src/db/accountRows';
import { setDatabaseLoaderForTests } from '../../src/db/connection';
import { newAccountInput } from '../../src/domain/setup';
import { addAccount, discoverDomain, editAccount, signInForAddress } from '../../src/stores/accountSetupActions';
import { accountsStore, resetAccountsStoreForTests } from '../../src/stores/accountsStore';
import { installFakeHost, type FakeHost } from '../host/fakeHost';
import { passwordAccount, useTestDatabase } from '../db/harness';

const ctx = useTestDatabase();
let ipc: FakeHost;
let answers: Record<string, (args: Record<string, unknown>) => unknown>;

beforeEach(() => {
  answers = {};
  ipc = installFakeHost((cmd, args) => (answers[cmd] ? answers[cmd](args) : null));
});

const calls = (cmd: string) => ipc.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe('signing in for an address', () => {
  it.each([
    ['cancelled', null],
    ['timeout', 'The sign-in took too long. Try again.'],
    ['oauth: token exchange failed', 'oauth: token exchange failed'],
  ])('the back end answers %j', async (rejection, text) => {
    answers.oauth_sign_in = () => Promise.reject(rejection);
    const run = signInForAddress('google', 'ann@x.test');
    if (text === null) await expect(run).resolves.toBeNull();
    else await expect(run).rejects.toThrow(text);
  });

  it('another account than the one asked for is dropped without waiting for the drop', async () => {
    answers.oauth_sign_in = () => ({ handle: 'h1', email: 'Bob@x.test' });
    answers.oauth_discard = () => new Promise(() => {}); // never answers
    await expect(signInForAddress('google', ' ann@x.test ')).rejects.toThrow(
      'You signed in as Bob@x.test. Sign in as ann@x.test.',
    );
    expect(calls('oauth_discard')).toEqual([{ handle: 'h1' }]);
  });

  it('the same address in another case is accepted', async () => {
    answers.oauth_sign_in = () => ({ handle: 'h2', email: 'ANN@x.test' });
    await expect(signInForAddress('google', 'ann@x.test')).resolves.toEqual({ handle: 'h2', email: 'ANN@x.test' });
    expect(calls('oauth_discard')).toEqual([]);
  });
});

describe('adding an account after a browser sign-in', () => {
  it('a failed insert drops the pending sign-in; nothing is kept', async () => {
    await insertAccount(passwordAccount({ email: 'ann@x.test' }));
    const input = newAccountInput({
      provider: 'google',
      email: 'ann@x.test',
      displayName: '',
      usedColours: [],
      password: '',
      oauth: { provider: 'google', handle: 'h3' },
    });
    await expect(addAccount(input)).rejects.toBeTruthy();
    expect(calls('oauth_discard')).toEqual([{ handle: 'h3' }]);
    expect(ctx.host.calls.filter((c) => c.startsWith('keep'))).toEqual([]);
  });

  it('a password add that fails asks nothing to be discarded', async () => {
    ctx.host.refuseSave.add('imap.1');
    await expect(addAccount(passwordAccount())).rejects.toBe('config: keyring set: refused');
    expect(calls('oauth_discard')).toEqual([]);
  });
});

describe('switching a password account to a browser sign-in', () => {
  it.each([
    ['the colour keep fails', '#E5484D'],
    ['the row cannot be read', '#5B8DEF'],
  ])('a save after the sign-in where %s drops the pending sign-in', async (_what, colour) => {
    resetAccountsStoreForTests();
    answers.imap_list_folders = () => [];
    const id = await insertAccount(passwordAccount({ email: 'ann@gmail.com', color: '#5B8DEF' }));
    await accountsStore.getState().loadAccounts();
    const row = (await getAccount(id))!;
    const input = newAccountInput({
      provider: 'google',
      email: row.email,
      displayName: 'Ann',
      usedColours: [],
      password: '',
      oauth: { provider: 'google', handle: 'h4' },
    });
    setDatabaseLoaderForTests(() => Promise.reject('database: disk I/O error'));
    await expect(editAccount(row, { ...input, color: colour })).rejects.toBe('database: disk I/O error');
    expect(calls('oauth_discard')).toEqual([{ handle: 'h4' }]);
    expect(ctx.host.calls.filter((c) => c.startsWith('keep'))).toEqual([]);
  });
});

describe('discovering a domain', () => {
  it('provider domains are known without asking the back end', async () => {
    expect(await discoverDomain('yahoo.co.uk')).toEqual({ domain: 'yahoo.co.uk', host: 'yahoo', preset: null });
    expect(await discoverDomain('fastmail.com')).toEqual({ domain: 'fastmail.com', host: null, preset: null });
    expect(calls('discover_mail_settings')).toEqual([]);
  });

  it('one request per domain; a failure is asked again, a success is kept', async () => {
    let fail = true;
    answers.discover_mail_settings = () =>
      fail
        ? Promise.reject('discover: timeout')
        : { mx: ['mx.a.test'], autoconfig: { imap: { host: 'imap.a.test', port: 993, security: 'ssl', username: null }, smtp: null }, srv: { imap: null, smtp: null } };
    const [one, two] = await Promise.all([discoverDomain('a.test'), discoverDomain('a.test')]);
    expect(one).toEqual({ domain: 'a.test', host: null, preset: null });
    expect(two).toBe(one);
    expect(calls('discover_mail_settings')).toHaveLength(1);
    fail = false;
    expect((await discoverDomain('a.test')).preset?.imap.host).toBe('imap.a.test');
    await discoverDomain('a.test');
    expect(calls('discover_mail_settings')).toHaveLength(2);
  });
});
