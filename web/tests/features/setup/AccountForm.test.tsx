// @vitest-environment happy-dom
import '../../kit/dom';
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { getAccount, getSetting, insertAccount, listAccounts, listIdentities, saveIdentitySignature } from '../../../src/db';
import { accountsStore, resetAccountsStoreForTests } from '../../../src/stores/accountsStore';
import { AccountForm } from '../../../src/features/setup/AccountForm';
import { resetProviderDescriptionsForTests } from '../../../src/stores/accountSetupActions';
import { installFakeHost } from '../../host/fakeHost';
import { passwordAccount, settle, useTestDatabase } from '../../db/harness';
import { setValue, submit, useMountedForm } from './formDom';

const ctx = useTestDatabase();
const form = useMountedForm();

beforeEach(() => {
  installFakeHost(() => null);
});

const byLabel = (label: string) => [...form.container.querySelectorAll<HTMLInputElement>(`input[aria-label="${label}"]`)];
const click = (text: string) =>
  act(() => [...form.container.querySelectorAll('button')].find((b) => b.textContent === text)!.click());
const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

describe('the account form', () => {
  it('a send-as repeating the account address fails the save before anything is written', async () => {
    const onSaved = vi.fn();
    form.render(<AccountForm editing={null} prefill={{ email: 'ann@x.test', displayName: 'Ann', imap: { host: 'imap.x.test', port: 993, security: 'ssl', username: '' }, smtp: { host: 'smtp.x.test', port: 465, security: 'ssl', username: '' }, password: 'pw' }} existing={[]} onSaved={onSaved} onCancel={() => {}} />);
    click('Add address');
    setValue(byLabel('Send-as address')[0], 'ANN@x.test');
    await submit(form.container);
    expect(form.container.querySelector('[role=alert]')?.textContent).toBe('ANN@x.test is already an address of this account.');
    expect(await listAccounts()).toEqual([]);
    expect(onSaved).not.toHaveBeenCalled();
  });

  it('renaming a send-as address keeps its own signature', async () => {
    const id = await insertAccount(passwordAccount({ identities: [{ email: 'sales@example.com', displayName: 'Sales' }] }));
    await saveIdentitySignature(id, 'sales@example.com', '<p>Sales team</p>');
    const row = (await getAccount(id))!;
    const onSaved = vi.fn();
    form.render(<AccountForm editing={row} prefill={null} existing={[row]} onSaved={onSaved} onCancel={() => {}} />);
    await flush();
    await flush();
    expect(byLabel('Send-as address').map((i) => i.value)).toEqual(['sales@example.com']);
    setValue(byLabel('Name for this address')[0], 'Sales desk');
    await submit(form.container);
    expect(onSaved).toHaveBeenCalledOnce();
    expect(await listIdentities(id)).toMatchObject([
      { email: 'sales@example.com', display_name: 'Sales desk', signature_html: '<p>Sales team</p>' },
    ]);
  });

  it('the sidebar checkboxes act at once, before any save', async () => {
    resetAccountsStoreForTests();
    // The account's server has no folders; the form never asks it anything itself.
    installFakeHost((cmd) => (cmd === 'imap_list_folders' ? [] : null));
    const id = await insertAccount(passwordAccount({ identities: [{ email: 'sales@example.com', displayName: 'Sales' }] }));
    await accountsStore.getState().loadAccounts();
    const row = (await getAccount(id))!;
    const onSaved = vi.fn();
    form.render(<AccountForm editing={row} prefill={null} existing={[row]} onSaved={onSaved} onCancel={() => {}} />);
    await flush();
    const box = (text: string) =>
      [...form.container.querySelectorAll('label')].find((l) => l.textContent?.startsWith(text))!.querySelector('input')!;
    const stored = async () => JSON.parse((await getSetting('address_views')) ?? '{}');

    expect(box('Show each address as its own account').checked).toBe(false);
    expect(form.container.textContent).not.toContain('sales@example.com');
    act(() => box('Show each address as its own account').click());
    await settle();
    expect((await stored()).split).toEqual([id]);
    expect(box('sales@example.com').checked).toBe(true);

    act(() => box('sales@example.com').click());
    await settle();
    expect((await stored()).hidden).toEqual({ [id]: ['sales@example.com'] });
    expect(box('sales@example.com').checked).toBe(false);

    act(() => box('Show each address as its own account').click());
    await settle();
    expect(await stored()).toMatchObject({ grouped: [id], split: [] });
    expect(onSaved).not.toHaveBeenCalled();
  });
});

describe('a browser sign-in started from the edit form', () => {
  const oauthRow = { oauth: { provider: 'google' as const, handle: 'h0' } };
  it.each([
    ['a password account moving to Google sign-in', {}, 'Sign in with Google'],
    ['a Google account signing in again', oauthRow, 'Sign in again'],
  ])('%s holds the address, Update account and Cancel until it ends', async (_what, over, action) => {
    resetProviderDescriptionsForTests();
    let answerSignIn!: (value: unknown) => void;
    const ipc = installFakeHost((cmd) => {
      if (cmd === 'oauth_providers') return { google: { domains: [] } };
      if (cmd === 'oauth_sign_in') return new Promise((_, reject) => (answerSignIn = reject));
      return null;
    });
    const id = await insertAccount(passwordAccount({ email: 'ann@gmail.com', imap: { ...passwordAccount().imap, host: 'imap.gmail.com' }, ...over }));
    const row = (await getAccount(id))!;
    const onSaved = vi.fn();
    form.render(<AccountForm editing={row} prefill={null} existing={[row]} onSaved={onSaved} onCancel={() => {}} />);
    await flush();
    const held = () => {
      const actions = form.container.querySelector('.setup-actions')!;
      return [
        form.container.querySelector<HTMLInputElement>('#setup-email')!.disabled,
        actions.querySelector<HTMLButtonElement>('[type=submit]')!.disabled,
        [...actions.querySelectorAll('button')].find((b) => b.textContent === 'Cancel')!.disabled,
      ];
    };
    const emailHeld = !!row.oauth;
    expect(held()).toEqual([emailHeld, false, false]);

    click(action);
    await flush();
    expect(form.container.textContent).toContain('Waiting for your browser…');
    expect(held()).toEqual([true, true, true]);
    // Enter in a field submits the form; while the browser is open that saves nothing.
    const before = ctx.log.length;
    await submit(form.container);
    expect(onSaved).not.toHaveBeenCalled();
    expect(ctx.log.slice(before).filter((s) => /^\s*UPDATE accounts/i.test(s.query))).toEqual([]);

    await act(async () => answerSignIn('cancelled'));
    expect(held()).toEqual([emailHeld, false, false]);
    expect(ipc.calls.filter((c) => c.cmd === 'oauth_keep')).toEqual([]);
  });

  it('the switch to Google sign-in saves the name and colour as they are when the browser answers', async () => {
    resetProviderDescriptionsForTests();
    let answerSignIn!: (value: unknown) => void;
    installFakeHost((cmd) => {
      if (cmd === 'oauth_providers') return { google: { domains: [] } };
      if (cmd === 'oauth_sign_in') return new Promise((resolve) => (answerSignIn = resolve));
      return null;
    });
    const id = await insertAccount(passwordAccount({ email: 'ann@gmail.com', displayName: 'Ann', imap: { ...passwordAccount().imap, host: 'imap.gmail.com' } }));
    const row = (await getAccount(id))!;
    const onSaved = vi.fn();
    form.render(<AccountForm editing={row} prefill={null} existing={[row]} onSaved={onSaved} onCancel={() => {}} />);
    await flush();
    click('Sign in with Google');
    await flush();
    // Typed while the browser is open.
    act(() => setValue(form.container.querySelector<HTMLInputElement>('#setup-name')!, 'Ann Work'));
    const swatch = form.container.querySelectorAll<HTMLButtonElement>('.setup-swatch')[2];
    act(() => swatch.click());
    await act(async () => answerSignIn({ handle: 'h1', email: 'ann@gmail.com' }));
    await act(() => settle());
    expect(onSaved).toHaveBeenCalledTimes(1);
    const saved = (await getAccount(id))!;
    expect([saved.oauth, saved.display_name, saved.color?.toLowerCase()]).toEqual(['google', 'Ann Work', swatch.title.toLowerCase()]);
  });
});
