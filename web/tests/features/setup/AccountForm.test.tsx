// @vitest-environment happy-dom
import '../../kit/dom';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getAccount, insertAccount, listAccounts, listIdentities, saveIdentitySignature } from '../../../src/db';
import { AccountForm } from '../../../src/features/setup/AccountForm';
import { installFakeHost } from '../../host/fakeHost';
import { passwordAccount, useTestDatabase } from '../../db/harness';

useTestDatabase();
let root: Root;
let container: HTMLElement;

beforeEach(() => {
  installFakeHost(() => null);
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

function setValue(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const byLabel = (label: string) => [...container.querySelectorAll<HTMLInputElement>(`input[aria-label="${label}"]`)];
const click = (text: string) =>
  act(() => [...container.querySelectorAll('button')].find((b) => b.textContent === text)!.click());
async function submit() {
  await act(async () => {
    container.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  });
}
const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

describe('the account form', () => {
  it('a send-as repeating the account address fails the save before anything is written', async () => {
    const onSaved = vi.fn();
    act(() => root.render(<AccountForm editing={null} prefill={{ email: 'ann@x.test', displayName: 'Ann', imap: { host: 'imap.x.test', port: 993, security: 'ssl', username: '' }, smtp: { host: 'smtp.x.test', port: 465, security: 'ssl', username: '' }, password: 'pw' }} existing={[]} onSaved={onSaved} onCancel={() => {}} />));
    click('Add address');
    setValue(byLabel('Send-as address')[0], 'ANN@x.test');
    await submit();
    expect(container.querySelector('[role=alert]')?.textContent).toBe('ANN@x.test is already an address of this account.');
    expect(await listAccounts()).toEqual([]);
    expect(onSaved).not.toHaveBeenCalled();
  });

  it('renaming a send-as address keeps its own signature', async () => {
    const id = await insertAccount(passwordAccount({ identities: [{ email: 'sales@example.com', displayName: 'Sales' }] }));
    await saveIdentitySignature(id, 'sales@example.com', '<p>Sales team</p>');
    const row = (await getAccount(id))!;
    const onSaved = vi.fn();
    act(() => root.render(<AccountForm editing={row} prefill={null} existing={[row]} onSaved={onSaved} onCancel={() => {}} />));
    await flush();
    await flush();
    expect(byLabel('Send-as address').map((i) => i.value)).toEqual(['sales@example.com']);
    setValue(byLabel('Name for this address')[0], 'Sales desk');
    await submit();
    expect(onSaved).toHaveBeenCalledOnce();
    expect(await listIdentities(id)).toMatchObject([
      { email: 'sales@example.com', display_name: 'Sales desk', signature_html: '<p>Sales team</p>' },
    ]);
  });
});
