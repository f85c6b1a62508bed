// @vitest-environment happy-dom
import '../../kit/dom';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { summaryFixture } from '../../summaryFixture';
import { threadsFromSummaries } from '../../../src/domain/threading';
import { MessageList } from '../../../src/features/list/MessageList';
import { accountsStore, resetAccountsStoreForTests } from '../../../src/stores/accountsStore';
import { mailListStore, resetMailListForTests } from '../../../src/stores/mailListStore';
import { prefsStore } from '../../../src/stores/prefsStore';
import type { MessageSummary } from '../../../src/types/ipc';
import { installFakeHost } from '../../host/fakeHost';
import { useTestDatabase } from '../../db/harness';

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

beforeEach(() => {
  installFakeHost(() => new Promise(() => {}));
  resetAccountsStoreForTests();
  resetMailListForTests();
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
  });
});
