// @vitest-environment happy-dom
// The two backup dialogs on a real SQLite file and a scripted back end, while their sealing or opening runs.
import '../../kit/dom';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { insertAccount } from '../../../src/db/accounts';
import { ExportAccountsDialog } from '../../../src/features/backup/ExportAccountsDialog';
import { ImportAccountsDialog } from '../../../src/features/backup/ImportAccountsDialog';
import { passwordAccount, settle, useTestDatabase } from '../../db/harness';
import { installFakeHost, type FakeHost } from '../../host/fakeHost';

useTestDatabase();
let fake: FakeHost;
let release: () => void;
const held = () =>
  new Promise<string>((resolve) => {
    release = () => resolve('{"sealed":true}');
  });

beforeEach(() => {
  fake = installFakeHost((cmd) => {
    if (cmd === 'backup_seal' || cmd === 'backup_read_file') return held();
    if (cmd === 'host:dialog|save') return '/tmp/out.pelory';
    if (cmd === 'host:dialog|open') return '/tmp/in.pelory';
    return null;
  }, { keepWindow: true });
});
afterEach(cleanup);

const count = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).length;
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

// Every way a user closes a dialog, and Enter in its password field.
const closeTries: [string, () => void][] = [
  ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
  ['a press on the backdrop', () => fireEvent.mouseDown(document.querySelector('.dialog-layer')!)],
  ['the Close button', () => fireEvent.click(screen.getByRole('button', { name: 'Close' }))],
  ['Cancel', () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))],
];

describe('ExportAccountsDialog while it encrypts', () => {
  it.each(closeTries)('%s leaves it open, Enter starts no second seal, and the file is written once', async (_how, tryClose) => {
    const id = await insertAccount(passwordAccount());
    const onClose = vi.fn();
    render(<ExportAccountsDialog accounts={[{ id, email: 'ann@x.test' }]} onClose={onClose} />);
    type('Backup password', 'longenough');
    type('Confirm password', 'longenough');
    await act(async () => fireEvent.submit(screen.getByLabelText('Backup password').closest('form')!));
    await act(settle);
    expect(screen.getByRole('button', { name: 'Encrypting…' })).toBeTruthy();

    act(tryClose);
    await act(async () => fireEvent.submit(screen.getByLabelText('Backup password').closest('form')!));
    await act(settle);
    expect(onClose).not.toHaveBeenCalled();
    expect(count('backup_seal')).toBe(1);

    await act(async () => release());
    await act(settle);
    expect(count('host:dialog|save')).toBe(1);
    expect(count('backup_write_file')).toBe(1);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('ImportAccountsDialog while it decrypts', () => {
  it.each(closeTries)('%s leaves it open and Enter opens the file once', async (_how, tryClose) => {
    const onClose = vi.fn();
    render(<ImportAccountsDialog existing={[]} onClose={onClose} onImported={() => {}} />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Browse…' })));
    type('Backup password', 'secret');
    await act(async () => fireEvent.submit(screen.getByLabelText('Backup password').closest('form')!));
    expect(screen.getByRole('button', { name: 'Decrypting…' })).toBeTruthy();

    act(tryClose);
    await act(async () => fireEvent.submit(screen.getByLabelText('Backup password').closest('form')!));
    expect(onClose).not.toHaveBeenCalled();
    expect(count('backup_read_file')).toBe(1);
    await act(async () => release());
    await act(settle);
    // Once it is done, the dialog closes as before.
    act(tryClose);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
