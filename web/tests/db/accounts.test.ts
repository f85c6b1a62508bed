import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  deleteAccountRow,
  imapLoginChanged,
  insertAccount,
  purgeAccountMail,
  reorderAccounts,
  updateAccount,
} from '../../src/db/accounts';
import { accountImapConfig, accountSmtpConfig, getAccount, listAccounts } from '../../src/db/accountRows';
import { getAddressColors, saveAddressColors } from '../../src/db/colors';
import { getPausedAccountIds, markAccountPaused, savePausedAccountIds } from '../../src/db/paused';
import { loadAccountSecrets, loadHeldSecrets, setAccountHostForTests, oauthPasswordMarker, passwordMarkers, syncHashKey } from '../../src/db/secrets';
import { getSettings, setSetting } from '../../src/db/settings';
import { passwordAccount, useTestDatabase } from './harness';

const ctx = useTestDatabase();

function rawAccount(id: number, email: string, imapPassword: string, smtpPassword: string | null = null) {
  ctx.m.raw
    .prepare(
      'INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, imap_password_enc, smtp_host, ' +
        'smtp_port, smtp_security, smtp_password_enc) VALUES (?, ?, ?, 993, ?, ?, ?, 465, ?, ?)',
    )
    .run(id, email, 'imap.example.com', 'ssl', imapPassword, smtpPassword ? 'smtp.example.com' : null, 'ssl', smtpPassword);
}

function column(id: number, name: string): unknown {
  return (ctx.m.raw.prepare(`SELECT ${name} AS v FROM accounts WHERE id = ?`).get(id) as { v: unknown } | undefined)?.v;
}

describe('password markers', () => {
  it.each([
    ['password, smtp and resend', { smtp: {}, resend: {} }, { imap: '__keychain__', smtp: '__keychain__', resend: '__keychain__' }],
    ['password alone', {}, { imap: '__keychain__', smtp: null, resend: null }],
    ['google with smtp', { oauth: { provider: 'google' as const }, smtp: {}, resend: {} }, { imap: '__oauth:google__', smtp: '__oauth:google__', resend: null }],
    ['microsoft without smtp', { oauth: { provider: 'microsoft' as const } }, { imap: '__oauth:microsoft__', smtp: null, resend: null }],
  ])('%s', (_name, input, expected) => {
    expect(passwordMarkers(input)).toEqual(expected);
  });
});

describe('loadAccountSecrets', () => {
  it('answers the OAuth password marker, for SMTP only when the SMTP column is set', async () => {
    rawAccount(7, 'ms@example.com', '__oauth:microsoft__', '__oauth:microsoft__');
    rawAccount(8, 'g@example.com', '__oauth:google__');
    expect(await loadAccountSecrets(7)).toEqual({
      imapPassword: '\u0001oauth:microsoft:7',
      smtpPassword: '\u0001oauth:microsoft:7',
      resendApiKey: null,
    });
    expect(oauthPasswordMarker('microsoft', 7)).toBe('\u0001oauth:microsoft:7');
    expect(await loadAccountSecrets(8)).toEqual({ imapPassword: '\u0001oauth:google:8', smtpPassword: null, resendApiKey: null });
  });

  it('reads a keychain marker with no stored credential as an empty password', async () => {
    rawAccount(3, 'k@example.com', '__keychain__', '__keychain__');
    ctx.host.store.set('smtp.3', 'stored-smtp');
    expect(await loadAccountSecrets(3)).toEqual({ imapPassword: '', smtpPassword: 'stored-smtp', resendApiKey: null });
  });

  it('tells a credential the store does not hold from an empty one only when asked, and a failing read fails that ask', async () => {
    rawAccount(3, 'k@example.com', '__keychain__', '__keychain__');
    ctx.host.store.set('smtp.3', '');
    expect(await loadHeldSecrets(3)).toEqual({ imapPassword: undefined, smtpPassword: '', resendApiKey: null });
    expect(await loadAccountSecrets(3)).toEqual({ imapPassword: '', smtpPassword: '', resendApiKey: null });
    ctx.host.secretsLoad = async () => {
      throw 'config: keyring get: the collection is locked';
    };
    await expect(loadHeldSecrets(3)).rejects.toBe('config: keyring get: the collection is locked');
    expect((await loadAccountSecrets(3)).imapPassword).toBe('');
  });

  it('fails for a missing row with the account text', async () => {
    await expect(loadAccountSecrets(42)).rejects.toThrow('account 42 not found');
  });

  it('moves a legacy password out of its column into the credential store', async () => {
    rawAccount(4, 'old@example.com', 'legacy-imap-secret', 'legacy-smtp-secret');
    expect(await loadAccountSecrets(4)).toMatchObject({
      imapPassword: 'legacy-imap-secret',
      smtpPassword: 'legacy-smtp-secret',
    });
    expect(ctx.host.store.get('imap.4')).toBe('legacy-imap-secret');
    expect(ctx.host.store.get('smtp.4')).toBe('legacy-smtp-secret');
    expect(column(4, 'imap_password_enc')).toBe('__keychain__');
    expect(column(4, 'smtp_password_enc')).toBe('__keychain__');
    // and the next read goes through the store
    expect((await loadAccountSecrets(4)).imapPassword).toBe('legacy-imap-secret');
  });

  it('moves a legacy password stored as a BLOB too', async () => {
    ctx.m.raw
      .prepare(
        "INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, imap_password_enc) VALUES (6, 'b@x.com', 'h', 993, 'ssl', ?)",
      )
      .run(Buffer.from('blob-secret'));
    expect((await loadAccountSecrets(6)).imapPassword).toBe('blob-secret');
    expect(ctx.host.store.get('imap.6')).toBe('blob-secret');
    expect(column(6, 'imap_password_enc')).toBe('__keychain__');
  });

  it('keeps a legacy password in place when the store refuses it', async () => {
    rawAccount(5, 'old@example.com', 'legacy-imap-secret');
    ctx.host.refuseSave.add('imap.5');
    expect((await loadAccountSecrets(5)).imapPassword).toBe('legacy-imap-secret');
    expect(column(5, 'imap_password_enc')).toBe('legacy-imap-secret');
  });
});

describe('syncHashKey', () => {
  it('creates a random key in the credential store on first use and reads it back after', async () => {
    const key = await syncHashKey();
    expect(key).toMatch(/^[0-9a-f]{64}$/);
    expect(ctx.host.store.get('sync.hashKey')).toBe(key);
    ctx.host.calls.length = 0;
    expect(await syncHashKey()).toBe(key);
    expect(ctx.host.calls).toEqual([]);
    ctx.host.store.delete('sync.hashKey');
    setAccountHostForTests(ctx.host); // a new page: the key is read again, and the next is another one
    expect(await syncHashKey()).not.toBe(key);
  });

  it('keeps a stored key, and creates none while the store cannot be read', async () => {
    ctx.host.store.set('sync.hashKey', 'a'.repeat(64));
    expect(await syncHashKey()).toBe('a'.repeat(64));
    setAccountHostForTests(ctx.host);
    ctx.host.secretsLoad = async () => {
      throw 'config: keyring get: the collection is locked';
    };
    await expect(syncHashKey()).rejects.toBe('config: keyring get: the collection is locked');
    expect(ctx.host.calls.filter((c) => c.startsWith('save'))).toEqual([]);
  });
});

describe('insertAccount', () => {
  it('writes markers, stores the secrets and announces the e-mail', async () => {
    const id = await insertAccount(
      passwordAccount({ resend: { apiKey: 're_key_Vb3', fromAddress: 'ann@example.com' }, signatureHtml: '  <p>A</p> ' }),
    );
    expect(column(id, 'imap_password_enc')).toBe('__keychain__');
    expect(column(id, 'smtp_password_enc')).toBe('__keychain__');
    expect(column(id, 'resend_api_key_enc')).toBe('__keychain__');
    expect(column(id, 'signature_html')).toBe('<p>A</p>');
    expect(column(id, 'color')).toBeNull();
    expect(Object.fromEntries(ctx.host.store)).toEqual({
      [`imap.${id}`]: 'imap-pass-Qx7',
      [`smtp.${id}`]: 'smtp-pass-Zk9',
      [`resend.${id}`]: 're_key_Vb3',
    });
    expect(ctx.announced).toEqual([['ann@example.com']]);
    const row = (await getAccount(id))!;
    expect(row).toMatchObject({ email: 'ann@example.com', oauth: null, smtp_mode: 'smtp' });
    expect(row).not.toHaveProperty('imap_password_enc');
    const secrets = await loadAccountSecrets(id);
    expect(accountImapConfig(row, secrets)).toEqual({
      host: 'imap.example.com',
      port: 993,
      username: 'ann',
      password: 'imap-pass-Qx7',
      security: 'ssl',
    });
    expect(accountSmtpConfig(row, secrets)).toEqual({
      host: 'smtp.example.com',
      port: 465,
      username: 'ann',
      password: 'smtp-pass-Zk9',
      security: 'ssl',
    });
  });

  it('signs in with the e-mail when there is no user name', async () => {
    const id = await insertAccount(passwordAccount({ imap: { ...passwordAccount().imap, username: '' }, smtp: null }));
    const row = (await getAccount(id))!;
    expect(row.imap_username).toBeNull();
    expect(accountImapConfig(row, await loadAccountSecrets(id)).username).toBe('ann@example.com');
  });

  it('never lets a secret reach the database files', async () => {
    await insertAccount(passwordAccount({ resend: { apiKey: 're_key_Vb3', fromAddress: 'a@example.com' } }));
    ctx.m.raw.pragma('wal_checkpoint(FULL)');
    for (const name of readdirSync(ctx.m.dir)) {
      const bytes = readFileSync(join(ctx.m.dir, name));
      for (const secret of ['imap-pass-Qx7', 'smtp-pass-Zk9', 're_key_Vb3']) {
        expect(bytes.includes(Buffer.from(secret)), `${secret} in ${name}`).toBe(false);
      }
    }
  });

  it('takes the row back when a secret cannot be stored', async () => {
    ctx.host.refuseSave.add('smtp.1');
    await expect(insertAccount(passwordAccount())).rejects.toBe('config: keyring set: refused');
    expect(await listAccounts()).toEqual([]);
    expect(ctx.host.store.size).toBe(0); // the IMAP password saved before is gone too
    expect(ctx.announced).toEqual([]);
  });

  it('keeps an OAuth sign-in under the new id, and takes the row back when that fails', async () => {
    const id = await insertAccount(
      passwordAccount({ oauth: { provider: 'google', handle: 'h1' }, smtp: { ...passwordAccount().smtp!, password: '' } }),
    );
    expect(ctx.host.calls).toEqual([`keep h1 ${id}`]); // no password stored
    expect((await getAccount(id))!.oauth).toBe('google');
    expect(column(id, 'smtp_password_enc')).toBe('__oauth:google__');

    ctx.host.refuseKeep = true;
    await expect(insertAccount(passwordAccount({ email: 'b@example.com', oauth: { provider: 'google', handle: 'h2' } }))).rejects.toBe(
      'sign-in expired',
    );
    expect((await listAccounts()).map((a) => a.email)).toEqual(['ann@example.com']);
  });

  it('forgets a kept sign-in again when a later secret fails', async () => {
    ctx.host.refuseSave.add('resend.1');
    await expect(
      insertAccount(passwordAccount({ oauth: { provider: 'google', handle: 'h' }, resend: { apiKey: 'k', fromAddress: 'a@x.com' } })),
    ).rejects.toBe('config: keyring set: refused');
    expect(await listAccounts()).toEqual([]);
    expect(ctx.host.calls).toContain('forget 1');
  });

  it('lists a new account after the others of order 0 and before those above', async () => {
    const a = await insertAccount(passwordAccount({ email: 'a@example.com' }));
    const b = await insertAccount(passwordAccount({ email: 'b@example.com' }));
    await reorderAccounts([b, a]); // b 0, a 1
    const c = await insertAccount(passwordAccount({ email: 'c@example.com' }));
    expect((await listAccounts()).map((r) => r.id)).toEqual([b, c, a]);
  });
});

describe('updateAccount', () => {
  it('deletes the SMTP credential when the section goes and forgets an old OAuth sign-in', async () => {
    rawAccount(9, 'g@example.com', '__oauth:google__', '__oauth:google__');
    ctx.host.store.set('smtp.9', 'stale');
    await updateAccount(9, passwordAccount({ email: 'g@example.com', smtp: null, sendingMode: 'smtp' }));
    expect(ctx.host.store.get('imap.9')).toBe('imap-pass-Qx7');
    expect(ctx.host.store.has('smtp.9')).toBe(false);
    expect(ctx.host.calls).toContain('forget 9'); // its failure is ignored
    expect(column(9, 'smtp_password_enc')).toBeNull();
    expect(ctx.announced).toEqual([['g@example.com', 'g@example.com']]);
  });

  it('stops before writing when the OAuth sign-in cannot be kept', async () => {
    const id = await insertAccount(passwordAccount());
    ctx.host.refuseKeep = true;
    await expect(updateAccount(id, passwordAccount({ displayName: 'New', oauth: { provider: 'google', handle: 'h' } }))).rejects.toBe(
      'sign-in expired',
    );
    expect((await getAccount(id))!.display_name).toBe('Ann');
  });

  it('forgets the sign-in it kept when the row cannot be written, so a password account holds no token', async () => {
    const id = await insertAccount(passwordAccount());
    ctx.m.raw.exec("CREATE TRIGGER refuse BEFORE UPDATE ON accounts BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    await expect(updateAccount(id, passwordAccount({ oauth: { provider: 'google', handle: 'h' } }))).rejects.toBeTruthy();
    ctx.m.raw.exec('DROP TRIGGER refuse');
    expect([(await getAccount(id))!.oauth, ctx.host.calls.filter((c) => c.startsWith('keep') || c.startsWith('forget'))]).toEqual([
      null,
      [`keep h ${id}`, `forget ${id}`],
    ]);
  });

  const purgeCases: [string, Partial<{ host: string; username: string }>, boolean][] = [
    ['same login', {}, false],
    ['user name differing in case and blanks', { username: '  ANN ' }, false],
    ['host differing in case', { host: 'IMAP.Example.com ' }, false],
    ['another host', { host: 'mail.example.org' }, true],
    ['another user', { username: 'bob' }, true],
    ['user name emptied to the e-mail', { username: '' }, true],
  ];

  it.each(purgeCases)('%s: purge %s', async (_name, imapChange, purges) => {
    const id = await insertAccount(passwordAccount());
    const folder = ctx.m.raw
      .prepare("INSERT INTO folders (account_id, path, name) VALUES (?, 'INBOX', 'Inbox')")
      .run(id).lastInsertRowid;
    ctx.m.raw.prepare('INSERT INTO messages (account_id, folder_id, imap_uid) VALUES (?, ?, 1)').run(id, folder);
    ctx.m.raw.prepare("INSERT INTO threads (account_id, folder_id) VALUES (?, ?)").run(id, folder);
    ctx.m.raw.prepare("INSERT INTO search_index (account_id, folder_path, imap_uid) VALUES (?, 'INBOX', 1)").run(id);
    await savePausedAccountIds([id, 99]);
    const input = passwordAccount();
    await updateAccount(id, { ...input, imap: { ...input.imap, ...imapChange } });
    const count = (table: string) =>
      (ctx.m.raw.prepare(`SELECT COUNT(*) AS n FROM ${table} WHERE account_id = ?`).get(id) as { n: number }).n;
    const left = purges ? 0 : 1;
    expect([count('messages'), count('threads'), count('search_index'), count('folders')]).toEqual([left, left, left, left]);
    expect(await getPausedAccountIds()).toEqual(purges ? [99] : [id, 99]);
  });

  it('compares the login by host and user, trimmed and lower-cased', () => {
    const row = { imap_host: 'imap.example.com', imap_username: null, email: 'Ann@Example.com' } as never;
    expect(imapLoginChanged(row, passwordAccount({ email: 'ann@example.com', imap: { ...passwordAccount().imap, username: ' ANN@example.COM' } }))).toBe(false);
  });
});

describe('deleteAccountRow', () => {
  it('cascades, deletes the credentials and the colours, keeps search rows and the paused id', async () => {
    const id = await insertAccount(passwordAccount({ resend: { apiKey: 'k', fromAddress: 'x@example.com' } }));
    const other = await insertAccount(passwordAccount({ email: 'bob@example.com' }));
    ctx.m.raw.prepare("INSERT INTO folders (account_id, path, name) VALUES (?, 'INBOX', 'Inbox')").run(id);
    ctx.m.raw.prepare("INSERT INTO search_index (account_id, folder_path, imap_uid) VALUES (?, 'INBOX', 1)").run(id);
    await saveAddressColors({ [id]: { 'a@x.com': '#112233' }, [other]: { 'b@x.com': '#445566' } });
    await savePausedAccountIds([id]);
    ctx.announced.length = 0;

    await deleteAccountRow(id);
    expect(await getAccount(id)).toBeNull();
    expect([...ctx.host.store.keys()].sort()).toEqual([`imap.${other}`, `smtp.${other}`]);
    expect(await getAddressColors()).toEqual({ [other]: { 'b@x.com': '#445566' } });
    const n = (sql: string) => (ctx.m.raw.prepare(sql).get(id) as { n: number }).n;
    expect(n('SELECT COUNT(*) AS n FROM folders WHERE account_id = ?')).toBe(0);
    expect(n('SELECT COUNT(*) AS n FROM search_index WHERE account_id = ?')).toBe(1);
    expect(await getPausedAccountIds()).toEqual([id]);
    expect(ctx.announced).toEqual([['ann@example.com']]);
    expect(ctx.host.calls).not.toContain(`forget ${id}`);
  });

  it('still deletes when the credential store fails, and forgets an OAuth sign-in', async () => {
    rawAccount(11, 'g@example.com', '__oauth:google__');
    ctx.host.refuseDelete = true;
    await deleteAccountRow(11);
    expect(await getAccount(11)).toBeNull();
    expect(ctx.host.calls).toContain('forget 11');
  });
});

describe('reorderAccounts', () => {
  it('numbers the accounts and announces only moved accounts without OAuth', async () => {
    const a = await insertAccount(passwordAccount({ email: 'a@example.com' }));
    rawAccount(50, 'oauth@example.com', '__oauth:google__');
    const c = await insertAccount(passwordAccount({ email: 'c@example.com' }));
    const d = await insertAccount(passwordAccount({ email: 'd@example.com' }));
    // order of 0: a, c, d, then 50 (id order) → password list a, c, d
    ctx.announced.length = 0;
    ctx.notices.length = 0;
    const stmts = ctx.since();
    await reorderAccounts([50, a, d, c]);
    const update = stmts().find((s) => s.kind === 'execute')!;
    expect(update.query).toContain('CASE id WHEN $1 THEN 0 WHEN $2 THEN 1 WHEN $3 THEN 2 WHEN $4 THEN 3 END');
    expect(update.query).toContain('WHERE id IN ($5, $6, $7, $8)');
    expect(update.values).toEqual([50, a, d, c, 50, a, d, c]);
    expect((await listAccounts()).map((r) => r.id)).toEqual([50, a, d, c]);
    // password list now a, d, c: d and c moved, a did not
    expect(ctx.announced).toEqual([['d@example.com', 'c@example.com']]);
    expect(ctx.notices).toEqual([{ orderOnly: true }]);
  });

  it('does nothing for an empty list', async () => {
    const stmts = ctx.since();
    await reorderAccounts([]);
    expect(stmts()).toEqual([]);
  });
});

describe('settings and paused ids', () => {
  it('answers null for missing keys and makes no query for none', async () => {
    const stmts = ctx.since();
    expect(await getSettings([])).toEqual({});
    expect(stmts()).toEqual([]);
    await setSetting('theme', 'dark');
    expect(await getSettings(['theme', 'nope'])).toEqual({ theme: 'dark', nope: null });
    expect(stmts().at(-1)!.query).toBe('SELECT key, value FROM settings WHERE key IN ($1, $2)');
  });

  it.each([
    ['[3,1,3]', [3, 1]],
    ['[0,-2,2.5,"4",5]', [5]],
    ['{"a":1}', []],
    ['not json', []],
    ['', []],
  ])('reads %s as %j', async (stored, ids) => {
    await setSetting('paused_accounts', stored);
    expect(await getPausedAccountIds()).toEqual(ids);
  });

  it('pauses and resumes, announcing only changes', async () => {
    const id = 20;
    rawAccount(id, 'ann@example.com', '__keychain__');
    await setSetting('paused_accounts', '[3,1,3]');
    ctx.announced.length = 0;
    await markAccountPaused(2, true);
    expect((await getSettings(['paused_accounts'])).paused_accounts).toBe('[1,2,3]');
    await markAccountPaused(id, true, { fromSync: true });
    await markAccountPaused(id, true); // already paused: nothing
    await markAccountPaused(id, false);
    expect(await getPausedAccountIds()).toEqual([1, 2, 3]);
    expect(ctx.announced).toEqual([['ann@example.com']]); // account 2 has no row; the sync write is silent
  });

  it('purges cached mail directly in the stated order', async () => {
    const stmts = ctx.since();
    await purgeAccountMail(5);
    expect(stmts().filter((s) => s.kind === 'execute').map((s) => s.query)).toEqual([
      'DELETE FROM messages WHERE account_id = $1',
      'DELETE FROM threads WHERE account_id = $1',
      'DELETE FROM search_index WHERE account_id = $1',
      'DELETE FROM folders WHERE account_id = $1',
    ]);
  });
});

describe('the change feed’s sign-in of a written or removed account', () => {
  it.each([
    ['an update to a Microsoft sign-in', async () => updateAccount(7, { ...passwordAccount({ email: 'm@example.com' }), oauth: { provider: 'microsoft' } }), 'microsoft'],
    ['an update to passwords', async () => updateAccount(7, passwordAccount({ email: 'm@example.com' })), null],
    ['the removal of a Microsoft account, as it was', async () => deleteAccountRow(7), 'microsoft'],
  ])('%s', async (_name, write, oauth) => {
    rawAccount(7, 'm@example.com', '__oauth:microsoft__', '__oauth:microsoft__');
    await write();
    expect(ctx.notices).toEqual([{ oauth }]);
  });
});
