// @vitest-environment happy-dom
// Replies and forwards from the keys and the list's menu quote the message as the reader's Reply does.
import '../kit/dom';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../../src/app/plugs';
import { runShortcut } from '../../src/app/useKeyboardShortcuts';
import { insertAccount } from '../../src/db/accounts';
import { upsertFolder } from '../../src/db/folderRows';
import type { Thread } from '../../src/domain/threading';
import { ThreadMenu } from '../../src/features/list/ThreadMenu';
import { accountsStore } from '../../src/stores/accountsStore';
import { bodyStore, resetBodyStoreForTests } from '../../src/stores/bodyStore';
import { composeStore } from '../../src/stores/composeStore';
import { mailListStore } from '../../src/stores/mailListStore';
import { passwordAccount, settle, useTestDatabase } from '../db/harness';
import { installFakeHost, type FakeHost } from '../host/fakeHost';

useTestDatabase();

let fake: FakeHost;
/** Answers of `imap_fetch_message_body`, held until the test lets each one go. */
let held: { resolve(): void; reject(error: string): void }[];
let thread: Thread;

beforeEach(async () => {
  held = [];
  fake = installFakeHost(
    (cmd, args) => {
      if (cmd !== 'imap_fetch_message_body') return null;
      return new Promise((resolve, reject) =>
        held.push({
          resolve: () => resolve({ uid: args.uid, html: null, text: `text of ${args.uid}`, headers: [], attachments: [], unsubscribe: null }),
          reject,
        }),
      );
    },
    { keepWindow: true },
  );
  const accountId = await insertAccount(passwordAccount({ email: 'me@x.test' }));
  const folderId = await upsertFolder({ accountId, path: 'INBOX', name: 'Inbox', delimiter: '/', specialUse: 'inbox' });
  accountsStore.setState({
    folders: [{ id: folderId, accountId, name: 'Inbox', path: 'INBOX', delimiter: '/', specialUse: 'inbox', unreadCount: 0 }],
    accounts: [{ id: accountId, email: 'me@x.test', signatureHtml: null, identities: [] } as never],
    activeAccountId: accountId,
    activeFolderId: folderId,
  });
  resetBodyStoreForTests();
  thread = {
    id: 31, memberUids: [31], unreadUids: [], accountId, folderId, subject: 'Next one', snippet: 'the snippet',
    participants: ['Ann <ann@x.test>', 'bo@x.test'], messageCount: 1, hasUnread: false, isPinned: false, isImportant: false,
    hasAttachments: false, lastMessageAt: 1_700_000_000_000, category: 'people',
  };
  mailListStore.setState({ threads: [thread] });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  composeStore.setState({ open: false });
  vi.restoreAllMocks();
});

// Each way of answering a conversation whose body is not in memory: the selection just moved to it (the reader's
// fetch is on its way) or its row was never opened.
const ways: [string, () => Promise<void>][] = [
  ['"r"', async () => runShortcut({ type: 'reply', threadId: 31 })],
  ['"a"', async () => runShortcut({ type: 'replyAll', threadId: 31 })],
  ['"f"', async () => runShortcut({ type: 'forward', threadId: 31 })],
  ...(['Reply', 'Forward'] as const).map((name): [string, () => Promise<void>] => [
    `the list menu's ${name}`,
    async () => {
      render(<ThreadMenu thread={thread} x={10} y={10} onClose={() => {}} />);
      await act(async () => fireEvent.click(screen.getByRole('menuitem', { name })));
    },
  ]),
];

const fetches = () => fake.calls.filter((c) => c.cmd === 'imap_fetch_message_body').length;

describe('answering a conversation whose body is not in memory', () => {
  it.each(ways)('%s waits for the body and quotes it', async (_, answer) => {
    const readerFetch = bodyStore.getState().fetchBody(thread.accountId, 'INBOX', 31);
    await settle();
    await answer();
    await settle();
    // The answer joins the fetch already running rather than opening without the quote.
    expect({ open: composeStore.getState().open, fetches: fetches() }).toEqual({ open: false, fetches: 1 });
    await act(async () => {
      held.shift()!.resolve();
      await readerFetch;
      await settle();
    });
    expect(composeStore.getState().open).toBe(true);
    expect(composeStore.getState().prefillBodyHtml).toContain('text of 31');
  });

  it.each(ways)('%s fetches the body of a row never opened', async (_, answer) => {
    await answer();
    await act(async () => {
      await vi.waitFor(() => expect(held).toHaveLength(1));
      held.shift()!.resolve();
      await settle();
    });
    expect(composeStore.getState().prefillBodyHtml).toContain('text of 31');
  });

  it.each(ways)('%s opens with what is known when the body cannot be had, and logs why', async (_, answer) => {
    await answer();
    await act(async () => {
      await vi.waitFor(() => expect(held).toHaveLength(1));
      held.shift()!.reject('connection refused');
      await settle();
    });
    expect(composeStore.getState().open).toBe(true);
    expect(composeStore.getState().prefillBodyHtml).toContain('the snippet');
    const logged = fake.calls.filter((c) => c.cmd === 'log_frontend').map((c) => String(c.args.message));
    expect(logged.some((line) => line.includes('connection refused'))).toBe(true);
  });
});
