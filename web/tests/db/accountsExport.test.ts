import { describe, expect, it } from 'vitest';
import { buildAccountsExport, exportEntryProblem, exportEntryToInput } from '../../src/db/accountsExport';
import { insertAccount } from '../../src/db/accounts';
import { saveAddressColors } from '../../src/db/colors';
import { passwordAccount, useTestDatabase } from './harness';

const ctx = useTestDatabase();

function oauthRow(id: number, email: string, provider: 'google' | 'microsoft', sortOrder: number) {
  ctx.m.raw
    .prepare(
      'INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, imap_password_enc, smtp_host, smtp_port, ' +
        'smtp_security, smtp_password_enc, sort_order) VALUES (?, ?, ?, 993, ?, ?, ?, 465, ?, ?, ?)',
    )
    .run(id, email, `imap.${provider}.test`, 'ssl', `__oauth:${provider}__`, `smtp.${provider}.test`, 'ssl', `__oauth:${provider}__`, sortOrder);
}

function setOrder(id: number, order: number) {
  ctx.m.raw.prepare('UPDATE accounts SET sort_order = ? WHERE id = ?').run(order, id);
}

describe('buildAccountsExport', () => {
  it('writes every field in order, leaving out the optional ones that do not apply', async () => {
    const ann = await insertAccount(
      passwordAccount({
        signatureHtml: '<p>Ann</p>',
        identities: [{ email: 'sales@example.com', displayName: 'Sales' }, { email: 'help@example.com', signatureHtml: '<b>h</b>' }],
      }),
    );
    const bob = await insertAccount(
      passwordAccount({
        email: 'bob@example.com',
        displayName: '',
        color: '#112233',
        imap: { host: 'imap.b.test', port: 143, security: 'starttls', username: '', password: 'bob-imap' },
        sendingMode: 'resend',
        smtp: null,
        resend: { apiKey: 're_key', fromAddress: 'bob@b.test' },
      }),
    );
    await saveAddressColors({ [ann]: { 'sales@example.com': '#AA0000' } });
    const before = Math.floor(Date.now() / 1000);

    const out = await buildAccountsExport([bob, ann]);

    expect(out.version).toBe(1);
    expect(out.exportedAt).toBeGreaterThanOrEqual(before);
    expect(JSON.parse(JSON.stringify(out.accounts))).toEqual([
      {
        email: 'ann@example.com',
        displayName: 'Ann',
        color: '',
        imap: { host: 'imap.example.com', port: 993, security: 'ssl', username: 'ann', password: 'imap-pass-Qx7' },
        sendingMode: 'smtp',
        smtp: { host: 'smtp.example.com', port: 465, security: 'ssl', username: 'ann', password: 'smtp-pass-Zk9' },
        signatureHtml: '<p>Ann</p>',
        sortOrder: 0,
        identities: [
          { email: 'sales@example.com', displayName: 'Sales' },
          { email: 'help@example.com', signatureHtml: '<b>h</b>' },
        ],
        addressColors: { 'sales@example.com': '#AA0000' },
      },
      {
        email: 'bob@example.com',
        displayName: '',
        color: '#112233',
        imap: { host: 'imap.b.test', port: 143, security: 'starttls', username: 'bob@example.com', password: 'bob-imap' },
        sendingMode: 'resend',
        resend: { apiKey: 're_key', fromAddress: 'bob@b.test' },
        sortOrder: 1,
        identities: [],
        addressColors: {},
      },
    ]);
    expect(Object.keys(out.accounts[0])).toEqual([
      'email', 'displayName', 'color', 'imap', 'sendingMode', 'smtp', 'signatureHtml', 'sortOrder', 'identities', 'addressColors',
    ]);
  });

  it('leaves smtp out when the mode is smtp but the host is missing', async () => {
    const id = await insertAccount(passwordAccount());
    ctx.m.raw.prepare('UPDATE accounts SET smtp_host = NULL WHERE id = ?').run(id);
    const [entry] = (await buildAccountsExport([id])).accounts;
    expect(entry.sendingMode).toBe('smtp');
    expect('smtp' in entry).toBe(false);
  });

  it('numbers sortOrder among all exportable accounts in sidebar order, chosen or not', async () => {
    const a = await insertAccount(passwordAccount({ email: 'a@x.test' }));
    const b = await insertAccount(passwordAccount({ email: 'b@x.test' }));
    const c = await insertAccount(passwordAccount({ email: 'c@x.test' }));
    oauthRow(50, 'g@gmail.test', 'google', 0);
    oauthRow(51, 'm@outlook.test', 'microsoft', 1);
    setOrder(c, 2);
    setOrder(a, 3);
    setOrder(b, 4);

    const backup = await buildAccountsExport([a, b, 50, 51]);
    expect(backup.accounts.map((e) => [e.email, e.sortOrder])).toEqual([
      ['a@x.test', 1],
      ['b@x.test', 2],
    ]);

    const sync = await buildAccountsExport([b, 50, 51], { withSignIns: true });
    expect(sync.accounts.map((e) => [e.email, e.sortOrder])).toEqual([
      ['g@gmail.test', 0],
      ['b@x.test', 3],
    ]);
    const google = sync.accounts[0];
    expect(google.oauth).toBe('google');
    expect(google.imap.password).toBe('');
    expect(google.smtp?.password).toBe('');
    expect(ctx.host.calls.filter((c) => c.startsWith('load')).some((c) => c.endsWith('.50'))).toBe(false);
  });

  it('fails whole when a secret cannot be read, rather than exporting an empty password', async () => {
    const a = await insertAccount(passwordAccount());
    const b = await insertAccount(passwordAccount({ email: 'bob@example.com' }));
    ctx.host.secretsLoad = async (key: string) => {
      if (key === `smtp.${b}`) throw 'config: keyring get: the collection is locked';
      return 'pw';
    };
    await expect(buildAccountsExport([a, b])).rejects.toBe('config: keyring get: the collection is locked');
  });

  it('leaves a secret the store does not hold out of a sync entry, where a backup writes it empty', async () => {
    const id = await insertAccount(
      passwordAccount({ sendingMode: 'resend', smtp: null, resend: { apiKey: 're_key', fromAddress: 'ann@example.com' } }),
    );
    ctx.host.store.delete(`resend.${id}`);
    const [sync] = (await buildAccountsExport([id], { withSignIns: true, heldSecretsOnly: true })).accounts;
    expect(sync.imap.password).toBe('imap-pass-Qx7');
    expect(sync.resend).toEqual({ apiKey: undefined, fromAddress: 'ann@example.com' });
    expect(JSON.parse(JSON.stringify(sync)).resend).toEqual({ fromAddress: 'ann@example.com' });
    const [backup] = (await buildAccountsExport([id])).accounts;
    expect(backup.resend).toEqual({ apiKey: '', fromAddress: 'ann@example.com' });
  });

  it('reads no addresses or colours when nothing is exported', async () => {
    oauthRow(60, 'g@gmail.test', 'google', 0);
    const since = ctx.since();
    expect((await buildAccountsExport([60, 999])).accounts).toEqual([]);
    const queries = since().map((s) => s.query);
    expect(queries.some((q) => /FROM accounts/.test(q))).toBe(true);
    expect(queries.filter((q) => /identities|settings/.test(q))).toEqual([]);
  });
});

describe('exportEntryToInput', () => {
  it.each([
    ['identities as a list, oauth google', { identities: [{ email: 'x@y.z' }], oauth: 'google' }, { identities: [{ email: 'x@y.z' }], oauth: { provider: 'google' } }],
    ['identities not a list', { identities: 'nope' }, {}],
    ['oauth other than google', { oauth: 'microsoft' }, { identities: [] }],
  ])('%s', (_name, extra, expected) => {
    const entry = {
      email: 'e@x.test',
      displayName: 'E',
      color: '#123456',
      imap: { host: 'h', port: 993, security: 'ssl', username: 'u', password: 'p' },
      sendingMode: 'smtp',
      sortOrder: 0,
      identities: [],
      addressColors: {},
      ...extra,
    };
    const input = exportEntryToInput(entry as never);
    expect(input).toEqual({
      email: 'e@x.test',
      displayName: 'E',
      color: '#123456',
      imap: { host: 'h', port: 993, security: 'ssl', username: 'u', password: 'p' },
      sendingMode: 'smtp',
      smtp: null,
      resend: null,
      signatureHtml: '',
      ...expected,
    });
  });
});

describe('exportEntryProblem', () => {
  const good = {
    email: 'e@x.test',
    displayName: '',
    color: '',
    imap: { host: 'h', port: 993, security: 'ssl', username: 'u', password: 'p' },
    sendingMode: 'smtp',
  };
  it.each([
    ['a whole entry', good, null],
    ['optional nulls', { ...good, smtp: null, resend: null, signatureHtml: null, identities: null }, null],
    ['not an object', 'ann@example.com', 'the entry is not an object'],
    ['a list', [good], 'the entry is not an object'],
    ['no e-mail', { ...good, email: '' }, 'email is not a text'],
    ['port as text', { ...good, imap: { ...good.imap, port: '993' } }, 'imap.port is not a port number'],
    ['port out of range', { ...good, imap: { ...good.imap, port: 70000 } }, 'imap.port is not a port number'],
    ['unknown security', { ...good, imap: { ...good.imap, security: 'tls' } }, 'imap.security is not ssl, starttls or none'],
    ['smtp without password', { ...good, smtp: { ...good.imap, password: 5 } }, 'smtp.password is not a text'],
    ['unknown sending mode', { ...good, sendingMode: 'mailgun' }, 'sendingMode is not smtp or resend'],
    ['resend half', { ...good, resend: { apiKey: 'k' } }, 'resend is not {apiKey, fromAddress}'],
    ['signature not text', { ...good, signatureHtml: { html: 1 } }, 'signatureHtml is not a text'],
    ['oauth microsoft', { ...good, oauth: 'microsoft' }, 'oauth is not google'],
    ['identity without e-mail', { ...good, identities: [{ displayName: 'x' }] }, 'an identity has no e-mail'],
    ['colours as a list', { ...good, addressColors: [] }, 'addressColors is not an object'],
  ])('%s', (_name, entry, problem) => {
    expect(exportEntryProblem(entry)).toBe(problem);
  });
});
