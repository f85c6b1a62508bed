// @vitest-environment happy-dom
import '../../kit/dom';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { summaryFixture } from '../../summaryFixture';
import { insertAccount } from '../../../src/db/accounts';
import { upsertFolder } from '../../../src/db/folderRows';
import { threadsFromSummaries } from '../../../src/domain/threading';
import { MessageList } from '../../../src/features/list/MessageList';
import { accountsStore, resetAccountsStoreForTests } from '../../../src/stores/accountsStore';
import { mailListStore, resetMailListForTests } from '../../../src/stores/mailListStore';
import { INITIAL_TRANSIENT_STATE, prefsStore } from '../../../src/stores/prefsStore';
import { toastStore } from '../../../src/stores/toastStore';
import type { MessageSummary } from '../../../src/types/ipc';
import { installFakeHost, type FakeHost } from '../../host/fakeHost';
import { passwordAccount, useTestDatabase } from '../../db/harness';

useTestDatabase();

const summary = (uid: number, over: Partial<MessageSummary> = {}): MessageSummary => summaryFixture(uid, {
  subject: `Subject ${uid}`,
  from: `Sender ${uid} <s${uid}@example.com>`,
  to: ['ann@example.com'],
  date: Math.floor(Date.now() / 1000) - uid * 60,
  flags: uid % 2 ? [] : ['Seen', 'Flagged'],
  messageId: `m${uid}@x`,
  ...over,
});

let root: Root;
let host: HTMLElement;
let fake: FakeHost;
/** The back end's answers; by default none ever comes. */
let answer: (cmd: string, args: Record<string, unknown>) => unknown;

const calls = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const button = (text: string) => [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)!;

beforeEach(() => {
  answer = () => new Promise(() => {});
  fake = installFakeHost((cmd, args) => answer(cmd, args));
  resetAccountsStoreForTests();
  resetMailListForTests();
  prefsStore.setState({ ...INITIAL_TRANSIENT_STATE });
  for (const t of toastStore.getState().toasts) toastStore.getState().dismiss(t.id);
  accountsStore.setState({
    folders: [{ id: -11, accountId: 1, name: 'Inbox', path: 'INBOX', delimiter: null, specialUse: 'inbox', unreadCount: 0 }],
    activeAccountId: 1,
    activeFolderId: -11,
  });
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

describe('MessageList', () => {
  it('draws Pinned and date groups, the counts line, and acts from the bulk toolbar', async () => {
    await act(async () => root.render(<MessageList />));
    await act(async () => {
      mailListStore.setState({ threads: threadsFromSummaries([1, 2, 3, 4].map((u) => summary(u)), 1, -11) });
    });
    const titles = [...host.querySelectorAll('.list-group-title')].map((e) => e.textContent);
    expect(titles).toEqual(['Pinned', 'Today']);
    expect(host.querySelector('.list-counts')?.textContent).toBe('4 conversations · 2 unread');
    expect(host.querySelectorAll('.thread-row')).toHaveLength(4);
    await act(async () => prefsStore.getState().toggleSelection(1));
    expect(host.querySelector('[aria-label="Bulk actions"]')?.textContent).toContain('1 selected');
    await insertAccount(passwordAccount());
    answer = (cmd) => (cmd === 'imap_move_uid' ? null : new Promise(() => {}));
    await act(async () => button('Archive').click());
    await vi.waitFor(() => expect(calls('imap_move_uid')).toMatchObject([{ folder: 'INBOX', destFolder: 'Archive', uid: 1 }]));
    expect(host.querySelector('.thread-row[data-thread-id="1"]')).toBeNull();
    expect(host.querySelectorAll('.thread-row')).toHaveLength(3);
    expect(host.querySelector('[aria-label="Bulk actions"]')).toBeNull();
  });

  it("moves its clock on by the minute by itself, so a day's title turns at midnight", async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
    const evening = new Date(2026, 5, 10, 23, 59, 30);
    vi.setSystemTime(evening);
    await act(async () => root.render(<MessageList />));
    await act(async () => {
      mailListStore.setState({
        threads: threadsFromSummaries([summary(1, { date: Math.floor(evening.getTime() / 1000) - 600, flags: ['Seen'] })], 1, -11),
      });
    });
    const titles = () => [...host.querySelectorAll('.list-group-title')].map((e) => e.textContent);
    expect(titles()).toEqual(['Today']);
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(titles()).toEqual(['Yesterday']);
  });

  it('judges the Unread tab by the new folder once its first page is in', async () => {
    const accountId = await insertAccount(passwordAccount());
    const folder = async (path: string, unreadCount: number) => ({
      id: await upsertFolder({ accountId, path, name: path, delimiter: '/', specialUse: path === 'INBOX' ? 'inbox' : null }),
      accountId, name: path, path, delimiter: '/', unreadCount,
    });
    const inbox = await folder('INBOX', 6);
    const work = await folder('Work', 5);
    const pages: Record<string, MessageSummary[]> = {
      INBOX: [1, 2, 3, 4, 5, 6].map((u) => summary(u, { flags: [] })),
      Work: [11, 12, 13].map((u) => summary(u, { flags: ['Seen'] })),
    };
    answer = (cmd, args) => {
      if (cmd === 'imap_fetch_messages') return pages[args.folder as string];
      if (cmd === 'imap_fetch_unread') return [];
      return new Promise(() => {});
    };
    accountsStore.setState({ folders: [inbox, work], activeAccountId: accountId, activeFolderId: inbox.id });
    prefsStore.getState().setActiveCategory('unread');
    await act(async () => root.render(<MessageList />));
    await vi.waitFor(() => expect(host.querySelectorAll('.thread-row')).toHaveLength(6));
    expect(calls('imap_fetch_unread')).toEqual([]);

    await act(async () => accountsStore.setState({ activeFolderId: work.id }));
    await vi.waitFor(() => expect(calls('imap_fetch_unread')).toMatchObject([{ folder: 'Work' }]));
  });

  it("a second row's menu key while a menu is open focuses the new menu, whose Escape gives the focus to that row", async () => {
    // the menu listens on the window for its keys
    vi.unstubAllGlobals();
    fake = installFakeHost((cmd, args) => answer(cmd, args), { keepWindow: true });
    await act(async () => root.render(<MessageList />));
    await act(async () => {
      mailListStore.setState({ threads: threadsFromSummaries([1, 2].map((u) => summary(u)), 1, -11) });
    });
    const row = (id: number) => host.querySelector<HTMLElement>(`.thread-row[data-thread-id="${id}"]`)!;
    const press = (target: Element) =>
      act(() => {
        target.dispatchEvent(new KeyboardEvent('keydown', { key: 'F10', shiftKey: true, bubbles: true, cancelable: true }));
      });
    row(1).focus();
    press(row(1));
    expect((document.activeElement as HTMLElement).textContent).toBe('Reply');
    row(2).focus();
    press(row(2));
    expect(document.querySelectorAll('.thread-menu')).toHaveLength(1);
    expect((document.activeElement as HTMLElement).textContent).toBe('Reply');
    act(() => {
      document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    });
    expect(document.querySelector('.thread-menu')).toBeNull();
    expect(document.activeElement).toBe(row(2));
  });

  it('says so when the file dialog of the import fails', async () => {
    accountsStore.setState({
      folders: [{ id: 5, accountId: 1, name: 'Inbox', path: 'INBOX', delimiter: null, specialUse: 'inbox', unreadCount: 0 }],
      activeFolderId: 5,
    });
    answer = (cmd) => {
      if (cmd === 'host:dialog|open') throw 'dialog: no file chooser portal';
      return new Promise(() => {});
    };
    await act(async () => root.render(<MessageList />));
    await act(async () => (host.querySelector('[aria-label="Import .eml files"]') as HTMLButtonElement).click());
    await vi.waitFor(() =>
      expect(toastStore.getState().toasts.map((t) => [t.kind, t.message])).toEqual([
        ['error', 'Import failed: dialog: no file chooser portal'],
      ]),
    );
    expect((host.querySelector('[aria-label="Import .eml files"]') as HTMLButtonElement).disabled).toBe(false);
  });
});
