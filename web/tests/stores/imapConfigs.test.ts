// The kept IMAP settings of each account, on a real SQLite file with the in-memory credential store.
import { beforeEach, describe, expect, it } from 'vitest';
import { insertAccount, updateAccount } from '../../src/db/accounts';
import { accountsStore } from '../../src/stores/accountsStore';
import { forgetImapConfig, imapConfigFor } from '../../src/stores/imapConfigs';
import { passwordAccount, useTestDatabase } from '../db/harness';

const ctx = useTestDatabase();
let id: number;
const passwordReads = () => ctx.host.calls.filter((c) => c === `load imap.${id}`).length;

beforeEach(async () => {
  forgetImapConfig();
  id = await insertAccount(passwordAccount());
});

describe('imapConfigFor', () => {
  it('reads the row and the password once, then answers the kept settings', async () => {
    const first = await imapConfigFor(id);
    expect(first).toEqual({ host: 'imap.example.com', port: 993, username: 'ann', password: 'imap-pass-Qx7', security: 'ssl' });
    expect(await imapConfigFor(id)).toEqual(first);
    expect(passwordReads()).toBe(1);
  });

  it('reads again after any change to the accounts, and after a failed server call', async () => {
    await imapConfigFor(id);
    await updateAccount(id, passwordAccount({ imap: { ...passwordAccount().imap, host: 'imap2.example.com', password: 'new-pass' } }));
    accountsStore.setState({ accounts: [...accountsStore.getState().accounts] });
    expect(await imapConfigFor(id)).toMatchObject({ host: 'imap2.example.com', password: 'new-pass' });
    expect(passwordReads()).toBe(2);

    forgetImapConfig(id);
    await imapConfigFor(id);
    expect(passwordReads()).toBe(3);
  });

  it('reads again after a write of the row or the password that changed no listed account, the sync\'s own too', async () => {
    await imapConfigFor(id);
    await updateAccount(id, passwordAccount({ imap: { ...passwordAccount().imap, password: 'synced-pass' } }), { fromSync: true });
    expect(await imapConfigFor(id)).toMatchObject({ password: 'synced-pass' });
    await updateAccount(id, passwordAccount({ imap: { ...passwordAccount().imap, host: 'imap3.example.com', password: 'p3' } }));
    expect(await imapConfigFor(id)).toMatchObject({ host: 'imap3.example.com', password: 'p3' });
    expect(passwordReads()).toBe(3);
  });

  it('keeps no settings read without a password, nor a failed read', async () => {
    ctx.host.store.delete(`imap.${id}`);
    expect((await imapConfigFor(id)).password).toBe('');
    ctx.host.store.set(`imap.${id}`, 'back-again');
    expect((await imapConfigFor(id)).password).toBe('back-again');

    await expect(imapConfigFor(id + 1)).rejects.toThrow(`account ${id + 1} not found`);
    expect(await insertAccount(passwordAccount({ email: 'bo@example.com' }))).toBe(id + 1);
    expect((await imapConfigFor(id + 1)).password).toBe('imap-pass-Qx7');
  });
});
