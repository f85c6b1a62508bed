// @vitest-environment happy-dom
// The pane on a real SQLite file and a scripted back end: what it shows and which bodies it asks for.
import '../../kit/dom';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { insertAccount } from '../../../src/db/accounts';
import { upsertFolder } from '../../../src/db/folderRows';
import { upsertMessageSummariesBulk } from '../../../src/db/messages';
import type { Folder } from '../../../src/domain/folderModel';
import type { Thread } from '../../../src/domain/threading';
import { ReaderPane } from '../../../src/features/reader/ReaderPane';
import { setFramePrinter } from '../../../src/features/reader/printThread';
import { accountsStore } from '../../../src/stores/accountsStore';
import { bodyStore, resetBodyStoreForTests } from '../../../src/stores/bodyStore';
import { mailListStore } from '../../../src/stores/mailListStore';
import { INITIAL_TRANSIENT_STATE, prefsStore } from '../../../src/stores/prefsStore';
import { passwordAccount, settle, useTestDatabase } from '../../db/harness';
import { installFakeHost, type FakeHost } from '../../host/fakeHost';

useTestDatabase();
let fake: FakeHost;
let accountId: number;
let inbox: Folder;

function thread(over: Partial<Thread>): Thread {
  return {
    id: 30, memberUids: [30], unreadUids: [], accountId, folderId: inbox.id, subject: 'Quarterly plan', snippet: 'thread snippet',
    participants: ['Ann Lee <ann@x.test>', 'bo@x.test'], messageCount: 1, hasUnread: false, isPinned: false, isImportant: false,
    hasAttachments: false, lastMessageAt: 1_700_000_000_000, category: 'people', ...over,
  };
}

const bodyFetches = () => fake.calls.filter((c) => c.cmd === 'imap_fetch_message_body').map((c) => c.args.uid);

async function show(t: Thread) {
  mailListStore.setState({ threads: [t] });
  prefsStore.setState({ ...INITIAL_TRANSIENT_STATE, selectedThreadId: t.id });
  render(<ReaderPane />);
  await act(settle);
}

beforeEach(async () => {
  fake = installFakeHost((cmd, args) =>
    cmd === 'imap_fetch_message_body'
      ? { uid: args.uid, html: null, text: `text of ${args.uid}`, headers: [], attachments: [], unsubscribe: null }
      : null,
  );
  accountId = await insertAccount(passwordAccount());
  const id = await upsertFolder({ accountId, path: 'INBOX', name: 'Inbox', delimiter: '/', specialUse: 'inbox' });
  inbox = { id, accountId, name: 'Inbox', path: 'INBOX', delimiter: '/', specialUse: 'inbox', unreadCount: 0 };
  accountsStore.setState({ folders: [inbox], activeAccountId: accountId, activeFolderId: id, accounts: [] });
  resetBodyStoreForTests();
});
afterEach(cleanup);

describe('ReaderPane', () => {
  it('shows the empty state without a selection', () => {
    prefsStore.setState({ ...INITIAL_TRANSIENT_STATE, selectedThreadId: null });
    render(<ReaderPane />);
    expect(screen.getByText('Nothing selected')).toBeTruthy();
    expect(screen.getByText('Pick a conversation from the list to read it here.')).toBeTruthy();
  });

  it('reads one message in full with the toolbar and reply bar by their names', async () => {
    await show(thread({ memberUids: [] }));
    expect(screen.getByText('text of 30')).toBeTruthy();
    expect(screen.getByText('1 message · Ann Lee, bo@x.test')).toBeTruthy();
    for (const name of ['Star', 'Snooze', 'Print', 'Download .eml', 'Archive', 'Trash', 'Mark as spam', 'Reply', 'Reply all', 'Forward'])
      expect(screen.getByRole('button', { name })).toBeTruthy();
    expect(bodyFetches()).toEqual([30]);
  });

  it('shows a conversation oldest first, the newest expanded, and fetches a member only when expanded', async () => {
    await upsertMessageSummariesBulk(
      [10, 20].map((uid) => ({
        accountId, folderId: inbox.id, imapUid: uid, fromAddress: `Member ${uid} <m${uid}@x.test>`, toAddresses: 'me@x.test',
        subject: 's', snippet: `snippet ${uid}`, receivedAt: 1_600_000_000 + uid, flags: [], isUnread: uid === 10,
        isStarred: false, isImportant: false, hasAttachments: false, isBulk: false, isAuto: false,
      })),
    );
    await show(thread({ memberUids: [30, 20, 10], messageCount: 3, isPinned: true }));
    expect(screen.getByRole('button', { name: 'Unstar' })).toBeTruthy();
    const collapsed = screen.getAllByRole('button', { name: 'Expand message' });
    expect(collapsed.map((b) => b.textContent)).toEqual([
      expect.stringContaining('Member 10snippet 10'),
      expect.stringContaining('Member 20snippet 20'),
    ]);
    expect(screen.getAllByRole('button', { name: 'Collapse message' })).toHaveLength(1);
    expect(bodyFetches()).toEqual([30]);

    act(() => fireEvent.click(collapsed[1]));
    await act(settle);
    expect(bodyFetches()).toEqual([30, 20]);
    expect(screen.getByText('text of 20')).toBeTruthy();
    act(() => fireEvent.click(screen.getAllByRole('button', { name: 'Collapse message' })[0]));
    expect(screen.queryByText('text of 20')).toBeNull();
    expect(bodyFetches()).toEqual([30, 20]);
  });

  // A saved account empties the body store: what is open is fetched again, never left on "Loading message…".
  it.each([
    { view: 'a single message', memberUids: [] as number[], expand: null as number | null, shown: ['text of 30'] },
    { view: 'a conversation with an older member expanded', memberUids: [30, 20], expand: 0, shown: ['text of 30', 'text of 20'] },
  ])('fetches $view again after the body store is cleared', async ({ memberUids, expand, shown }) => {
    await show(thread({ memberUids, messageCount: Math.max(1, memberUids.length) }));
    if (expand !== null) {
      act(() => fireEvent.click(screen.getAllByRole('button', { name: 'Expand message' })[expand]));
      await act(settle);
    }
    for (const text of shown) expect(screen.getByText(text)).toBeTruthy();
    const before = bodyFetches().length;

    await act(async () => {
      bodyStore.getState().clear();
      await settle();
    });
    for (const text of shown) expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByText('Loading message…')).toBeNull();
    expect(bodyFetches().length).toBe(before + shown.length);
  });

  it('shows a failed body with its error and keeps Reply enabled', async () => {
    fake.answer = () => {
      throw 'imap: select INBOX: gone';
    };
    await show(thread({}));
    expect(screen.getByText('Could not load message')).toBeTruthy();
    expect(screen.getByText('imap: select INBOX: gone')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Reply' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('starts each message afresh: an unsubscribe or a failed save stays with its own message', async () => {
    fake.answer = (cmd, args) => {
      if (cmd === 'imap_fetch_message_body')
        return {
          uid: args.uid, html: null, text: `text of ${args.uid}`, headers: [],
          attachments: [{ index: 0, filename: 'notes.txt', contentType: 'text/plain', size: 10 }],
          unsubscribe: { mailto: null, http: `https://list.test/${args.uid}`, oneClick: true },
        };
      if (cmd === 'host:dialog|save') return '/tmp/notes.txt';
      if (cmd === 'imap_save_attachment') throw 'io: disk full';
      return null;
    };
    const a = thread({ id: 41, subject: 'A' });
    const b = thread({ id: 42, subject: 'B' });
    mailListStore.setState({ threads: [a, b] });
    prefsStore.setState({ ...INITIAL_TRANSIENT_STATE, selectedThreadId: b.id });
    render(<ReaderPane />);
    await act(settle);
    act(() => prefsStore.setState({ selectedThreadId: a.id }));
    await act(settle);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Unsubscribe' })));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Download notes.txt' })));
    await act(settle);
    expect(screen.getByText(/You're unsubscribed from/)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Download notes.txt' }).title).toBe('io: disk full');

    act(() => prefsStore.setState({ selectedThreadId: b.id }));
    await act(settle);
    expect(screen.getByText('text of 42')).toBeTruthy();
    expect(screen.getByText(/This is a mailing list/)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Unsubscribe' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Download notes.txt' }).title).toBe('Download notes.txt');
  });

  it('prints with the image decision as it is when Print is pressed', async () => {
    fake.answer = (cmd, args) =>
      cmd === 'imap_fetch_message_body'
        ? { uid: args.uid, html: '<p>Hello</p><img src="https://img.test/hero.png" alt="Hero">', text: null, headers: [], attachments: [], unsubscribe: null }
        : null;
    setFramePrinter(() => {});
    await show(thread({}));
    const printed = () => document.querySelector('iframe.print-frame')?.getAttribute('srcdoc') ?? '';
    act(() => fireEvent.click(screen.getByRole('button', { name: 'Print' })));
    expect(printed()).toContain('Hello');
    expect(printed()).not.toContain('https://img.test/hero.png');
    document.querySelectorAll('iframe.print-frame').forEach((f) => f.remove());

    act(() => fireEvent.click(screen.getByRole('button', { name: 'Load images' })));
    act(() => fireEvent.click(screen.getByRole('button', { name: 'Print' })));
    expect(printed()).toContain('https://img.test/hero.png');
  });
});
