// @vitest-environment happy-dom
import '../../kit/dom';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AccountRow } from '../../../src/db';
import { GuidedSetup } from '../../../src/features/setup/GuidedSetup';
import { installFakeHost, type FakeHost } from '../../host/fakeHost';
import { useTestDatabase } from '../../db/harness';

useTestDatabase();
let root: Root;
let container: HTMLElement;
let ipc: FakeHost;

beforeEach(() => {
  ipc = installFakeHost(() => null);
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

function typeInto(id: string, value: string) {
  const input = container.querySelector<HTMLInputElement>(`#${id}`)!;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function submit() {
  await act(async () => {
    container.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  });
}

const existing = [{ id: 1, email: 'Ann@Yahoo.com', color: null }] as unknown as AccountRow[];

function render(onSaved = vi.fn()) {
  act(() =>
    root.render(
      <GuidedSetup provider="yahoo" initialEmail="" initialName="" existing={existing} onSaved={onSaved} onBack={() => {}} onManual={() => {}} onRoute={() => {}} />,
    ),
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
    await submit();
    expect(container.querySelector('[role=alert]')?.textContent).toBe(text);
    expect(commands()).toEqual([]);
  });

  it('tests both servers with the app password stripped of blanks, then saves', async () => {
    const onSaved = render();
    typeInto('guided-email', 'bob@yahoo.com');
    typeInto('guided-password', 'abcd efgh\tijkl mnop');
    await submit();
    const tests = ipc.calls.filter((c) => c.cmd.endsWith('_test_connection'));
    expect(tests.map((c) => [c.cmd, (c.args.config as { password: string }).password])).toEqual([
      ['imap_test_connection', 'abcdefghijklmnop'],
      ['smtp_test_connection', 'abcdefghijklmnop'],
    ]);
    expect(onSaved).toHaveBeenCalledOnce();
  });
});
