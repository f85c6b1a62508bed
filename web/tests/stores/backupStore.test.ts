import { describe, expect, it, vi } from 'vitest';
import { listAccounts } from '../../src/db/accountRows';
import { insertAccount } from '../../src/db/accounts';
import { buildAccountsExport } from '../../src/db/accountsExport';
import { getAddressColors } from '../../src/db/colors';
import {
  exportProblem,
  exportedToastText,
  importRows,
  importRowsOf,
  importToastText,
  readBackup,
  NO_ACCOUNTS_LIST_TEXT,
  type ImportRow,
} from '../../src/stores/backupStore';
import { passwordAccount, useTestDatabase } from '../db/harness';
import { installFakeHost } from '../host/fakeHost';

const ctx = useTestDatabase();

const entry = (email: string, over: Record<string, unknown> = {}) => ({
  email,
  displayName: 'Imported',
  color: '',
  imap: { host: 'imap.i.test', port: 993, security: 'ssl', username: email, password: `pw-${email}` },
  sendingMode: 'smtp',
  smtp: { host: 'smtp.i.test', port: 465, security: 'ssl', username: email, password: 'smtp-pw' },
  sortOrder: 0,
  identities: [],
  addressColors: {},
  ...over,
});

const plaintext = (accounts: unknown[]) => JSON.stringify({ version: 1, exportedAt: 1, accounts });

describe('export checks and toast', () => {
  it.each([
    [0, 'longenough', 'longenough', 'Pick at least one account.'],
    [1, 'seven77', 'seven77', 'Password must be at least 8 characters.'],
    [1, 'eight888', 'eight889', "Passwords don't match."],
    [1, 'eight888', 'eight888', null],
  ])('%d ticked, %s / %s', (ticked, password, confirmation, problem) => {
    expect(exportProblem(ticked, password, confirmation)).toBe(problem);
  });

  it.each([
    [1, 'Exported 1 account'],
    [2, 'Exported 2 accounts'],
  ])('%d: %s', (n, text) => {
    expect(exportedToastText(n)).toBe(text);
  });
});

describe('importRowsOf', () => {
  it('finds conflicts ignoring case and keeps a malformed entry as a row that writes nothing', () => {
    const rows = importRowsOf(plaintext([entry('ANN@Example.com'), entry('new@x.test'), { email: 'bad@x.test', imap: 5 }, 7]), [
      { id: 4, email: 'ann@example.com' },
    ]);
    expect(rows.map((r) => [r.email, r.conflictId, r.action, r.entry === null, r.problem])).toEqual([
      ['ANN@Example.com', 4, 'skip', false, null],
      ['new@x.test', null, 'create', false, null],
      ['bad@x.test', null, 'create', true, 'displayName is not a text'],
      ['', null, 'create', true, 'the entry is not an object'],
    ]);
  });

  it.each([
    ['another version', JSON.stringify({ version: 2, accounts: [] }), 'Unsupported backup version: 2'],
    ['no version', JSON.stringify({ accounts: [] }), 'Unsupported backup version: undefined'],
    ['no accounts list', JSON.stringify({ version: 1, accounts: { a: 1 } }), NO_ACCOUNTS_LIST_TEXT],
    ['not an object', '[1, 2]', NO_ACCOUNTS_LIST_TEXT],
  ])('refuses %s', (_name, text, message) => {
    expect(() => importRowsOf(text, [])).toThrow(message);
  });
});

describe('readBackup', () => {
  it.each([
    ['a wrong password: the core text', () => Promise.reject('decrypt failed — wrong password or corrupted backup'), 'decrypt failed — wrong password or corrupted backup'],
    ['not JSON: the parser text', () => 'not json', /JSON/],
    ['a plaintext without accounts', () => '{"version":1}', NO_ACCOUNTS_LIST_TEXT],
  ])('rejects %s', async (_name, unseal, text) => {
    installFakeHost((cmd) => (cmd === 'backup_read_file' ? 'blob' : cmd === 'backup_unseal' ? unseal() : null));
    const failure = await readBackup('/tmp/a.pelory', 'password', []).then(
      () => 'resolved',
      (e: unknown) => e,
    );
    expect(typeof failure).toBe('string');
    expect(failure).toMatch(text);
  });
});

function rowsFor(text: string, existing: { id: number; email: string }[], actions: ImportRow['action'][] = []) {
  const rows = importRowsOf(text, existing);
  actions.forEach((a, i) => (rows[i].action = a));
  return rows;
}

describe('importRows', () => {
  it('creates, skips, overwrites and adds as new, each row on its own', async () => {
    const annId = await insertAccount(passwordAccount());
    const existing = (await listAccounts()).map((a) => ({ id: a.id, email: a.email }));
    const rows = rowsFor(
      plaintext([
        entry('ann@example.com', { displayName: 'Ann again', addressColors: { 'Team@Example.com': '#00aa00' } }),
        entry('ann@example.com'),
        entry('ann@example.com'),
        entry('cat@x.test'),
        entry('dan@x.test'),
      ]),
      existing,
      ['overwrite', 'duplicate', 'duplicate', 'create', 'skip'],
    );

    const counts = await importRows(rows, existing);

    expect(counts).toEqual({ imported: 3, skipped: 1, failed: 1 });
    const after = await listAccounts();
    expect(after.map((a) => [a.email, a.display_name])).toEqual([
      ['ann@example.com', 'Ann again'],
      ['ann+2@example.com', 'Imported'],
      ['cat@x.test', 'Imported'],
    ]);
    expect(ctx.host.store.get(`imap.${annId}`)).toBe('pw-ann@example.com');
    expect(ctx.host.store.get(`imap.${after[2].id}`)).toBe('pw-cat@x.test');
    expect((await getAddressColors())[annId]).toEqual({ 'team@example.com': '#00AA00' });
    expect(importToastText(counts)).toBe('3 imported, 1 skipped, 1 failed');
  });

  it('counts a malformed entry as failed, writes nothing for it, and logs neither entry nor secret', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const rows = rowsFor(
      plaintext([
        entry('port@x.test', { imap: { host: 'h', port: '993', security: 'ssl', username: 'u', password: 'secret-port' } }),
        entry('sec@x.test', { imap: { host: 'h', port: 993, security: 'tls', username: 'u', password: 'secret-sec' } }),
        'just text',
        entry('ok@x.test'),
      ]),
      [],
    );
    const since = ctx.since();

    expect(await importRows(rows, [])).toEqual({ imported: 1, skipped: 0, failed: 3 });

    expect((await listAccounts()).map((a) => a.email)).toEqual(['ok@x.test']);
    expect(since().filter((s) => s.kind === 'execute' && /INSERT INTO accounts/.test(s.query))).toHaveLength(1);
    expect(errors.mock.calls.map((c) => c[0])).toEqual(['import row failed:', 'import row failed:', 'import row failed:']);
    const logged = JSON.stringify(errors.mock.calls);
    for (const secret of ['secret-port', 'secret-sec', 'port@x.test', 'just text']) expect(logged).not.toContain(secret);
  });

  it('gives the same +2 address to two rows of one e-mail: the second fails on the unique e-mail', async () => {
    await insertAccount(passwordAccount({ email: 'eve@x.test' }));
    const existing = (await listAccounts()).map((a) => ({ id: a.id, email: a.email }));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const rows = rowsFor(plaintext([entry('eve@x.test'), entry('eve@x.test'), entry('noat')]), existing, [
      'duplicate',
      'duplicate',
      'duplicate',
    ]);
    rows.push(...rowsFor(plaintext([entry('noat')]), existing, ['duplicate']));
    expect(await importRows(rows, existing)).toEqual({ imported: 2, skipped: 0, failed: 2 });
    expect((await listAccounts()).map((a) => a.email)).toEqual(['eve@x.test', 'eve+2@x.test', 'noat']);
  });

  it('round-trips a backup into an empty database', async () => {
    const id = await insertAccount(passwordAccount({ identities: [{ email: 'alias@example.com', displayName: 'Alias' }] }));
    const text = JSON.stringify(await buildAccountsExport([id]));
    ctx.m.raw.prepare('DELETE FROM accounts').run();
    ctx.host.store.clear();

    expect(await importRows(importRowsOf(text, []), [])).toEqual({ imported: 1, skipped: 0, failed: 0 });
    const [row] = await listAccounts();
    expect(row).toMatchObject({ email: 'ann@example.com', imap_username: 'ann', smtp_host: 'smtp.example.com' });
    expect([...ctx.host.store.entries()].sort()).toEqual([
      [`imap.${row.id}`, 'imap-pass-Qx7'],
      [`smtp.${row.id}`, 'smtp-pass-Zk9'],
    ]);
  });
});

describe('importToastText', () => {
  it.each([
    [{ imported: 0, skipped: 3, failed: 0 }, '3 skipped'],
    [{ imported: 0, skipped: 0, failed: 0 }, 'Done'],
    [{ imported: 2, skipped: 0, failed: 1 }, '2 imported, 1 failed'],
  ])('%o → %s', (counts, text) => {
    expect(importToastText(counts)).toBe(text);
  });
});
