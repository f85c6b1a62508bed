import { afterEach, describe, expect, it } from 'vitest';
import {
  PAUSED_ACCOUNT_TEXT,
  ipcClient,
  isPausedLogin,
  parsePausedIds,
  pausedServerKeysFor,
  setPausedServerKeys,
  type PausableAccount,
} from '../../src/ipc/ipcClient';
import type { ImapConfig, OutgoingMessage, SmtpConfig } from '../../src/types/ipc';
import { installFakeHost } from '../host/fakeHost';

const rows: PausableAccount[] = [
  // Paused; no IMAP user name, so its e-mail is the login.
  {
    id: 1,
    email: 'Ann@Example.com',
    imap_host: 'imap.example.com',
    imap_username: null,
    smtp_mode: 'smtp',
    smtp_host: 'smtp.example.com',
    smtp_username: 'ann-smtp',
  },
  // Paused; sends through Resend, so its SMTP fields name no login.
  {
    id: 2,
    email: 'bob@relay.io',
    imap_host: 'imap.relay.io',
    imap_username: 'bob',
    smtp_mode: 'resend',
    smtp_host: 'smtp.relay.io',
    smtp_username: 'bob',
  },
  // Paused; SMTP user name null (the e-mail is used), empty SMTP host on a fourth.
  {
    id: 4,
    email: 'dee@d.io',
    imap_host: 'imap.d.io',
    imap_username: 'dee',
    smtp_mode: 'smtp',
    smtp_host: 'smtp.d.io',
    smtp_username: null,
  },
  {
    id: 5,
    email: 'eve@e.io',
    imap_host: 'imap.e.io',
    imap_username: 'eve',
    smtp_mode: 'smtp',
    smtp_host: '',
    smtp_username: 'eve',
  },
  // Not paused.
  {
    id: 3,
    email: 'carl@other.io',
    imap_host: 'imap.other.io',
    imap_username: 'carl',
    smtp_mode: 'smtp',
    smtp_host: 'smtp.other.io',
    smtp_username: 'carl',
  },
];

const imap = (host: string, username: unknown): ImapConfig =>
  ({ host, port: 993, username, password: 'pw', security: 'ssl' }) as ImapConfig;
const smtp = (host: string, username: string): SmtpConfig => ({
  host,
  port: 465,
  username,
  password: 'pw',
  security: 'ssl',
});
const message: OutgoingMessage = { from: 'a@b.c', to: ['d@e.f'], subject: 's', text: 't' };

const annImap = imap('imap.example.com', 'ann@example.com');
const carlImap = imap('imap.other.io', 'carl');

// The nineteen methods that log in to a mail server, each called with a given IMAP or SMTP config.
const guarded = (c: ImapConfig, s: SmtpConfig): Array<[string, () => Promise<unknown>]> => [
  ['imapListFolders', () => ipcClient.imapListFolders(c)],
  ['imapFolderStatus', () => ipcClient.imapFolderStatus(c, 'INBOX')],
  ['imapFetchMessages', () => ipcClient.imapFetchMessages(c, 'INBOX', 50)],
  ['imapFetchUnread', () => ipcClient.imapFetchUnread(c, 'INBOX')],
  ['imapFetchMatching', () => ipcClient.imapFetchMatching(c, 'INBOX', ['x@y.z'], 'sender', 50)],
  ['imapUnreadByAddress', () => ipcClient.imapUnreadByAddress(c, 'INBOX', ['x@y.z'])],
  ['imapFetchMessageBody', () => ipcClient.imapFetchMessageBody(c, 'INBOX', 7)],
  ['imapSaveAttachment', () => ipcClient.imapSaveAttachment(c, 'INBOX', 7, 0, '/tmp/a')],
  ['imapCreateFolder', () => ipcClient.imapCreateFolder(c, 'New')],
  ['imapRenameFolder', () => ipcClient.imapRenameFolder(c, 'A', 'B')],
  ['imapDeleteFolder', () => ipcClient.imapDeleteFolder(c, 'A')],
  ['imapSetFlags', () => ipcClient.imapSetFlags(c, 'INBOX', 7, ['\\Seen'], 'add')],
  ['imapSetFlagsBulk', () => ipcClient.imapSetFlagsBulk(c, 'INBOX', [7, 8], ['\\Seen'], 'add')],
  ['imapMoveUid', () => ipcClient.imapMoveUid(c, 'INBOX', 'Archive', 7)],
  ['imapSaveRawMessage', () => ipcClient.imapSaveRawMessage(c, 'INBOX', 7, '/tmp/m.eml')],
  ['imapImportEml', () => ipcClient.imapImportEml(c, 'INBOX', '/tmp/m.eml')],
  ['imapIdleStart', () => ipcClient.imapIdleStart(1, c, 'INBOX')],
  ['smtpSend', () => ipcClient.smtpSend(s, message)],
  ['resendSend (Sent copy)', () => ipcClient.resendSend('re_key', message, { imap: c, folder: 'Sent' })],
];

async function outcome(call: () => Promise<unknown>): Promise<'sent' | 'refused'> {
  const fake = installFakeHost();
  try {
    await call();
  } catch (reason) {
    expect(reason).toBe(PAUSED_ACCOUNT_TEXT); // a text, not an Error object
    expect(fake.calls).toEqual([]);
    return 'refused';
  }
  expect(fake.calls).toHaveLength(1);
  return 'sent';
}

afterEach(() => setPausedServerKeys(new Set()));

describe('parsePausedIds', () => {
  it.each([
    [undefined, []],
    [null, []],
    ['', []],
    ['[1,2,2,-3,1.5,"4"]', [1, 2]],
    ['[3,1,3,0]', [3, 1]],
    ['{}', []],
    ['{"0":1}', []],
    ['7', []],
    ['null', []],
    ['bad json', []],
  ])('%j gives %j', (text, ids) => {
    expect(parsePausedIds(text)).toEqual(ids);
  });
});

describe('pausedServerKeysFor', () => {
  it('adds the IMAP login and, for SMTP accounts with a host, the SMTP login of paused rows only', () => {
    expect([...pausedServerKeysFor(rows, [1, 2, 4, 5])].sort()).toEqual(
      [
        'imap.example.com|ann@example.com',
        'smtp.example.com|ann-smtp',
        'imap.relay.io|bob',
        'imap.d.io|dee',
        'smtp.d.io|dee@d.io',
        'imap.e.io|eve',
      ].sort(),
    );
    expect(pausedServerKeysFor(rows, [])).toEqual(new Set());
    expect(pausedServerKeysFor(rows, [99])).toEqual(new Set());
  });
});

describe('the guard', () => {
  it('with no paused account every guarded method calls the back end', async () => {
    for (const [name, call] of guarded(annImap, smtp('smtp.example.com', 'ann-smtp'))) {
      expect([name, await outcome(call)]).toEqual([name, 'sent']);
    }
  });

  it('refuses every guarded method for a paused login, and only those', async () => {
    setPausedServerKeys(pausedServerKeysFor(rows, [1, 2]));
    for (const [name, call] of guarded(annImap, smtp('smtp.example.com', 'ann-smtp'))) {
      expect([name, await outcome(call)]).toEqual([name, 'refused']);
    }
    for (const [name, call] of guarded(carlImap, smtp('smtp.other.io', 'carl'))) {
      expect([name, await outcome(call)]).toEqual([name, 'sent']);
    }
    // Tests of a connection, stopping IDLE and the template commands stay open to a paused account.
    const open: Array<[string, () => Promise<unknown>]> = [
      ['imapTestConnection', () => ipcClient.imapTestConnection(annImap)],
      ['smtpTestConnection', () => ipcClient.smtpTestConnection(smtp('smtp.example.com', 'ann-smtp'))],
      ['imapIdleStop', () => ipcClient.imapIdleStop(1, 'INBOX')],
      ['resendListTemplates', () => ipcClient.resendListTemplates('re_key')],
      ['resendSendTemplate', () => ipcClient.resendSendTemplate('re_key', 't', 'a@b.c', ['d@e.f'], null)],
    ];
    for (const [name, call] of open) expect([name, await outcome(call)]).toEqual([name, 'sent']);
  });

  const paused = () => setPausedServerKeys(pausedServerKeysFor(rows, parsePausedIds('[1,2]')));

  it.each<[string, () => Promise<unknown>, 'sent' | 'refused']>([
    ['null imap_username is matched by the e-mail', () => ipcClient.imapListFolders(annImap), 'refused'],
    [
      'host and user differing in case and blanks',
      () => ipcClient.imapListFolders(imap('  IMAP.Example.COM ', '\tANN@example.COM  ')),
      'refused',
    ],
    ['same host, another user', () => ipcClient.imapListFolders(imap('imap.example.com', 'ann2@example.com')), 'sent'],
    ['username absent', () => ipcClient.imapListFolders({ host: 'imap.example.com' } as ImapConfig), 'sent'],
    ['username null', () => ipcClient.imapListFolders(imap('imap.example.com', null)), 'sent'],
    ['username a number', () => ipcClient.imapListFolders(imap('imap.example.com', 42)), 'sent'],
    ['config null', () => ipcClient.imapListFolders(null as unknown as ImapConfig), 'sent'],
    ['config a text', () => ipcClient.imapListFolders('imap.example.com|ann' as unknown as ImapConfig), 'sent'],
    [
      // A second, unpaused account that logs in to the same server as the same user.
      'another account with the same IMAP login',
      () => ipcClient.imapFetchUnread(imap('imap.example.com', 'ann@example.com'), 'INBOX'),
      'refused',
    ],
    ['SMTP login of a paused account', () => ipcClient.smtpSend(smtp('SMTP.example.com', 'Ann-SMTP'), message), 'refused'],
    [
      'unpaused SMTP login but a Sent copy to a paused IMAP login',
      () => ipcClient.smtpSend(smtp('smtp.other.io', 'carl'), message, { imap: annImap, folder: 'Sent' }),
      'refused',
    ],
    [
      'unpaused SMTP login and an unpaused Sent copy',
      () => ipcClient.smtpSend(smtp('smtp.other.io', 'carl'), message, { imap: carlImap, folder: 'Sent' }),
      'sent',
    ],
    [
      'Resend account: its SMTP fields add no key',
      () => ipcClient.smtpSend(smtp('smtp.relay.io', 'bob'), message),
      'sent',
    ],
    ['Resend account: resend_send without a Sent copy', () => ipcClient.resendSend('re_key', message), 'sent'],
    [
      'Resend account: resend_send with a Sent copy to its IMAP server',
      () => ipcClient.resendSend('re_key', message, { imap: imap('imap.relay.io', 'bob'), folder: 'Sent' }),
      'refused',
    ],
    [
      'Resend account: resend_send with a Sent copy elsewhere',
      () => ipcClient.resendSend('re_key', message, { imap: carlImap, folder: 'Sent' }),
      'sent',
    ],
  ])('%s: %s', async (_label, call, expected) => {
    paused();
    expect(await outcome(call)).toBe(expected);
  });

  it('reads the set at call time', async () => {
    paused();
    expect(await outcome(() => ipcClient.imapListFolders(annImap))).toBe('refused');
    setPausedServerKeys(pausedServerKeysFor(rows, parsePausedIds('[2]')));
    expect(await outcome(() => ipcClient.imapListFolders(annImap))).toBe('sent');
  });

  it('isPausedLogin is false for anything but an object with text host and username', () => {
    paused();
    expect(isPausedLogin({ host: 'imap.relay.io', username: 'bob' })).toBe(true);
    for (const value of [undefined, null, 'imap.relay.io|bob', 7, [], { host: 'imap.relay.io' }, { username: 'bob' }]) {
      expect(isPausedLogin(value)).toBe(false);
    }
  });
});
