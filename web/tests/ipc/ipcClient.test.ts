import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { ipcClient } from '../../src/ipc/ipcClient';
import type { ImapConfig, OutgoingMessage, SmtpConfig, StageProgress } from '../../src/types/ipc';
import { installFakeHost } from '../host/fakeHost';

interface CommandRow {
  name: string;
  keys: string[];
  optional: string[];
  thread: 'main' | 'task';
}

const table: CommandRow[] = JSON.parse(
  readFileSync(fileURLToPath(new URL('../../../src/ipc/commands.json', import.meta.url)), 'utf8'),
);

const camel = (name: string) => name.replace(/_([a-z])/g, (_m, c: string) => c.toUpperCase());
type AnyMethod = (...args: unknown[]) => Promise<unknown>;
const method = (name: string) => (ipcClient as unknown as Record<string, AnyMethod>)[name]!;

describe('ipcClient against the command table', () => {
  it('has exactly one method per command', () => {
    expect(table).toHaveLength(53);
    expect(Object.keys(ipcClient).sort()).toEqual(table.map((c) => camel(c.name)).sort());
  });

  it.each(table.map((c) => [c.name, c] as const))('%s sends its keys in order', async (_name, row) => {
    const fake = installFakeHost();
    // A distinct value per position shows each argument lands under its own key.
    const values = row.keys.map((key, position) =>
      key === 'progress' ? (_p: StageProgress) => {} : { placeholder: key, position },
    );
    await method(camel(row.name))(...values);

    expect(fake.calls).toHaveLength(1);
    const { cmd, args } = fake.calls[0]!;
    expect(cmd).toBe(row.name);
    expect(Object.keys(args)).toEqual(row.keys);
    row.keys.forEach((key, position) => {
      if (key === 'progress') expect(args[key]).toEqual({ __channel__: fake.channels[0]!.id });
      else expect(args[key]).toEqual({ placeholder: key, position });
    });
  });
});

describe('defaults', () => {
  const imap: ImapConfig = { host: 'imap.x.io', port: 993, username: 'ann', password: 'pw', security: 'ssl' };
  const smtp: SmtpConfig = { host: 'smtp.x.io', port: 465, username: 'ann', password: 'pw', security: 'ssl' };
  const message: OutgoingMessage = { from: 'ann@x.io', to: ['bob@y.io'], subject: 'Hi', text: 'Hello' };

  const cases: Array<[string, () => Promise<unknown>, string, Record<string, unknown>]> = [
    ['imapFetchUnread limit 500', () => ipcClient.imapFetchUnread(imap, 'INBOX'), 'imap_fetch_unread', {
      config: imap,
      folder: 'INBOX',
      limit: 500,
    }],
    ['imapFetchMessages offset 0', () => ipcClient.imapFetchMessages(imap, 'INBOX', 50), 'imap_fetch_messages', {
      config: imap,
      folder: 'INBOX',
      limit: 50,
      offset: 0,
    }],
    [
      'imapFetchMatching offset 0',
      () => ipcClient.imapFetchMatching(imap, 'INBOX', ['a@b.c'], 'sender', 25),
      'imap_fetch_matching',
      { config: imap, folder: 'INBOX', addresses: ['a@b.c'], field: 'sender', limit: 25, offset: 0 },
    ],
    ['smtpSend saveToSent null', () => ipcClient.smtpSend(smtp, message), 'smtp_send', {
      config: smtp,
      message,
      saveToSent: null,
    }],
    ['resendSend saveToSent null', () => ipcClient.resendSend('re_key', message), 'resend_send', {
      apiKey: 're_key',
      message,
      saveToSent: null,
    }],
    ['resendSend with a queued message\'s key', () => ipcClient.resendSend('re_key', message, null, '7-ab12'), 'resend_send', {
      apiKey: 're_key',
      message,
      saveToSent: null,
      idempotencyKey: '7-ab12',
    }],
    ['cloudRequest body null, auth false', () => ipcClient.cloudRequest('GET', '/v1/me'), 'cloud_request', {
      method: 'GET',
      path: '/v1/me',
      body: null,
      auth: false,
    }],
    ['oauthSignIn without a hint', () => ipcClient.oauthSignIn('google'), 'oauth_sign_in', {
      provider: 'google',
      loginHint: null,
    }],
  ];

  it.each(cases)('%s', async (_label, call, cmd, args) => {
    const fake = installFakeHost();
    await call();
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([[cmd, args]]);
    expect(Object.keys(fake.calls[0]!.args)).toEqual(Object.keys(args));
  });
});

describe('answers and failures', () => {
  it('resolves with the answer and rejects with the back end text', async () => {
    installFakeHost((cmd) => {
      if (cmd === 'get_database_url') return 'sqlite:/opt/pelory/pelory-files/pelory.db';
      throw 'config: oauth.7 is not readable here';
    });
    await expect(ipcClient.getDatabaseUrl()).resolves.toBe('sqlite:/opt/pelory/pelory-files/pelory.db');
    await expect(ipcClient.secretsLoad('oauth.7')).rejects.toBe('config: oauth.7 is not readable here');
  });

  it('updaterStage hands progress messages to its callback', async () => {
    const fake = installFakeHost((cmd) => {
      if (cmd !== 'updater_stage') return null;
      const ch = fake.channels[0]!;
      ch.push({ phase: 'downloading', received: 0, total: 10 });
      ch.push({ phase: 'staging', received: 10, total: 10 });
      return '/data/update/0.6.0-pelory';
    });
    const progress: StageProgress[] = [];
    const staged = await ipcClient.updaterStage('0.6.0', 'https://pelory.app/a', 'https://pelory.app/a.minisig', (p) =>
      progress.push(p),
    );
    expect(staged).toBe('/data/update/0.6.0-pelory');
    expect(progress).toEqual([
      { phase: 'downloading', received: 0, total: 10 },
      { phase: 'staging', received: 10, total: 10 },
    ]);

    // Without a callback the channel is still passed, and its messages are dropped.
    await ipcClient.updaterStage('0.6.0', 'https://pelory.app/a', 'https://pelory.app/a.minisig');
    expect(fake.calls[1]!.args.progress).toEqual({ __channel__: fake.channels[1]!.id });
  });
});
