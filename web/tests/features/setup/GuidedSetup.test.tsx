// @vitest-environment happy-dom
import '../../kit/dom';
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { AccountRow } from '../../../src/db';
import { GuidedSetup } from '../../../src/features/setup/GuidedSetup';
import { resetProviderDescriptionsForTests } from '../../../src/stores/accountSetupActions';
import { installFakeHost, type FakeHost } from '../../host/fakeHost';
import { useTestDatabase } from '../../db/harness';
import { setValue, submit, useMountedForm } from './formDom';

useTestDatabase();
const form = useMountedForm();
let ipc: FakeHost;

beforeEach(() => {
  ipc = installFakeHost(() => null);
});

const typeInto = (id: string, value: string) => setValue(form.container.querySelector<HTMLInputElement>(`#${id}`)!, value);

const existing = [{ id: 1, email: 'Ann@Yahoo.com', color: null }] as unknown as AccountRow[];

function render(onSaved = vi.fn()) {
  form.render(
      <GuidedSetup provider="yahoo" initialEmail="" initialName="" existing={existing} onSaved={onSaved} onBack={() => {}} onManual={() => {}} onRoute={() => {}} />,
  );
  return onSaved;
}

const commands = () => ipc.calls.map((c) => c.cmd).filter((c) => c !== 'oauth_providers');

describe('the guided set-up', () => {
  it.each([
    ['no domain', 'ann', 'x', 'Enter your Yahoo email address.'],
    ['an account already there, in another case', ' ann@yahoo.com ', 'x', 'ann@yahoo.com is already in Pelory.'],
    ['no app password', 'bob@yahoo.com', '   ', 'Paste the app password.'],
  ])('%s fails before any command', async (_name, email, password, text) => {
    render();
    typeInto('guided-email', email);
    typeInto('guided-password', password);
    await submit(form.container);
    expect(form.container.querySelector('[role=alert]')?.textContent).toBe(text);
    expect(commands()).toEqual([]);
  });

  it('tests both servers with the app password stripped of blanks, then saves', async () => {
    const onSaved = render();
    typeInto('guided-email', 'bob@yahoo.com');
    typeInto('guided-password', 'abcd efgh\tijkl mnop');
    await submit(form.container);
    const tests = ipc.calls.filter((c) => c.cmd.endsWith('_test_connection'));
    expect(tests.map((c) => [c.cmd, (c.args.config as { password: string }).password])).toEqual([
      ['imap_test_connection', 'abcdefghijklmnop'],
      ['smtp_test_connection', 'abcdefghijklmnop'],
    ]);
    expect(onSaved).toHaveBeenCalledOnce();
  });

  it("Google's set-up shows no steps until the provider descriptions have answered", async () => {
    resetProviderDescriptionsForTests();
    let answer!: (d: unknown) => void;
    ipc = installFakeHost((cmd) => (cmd === 'oauth_providers' ? new Promise((resolve) => (answer = resolve)) : null));
    const onRoute = vi.fn();
    form.render(
      <GuidedSetup provider="google" initialEmail="" initialName="" existing={[]} onSaved={() => {}} onBack={() => {}} onManual={() => {}} onRoute={onRoute} />,
    );
    expect(form.container.textContent).not.toContain('Paste it below.');
    expect(form.container.querySelector('#guided-password')).toBeNull();

    await act(async () => answer({ google: { domains: [] } }));
    expect(form.container.textContent).toContain('Pelory opens Google in your browser to sign in, so no app password is needed.');
    expect(form.container.querySelector('#guided-password')).toBeNull();
    expect(onRoute.mock.calls.map(([route]) => route).filter((r) => r !== null)).toEqual(['browser']);
  });
});
