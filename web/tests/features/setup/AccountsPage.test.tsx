// @vitest-environment happy-dom
// The Accounts page over a real SQLite file: removing an account, and the list while cloud sync reloads it.
import '../../kit/dom';
import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { insertAccount, listAccounts } from '../../../src/db';
import { AccountsPage } from '../../../src/features/setup/AccountsPage';
import { resetAccountsStoreForTests } from '../../../src/stores/accountsStore';
import { cloudStore } from '../../../src/stores/cloudStore';
import { installFakeHost } from '../../host/fakeHost';
import { passwordAccount, settle, useTestDatabase } from '../../db/harness';

const ctx = useTestDatabase();
const original = cloudStore.getState();

beforeEach(() => {
  resetAccountsStoreForTests();
  installFakeHost((cmd) => (cmd === 'imap_list_folders' ? [] : null), { keepWindow: true });
});
afterEach(() => {
  cleanup();
  cloudStore.setState(original, true);
});

async function openPage() {
  render(<AccountsPage />);
  await act(settle);
}

const rowNames = () =>
  within(screen.getByRole('list', { name: 'Mail accounts' }))
    .getAllByRole('listitem')
    .map((li) => li.querySelector('.setup-row-name')?.textContent);

describe('the Accounts page', () => {
  it('removal is still offered when the local mail cannot be counted, and No is the default', async () => {
    await insertAccount(passwordAccount({ email: 'ann@example.com' }));
    ctx.m.raw.exec('ALTER TABLE drafts RENAME TO drafts_elsewhere');
    await openPage();
    await userEvent.click(screen.getByRole('button', { name: 'Remove account' }));
    await act(settle);

    const dialog = screen.getByRole('alertdialog');
    expect(dialog.querySelector('.dialog-message')?.textContent).toBe(
      'Delete this account from Pelory? Remote mailbox is untouched. Its drafts and Outbox messages, kept only on this computer, could not be counted; any it has are deleted too.',
    );
    expect(document.activeElement).toBe(within(dialog).getByRole('button', { name: 'No' }));
    expect(screen.queryByRole('alert')).toBeNull();

    await userEvent.click(within(dialog).getByRole('button', { name: 'Yes' }));
    await act(settle);
    expect(await listAccounts()).toEqual([]);
    expect(screen.getByText('No mail accounts yet')).toBeTruthy();
  });

  it('a sync that changed accounts keeps the list shown while it is read again', async () => {
    await insertAccount(passwordAccount({ email: 'ann@example.com', displayName: 'Ann' }));
    await openPage();
    expect(rowNames()).toEqual(['Ann']);

    await insertAccount(passwordAccount({ email: 'bo@example.com', displayName: 'Bo' }));
    act(() => cloudStore.setState({ appliedChanges: cloudStore.getState().appliedChanges + 1 }));
    expect(screen.queryByText('Loading…')).toBeNull();
    expect(rowNames()).toEqual(['Ann']);
    await act(settle);
    expect(rowNames()).toEqual(['Ann', 'Bo']);
  });
});
