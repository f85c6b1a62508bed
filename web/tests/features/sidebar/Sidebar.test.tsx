// @vitest-environment happy-dom
import '../../kit/dom';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { emptyAddressViews, type Account } from '../../../src/domain/addressViews';
import type { Folder } from '../../../src/domain/folderModel';
import { insertAccount } from '../../../src/db/accounts';
import { Sidebar } from '../../../src/features/sidebar';
import { accountsStore, resetAccountsStoreForTests, type AccountsFields } from '../../../src/stores/accountsStore';
import { prefsStore } from '../../../src/stores/prefsStore';
import { toastStore } from '../../../src/stores/toastStore';
import { installFakeHost, type FakeHost } from '../../host/fakeHost';
import { passwordAccount, useTestDatabase } from '../../db/harness';
import { account } from '../../domain/accountFixture';

const ctx = useTestDatabase();


let nextId = 100;
function folder(accountId: number, path: string, over: Partial<Folder> = {}): Folder {
  return { id: nextId++, accountId, name: path.split('/').pop()!, path, delimiter: '/', unreadCount: 0, ...over };
}

let root: Root;
let container: HTMLElement;
let ipc: FakeHost;
let answers: Record<string, (args: Record<string, unknown>) => unknown>;

beforeEach(() => {
  resetAccountsStoreForTests();
  prefsStore.setState({ starredView: false, sidebarCollapsed: false });
  toastStore.setState({ toasts: [] });
  answers = { log_frontend: () => null, imap_list_folders: () => [] };
  ipc = installFakeHost(
    (cmd, args) => {
      const answer = answers[cmd];
      if (!answer) throw `no fake for ${cmd}`;
      return answer(args);
    },
    { keepWindow: true },
  );
  container = document.createElement('div');
  document.body.replaceChildren(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
});

async function draw(fields: Partial<AccountsFields>) {
  accountsStore.setState(fields);
  await act(async () => root.render(<Sidebar />));
}

const texts = (selector: string) => [...container.querySelectorAll(selector)].map((e) => e.textContent);
const button = (label: string) =>
  [...container.querySelectorAll('button')].find((b) => b.textContent === label || b.getAttribute('aria-label') === label)!;
const toasts = () => toastStore.getState().toasts.map((t) => t.message);
const settle = () => act(async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
});

function key(target: Element, key: string, init: KeyboardEventInit = {}) {
  act(() => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }));
  });
}

describe('address mode', () => {
  const own = account(1, 'me@shop.biz', { identities: [{ email: 'sales@shop.biz', displayName: null, signatureHtml: null }] });
  const inbox = folder(1, 'INBOX', { name: 'Inbox', specialUse: 'inbox', unreadCount: 9 });
  const sent = folder(1, 'Sent', { specialUse: 'sent' });
  const drafts = folder(1, 'Drafts', { specialUse: 'drafts' });
  const salesFolder = folder(1, 'Sales', { unreadCount: 2 });
  const fields = {
    accounts: [own],
    folders: [inbox, sent, drafts, salesFolder],
    activeAccountId: 1,
    activeFolderId: inbox.id,
    addressViews: { ...emptyAddressViews(), split: [1] },
    addressUnread: { 1: { byAddress: { 'sales@shop.biz': 1200 }, rest: 3 } },
  };

  it('with an address entry open shows only its inbox and Sent, and its count', async () => {
    await draw({ ...fields, activeAddress: 'sales@shop.biz' });
    expect(texts('[aria-label=Mailboxes] .sidebar-row-label')).toEqual(['Inbox', 'Sent']);
    expect(container.querySelector('[data-folder-path=INBOX] .unread-badge')!.textContent).toBe('999+');
    expect(container.querySelector('[data-folder-path=INBOX] .unread-badge')!.getAttribute('aria-label')).toBe('1200 unread');
    expect(button('New folder')).toBeUndefined();
  });

  it('on the own entry shows the rest, hides the folder named like an address and counts it', async () => {
    await draw({ ...fields, activeAddress: null });
    expect(texts('[aria-label=Mailboxes] .sidebar-row-label')).toEqual(['Inbox', 'Starred', 'Sent', 'Drafts']);
    expect(container.querySelector('[data-folder-path=INBOX] .unread-badge')!.textContent).toBe('3');
    expect(container.querySelector('[data-folder-path=Sales]')).toBeNull();
    act(() => button('Hidden (1)').click());
    expect(container.querySelector('[data-folder-path=Sales]')!.className).toContain('is-dimmed');
    expect([...container.querySelectorAll('.sidebar-entry')].map((e) => e.getAttribute('data-slot'))).toEqual([
      '1',
      '1:sales@shop.biz',
    ]);
    // an address without a name of its own is written once
    expect(texts('.sidebar-entry .sidebar-entry-name')).toEqual(['me', 'sales@shop.biz']);
    expect(texts('.sidebar-entry .sidebar-entry-email')).toEqual(['me@shop.biz']);
  });
});

describe('folder names', () => {
  async function withAccount() {
    const id = await insertAccount(passwordAccount());
    const inbox = folder(id, 'INBOX', { name: 'Inbox', specialUse: 'inbox' });
    const q1 = folder(id, 'Work/2024.Q1', { name: '2024.Q1' });
    await draw({ accounts: [account(id, 'ann@example.com')], folders: [inbox, q1], activeAccountId: id, activeFolderId: inbox.id });
    return { id, q1 };
  }

  it('creates once: Enter wins over the blur that follows', async () => {
    await withAccount();
    answers.imap_create_folder = () => null;
    act(() => button('New folder').click());
    const field = container.querySelector<HTMLInputElement>('input[placeholder="Folder name"]')!;
    expect(document.activeElement).toBe(field);
    field.value = '  Receipts ';
    key(field, 'Enter');
    act(() => field.dispatchEvent(new FocusEvent('blur')));
    await settle();
    expect(ipc.calls.filter((c) => c.cmd === 'imap_create_folder').map((c) => c.args.name)).toEqual(['Receipts']);
    expect(toasts()).toEqual(['Folder Receipts created']);
  });

  it('renames at the folder delimiter and reports a failure with the server text', async () => {
    const { q1 } = await withAccount();
    answers.imap_rename_folder = () => {
      throw 'imap: rename Work/2024.Q1 -> Work/Old: NO exists';
    };
    act(() => {
      container.querySelector(`[data-folder-path="${q1.path}"]`)!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 20, clientY: 20 }));
    });
    act(() => [...document.querySelectorAll<HTMLElement>('[role=menuitem]')].find((m) => m.textContent?.includes('Rename'))!.click());
    const field = document.activeElement as HTMLInputElement;
    expect(field.value).toBe('2024.Q1');
    field.value = 'Old';
    key(field, 'Enter');
    await settle();
    expect(ipc.calls.find((c) => c.cmd === 'imap_rename_folder')!.args).toMatchObject({ from: 'Work/2024.Q1', to: 'Work/Old' });
    expect(toasts()).toEqual(['Rename failed: imap: rename Work/2024.Q1 -> Work/Old: NO exists']);
  });

  it('warns about a system folder and keeps the dialog open after a failed delete', async () => {
    const id = await insertAccount(passwordAccount());
    const inbox = folder(id, 'INBOX', { name: 'Inbox', specialUse: 'inbox' });
    const sent = folder(id, 'Sent', { specialUse: 'sent' });
    await draw({ accounts: [account(id, 'ann@example.com')], folders: [inbox, sent], activeAccountId: id, activeFolderId: inbox.id });
    let fail!: (e: string) => void;
    answers.imap_delete_folder = () => new Promise((_, reject) => (fail = reject));
    act(() => {
      container.querySelector('[data-folder-path=Sent]')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true }));
    });
    act(() => [...document.querySelectorAll<HTMLElement>('[role=menuitem]')].find((m) => m.textContent?.includes('Delete'))!.click());
    const dialog = document.querySelector('[role=alertdialog]')!;
    expect(dialog.textContent).toContain('Delete Sent?');
    expect(dialog.textContent).toContain(
      '"Sent" is a system folder. Deleting it may cause problems with sent/received mail. All messages inside will also be removed.',
    );
    const confirm = [...dialog.querySelectorAll('button')].find((b) => b.textContent === 'Delete')!;
    act(() => confirm.click());
    await settle();
    expect(confirm.textContent).toBe('Deleting…');
    act(() => confirm.click()); // ignored while running
    fail('imap: delete Sent: NO in use');
    await settle();
    expect(ipc.calls.filter((c) => c.cmd === 'imap_delete_folder')).toHaveLength(1);
    expect(toasts()).toEqual(['Delete failed: imap: delete Sent: NO in use']);
    expect(document.querySelector('[role=alertdialog]')).not.toBeNull();
  });
});

describe('entry keys', () => {
  async function twoAccounts() {
    const a = await insertAccount(passwordAccount({ email: 'a@example.com' }));
    const b = await insertAccount(passwordAccount({ email: 'b@example.com' }));
    await accountsStore.getState().loadAccounts();
    await act(async () => root.render(<Sidebar />));
    return { a, b };
  }
  const slots = () => [...container.querySelectorAll('.sidebar-entry')].map((e) => e.getAttribute('data-slot'));

  it('the menu key opens the colour menu once, below the row', async () => {
    const { a } = await twoAccounts();
    const row = container.querySelector<HTMLElement>(`[data-slot="${a}"]`)!;
    row.focus();
    key(row, 'ContextMenu');
    act(() => {
      row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 300, clientY: 300 }));
    });
    expect(document.querySelectorAll('.colour-menu')).toHaveLength(1);
    const box = row.getBoundingClientRect();
    const menu = document.querySelector<HTMLElement>('.colour-menu')!;
    expect([menu.style.left, menu.style.top]).not.toContain('300px');
    expect(parseFloat(menu.style.left)).toBeCloseTo(box.left + 8, 0);
  });

  it("the menu key on a second entry while its colour menu is open focuses the new menu, named for that entry", async () => {
    const { a, b } = await twoAccounts();
    const row = (id: number) => container.querySelector<HTMLElement>(`[data-slot="${id}"]`)!;
    row(a).focus();
    key(row(a), 'ContextMenu');
    expect(document.querySelector('.colour-menu')?.contains(document.activeElement)).toBe(true);
    row(b).focus();
    key(row(b), 'ContextMenu');
    const menu = document.querySelector('.colour-menu')!;
    expect(menu.getAttribute('aria-label')).toContain('b@example.com');
    expect(menu.contains(document.activeElement)).toBe(true);
  });

  it('Alt+ArrowDown moves the entry one place and keeps the focus on it', async () => {
    const { a, b } = await twoAccounts();
    const row = container.querySelector<HTMLElement>(`[data-slot="${a}"]`)!;
    row.focus();
    key(row, 'ArrowDown', { altKey: true });
    await settle();
    expect(slots()).toEqual([String(b), String(a)]);
    expect((document.activeElement as HTMLElement).getAttribute('data-slot')).toBe(String(a));
    expect(ctx.m.raw.prepare('SELECT id FROM accounts ORDER BY sort_order').all()).toEqual([{ id: b }, { id: a }]);
  });
});

describe('the folder menu from the keyboard', () => {
  it.each([
    ['the Menu key', { key: 'ContextMenu' }],
    ['Shift+F10', { key: 'F10', shiftKey: true }],
  ])('%s puts the focus on its first item, the arrows move it and Escape gives it back', async (_name, press) => {
    const id = await insertAccount(passwordAccount());
    const inbox = folder(id, 'INBOX', { name: 'Inbox', specialUse: 'inbox' });
    const work = folder(id, 'Work');
    await draw({ accounts: [account(id, 'ann@example.com')], folders: [inbox, work], activeAccountId: id, activeFolderId: inbox.id });
    const row = container.querySelector<HTMLElement>('[data-folder-path="Work"]')!;
    row.focus();
    key(row, press.key, press);
    const focused = () => (document.activeElement as HTMLElement | null)?.textContent;
    expect(document.querySelectorAll('.folder-menu')).toHaveLength(1);
    expect(focused()).toBe('Hide');
    key(document.activeElement!, 'ArrowDown');
    expect(focused()).toBe('Rename…');
    key(document.activeElement!, 'ArrowUp');
    key(document.activeElement!, 'ArrowUp');
    expect(focused()).toBe('Delete…');
    key(document.activeElement!, 'Escape');
    expect(document.querySelector('.folder-menu')).toBeNull();
    expect(document.activeElement).toBe(row);
  });
});

describe('a second folder menu opened from the keyboard while one is open', () => {
  it.each([
    ['by the mouse', 'mouse'],
    ['from the keyboard, the focus gone back to the rows', 'keys'],
  ])('the first opened %s: the focus goes into the new one, and Escape gives it to its own row', async (_name, first) => {
    const id = await insertAccount(passwordAccount());
    const inbox = folder(id, 'INBOX', { name: 'Inbox', specialUse: 'inbox' });
    await draw({
      accounts: [account(id, 'ann@example.com')],
      folders: [inbox, folder(id, 'Work'), folder(id, 'Other')],
      activeAccountId: id,
      activeFolderId: inbox.id,
    });
    const row = (path: string) => container.querySelector<HTMLElement>(`[data-folder-path="${path}"]`)!;
    const menu = () => document.querySelector('.folder-menu');
    if (first === 'mouse') {
      act(() => {
        row('Work').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
      });
    } else {
      row('Work').focus();
      key(row('Work'), 'F10', { shiftKey: true });
      expect(menu()?.contains(document.activeElement)).toBe(true);
    }
    expect(menu()?.getAttribute('aria-label')).toBe('Work');

    row('Other').focus();
    key(row('Other'), 'F10', { shiftKey: true });
    expect(menu()?.getAttribute('aria-label')).toBe('Other');
    expect((document.activeElement as HTMLElement).textContent).toBe('Hide');
    key(document.activeElement!, 'Escape');
    expect(menu()).toBeNull();
    expect(document.activeElement).toBe(row('Other'));
  });
});

describe('no accounts', () => {
  it.each([
    [false, ['No mail accounts', 'Add a mailbox to start using Pelory.']],
    [true, []],
  ])('collapsed %s', async (collapsed, shown) => {
    prefsStore.setState({ sidebarCollapsed: collapsed });
    await draw({});
    expect(texts('.sidebar-nav p')).toEqual(shown);
    expect(button('Compose').disabled).toBe(true);
  });
});
