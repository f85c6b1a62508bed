// @vitest-environment jsdom
// The composer drawn for real over the real database and with the real editor: autosave, resuming a
// draft, Close, Discard, the send checks, one hand-over per Send, the undo history and the keys.
import '../../kit/dom';
import { act } from 'react';
import type { Editor } from '@tiptap/core';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { insertAccount } from '../../../src/db/accounts';
import { insertDraft } from '../../../src/db/drafts';
import { insertScheduledSend } from '../../../src/db/outbox';
import { plugCompose } from '../../../src/app/seams';
import { composeSeamStore } from '../../../src/features/compose/seam';
import { editOutboxEntry, readOutbox } from '../../../src/stores/settingsActions';
import { AUTOSAVE_DELAY_MS, Composer } from '../../../src/features/compose/Composer';
import { accountsStore, resetAccountsStoreForTests } from '../../../src/stores/accountsStore';
import { composeStore, INITIAL_COMPOSE_FIELDS } from '../../../src/stores/composeStore';
import { prefsStore } from '../../../src/stores/prefsStore';
import { toastStore } from '../../../src/stores/toastStore';
import { registerOutboxTrigger } from '../../../src/stores/outboxStore';
import { runBeforeExit } from '../../../src/ipc/beforeExit';
import type { Thread } from '../../../src/domain/threading';
import { quietComposerPage } from './quietPage';
import { passwordAccount, useTestDatabase } from '../../db/harness';

const ctx = useTestDatabase();
let container: HTMLDivElement;
let root: Root;
let accountId: number;

beforeEach(async () => {
  quietComposerPage();
  accountId = await insertAccount(passwordAccount());
  resetAccountsStoreForTests();
  accountsStore.setState({
    accounts: [
      { id: accountId, email: 'ann@example.com', displayName: 'Ann', color: '#5B8DEF', signatureHtml: null, aliasHost: false, identities: [], addressColors: {} },
    ],
    activeAccountId: accountId,
  });
  prefsStore.setState({ readingPane: 'bottom', undoSendSeconds: 5, confirmBeforeSend: true });
  composeStore.setState(INITIAL_COMPOSE_FIELDS);
  toastStore.setState({ toasts: [] });
  container = document.createElement('div');
  document.body.replaceChildren(container);
  root = createRoot(container);
  await act(async () => root.render(<Composer />));
});

afterEach(() => {
  act(() => root.unmount());
  registerOutboxTrigger(null);
});

const settle = (ms = 0) => act(async () => {
  await new Promise((r) => setTimeout(r, ms));
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
});
const input = (selector: string) => container.querySelector(selector) as HTMLInputElement;
const button = (label: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label || b.getAttribute('aria-label') === label || b.title === label)!;
const drafts = () => ctx.m.raw.prepare('SELECT id, to_addresses, subject FROM drafts ORDER BY id').all();
const queued = () => ctx.m.raw.prepare('SELECT id FROM scheduled_sends').all();
const toasts = () => toastStore.getState().toasts.map((t) => t.message);
const editor = () => (container.querySelector('.compose-body') as unknown as { editor: Editor }).editor;
const press = (key: string, ctrlKey = false) => window.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey, bubbles: true }));
const sendButton = () => button('Send (Ctrl+Enter)');

function thread(id: number): Thread {
  return {
    id,
    memberUids: [id],
    unreadUids: [],
    accountId,
    folderId: 1,
    subject: `Topic ${id}`,
    snippet: '',
    participants: [`Bob <bob${id}@x.com>`],
    messageCount: 1,
    hasUnread: false,
    isPinned: false,
    isImportant: false,
    hasAttachments: false,
    lastMessageAt: 0,
    category: 'people',
  };
}

function type(el: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  setter.call(el, value);
  el.dispatchEvent(new Event('input', { bubbles: true }));
}

async function openNew() {
  await act(async () => composeStore.getState().composeFromActive());
  await settle(50);
}

describe('composer', () => {
  it('saves 3 s after the last change, shows when, and resumes the draft on the next opening', async () => {
    await openNew();
    expect(container.querySelector('[role=dialog][aria-label="New message"]')).not.toBeNull();
    await act(async () => type(input('#compose-to'), 'bob@x.com'));
    await settle(1500);
    await act(async () => type(input('input[aria-label=Subject]'), 'Plans'));
    await settle(2000);
    expect(drafts()).toEqual([]); // the second change postponed the save
    await settle(1200);
    expect(drafts()).toEqual([{ id: expect.any(Number), to_addresses: 'bob@x.com', subject: 'Plans' }]);
    expect(container.textContent).toContain('Draft saved at');

    await act(async () => button('Close').click());
    await settle(50);
    expect(composeStore.getState().open).toBe(false);
    await openNew();
    expect(input('#compose-to').value).toBe('bob@x.com');
    expect(input('input[aria-label=Subject]').value).toBe('Plans');
  }, 15000);

  it('Close saves what changed at once and says so; a save whose row went inserts anew', async () => {
    await openNew();
    await act(async () => type(input('#compose-to'), 'c@x.com'));
    await settle(3300);
    const [first] = drafts() as { id: number }[];
    ctx.m.raw.prepare('DELETE FROM drafts').run(); // sent from the Outbox meanwhile
    await act(async () => type(input('input[aria-label=Subject]'), 'Late'));
    await act(async () => button('Close').click());
    await settle(100);
    expect(toastStore.getState().toasts.map((t) => t.message)).toContain('Saved to drafts');
    const after = drafts() as { id: number; subject: string }[];
    expect(after).toHaveLength(1);
    expect(after[0].id).not.toBe(first.id);
    expect(after[0].subject).toBe('Late');
  }, 15000);

  it('Discard of a message with a draft asks, then deletes the draft', async () => {
    await openNew();
    await act(async () => type(input('#compose-to'), 'd@x.com'));
    await settle(3300);
    expect(drafts()).toHaveLength(1);
    await act(async () => button('Discard').click());
    expect(document.body.textContent).toContain('Discard this message?');
    await act(async () => button('OK').click());
    await settle(50);
    expect(composeStore.getState().open).toBe(false);
    expect(drafts()).toEqual([]);
  }, 15000);

  it('Send without recipients shows the error line; Send is off until a field has text', async () => {
    await openNew();
    expect((button('Send (Ctrl+Enter)') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => type(input('#compose-to'), ' ; , '));
    expect((button('Send (Ctrl+Enter)') as HTMLButtonElement).disabled).toBe(false);
    await act(async () => button('Send (Ctrl+Enter)').click());
    await settle(20);
    expect(container.querySelector('[role=alert]')?.textContent).toContain('Add at least one recipient.');
    expect(composeStore.getState().open).toBe(true);
  }, 15000);

  it('Close after a failed save keeps the composer open and says why; the next Close saves', async () => {
    await openNew();
    ctx.m.raw.exec("CREATE TRIGGER no_room BEFORE INSERT ON drafts BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    await act(async () => type(input('#compose-to'), 'e@x.com'));
    await act(async () => button('Close').click());
    await settle(100);
    expect(composeStore.getState().open).toBe(true);
    expect(toasts()).not.toContain('Saved to drafts');
    expect(container.querySelector('[role=alert]')?.textContent).toContain('Could not save the draft: ');
    expect(container.querySelector('[role=alert]')?.textContent).toContain('database or disk is full');

    ctx.m.raw.exec('DROP TRIGGER no_room');
    await act(async () => button('Close').click());
    await settle(100);
    expect(composeStore.getState().open).toBe(false);
    expect(toasts()).toContain('Saved to drafts');
    expect(drafts()).toEqual([{ id: expect.any(Number), to_addresses: 'e@x.com', subject: null }]);
  }, 15000);

  it('a new opening saves the message being left as what it was, so the next Compose resumes it', async () => {
    await openNew();
    await act(async () => type(input('#compose-to'), 'left@x.com'));
    await act(async () => composeStore.getState().openReply(thread(7), '<p>quoted</p>', null, null));
    await settle(100);
    expect(ctx.m.raw.prepare('SELECT mode, reply_uid, to_addresses FROM drafts').all()).toEqual([
      { mode: 'new', reply_uid: null, to_addresses: 'left@x.com' },
    ]);
    await openNew();
    expect(input('#compose-to').value).toBe('left@x.com');
  }, 15000);

  it('Undo after a new opening never brings back the message that was left', async () => {
    await openNew();
    await act(async () => {
      editor().commands.insertContent('Text for Ann');
    });
    expect(editor().getText()).toContain('Text for Ann');
    await act(async () => composeStore.getState().openComposeWith({ subject: 'For Bob', bodyHtml: '<p>For Bob</p>' }));
    await settle(50);
    expect((button('Undo (Ctrl+Z)') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      editor().commands.undo();
    });
    expect(editor().getText()).toBe('For Bob');
  }, 15000);

  const firstPreset = () => document.querySelector<HTMLButtonElement>('[role=menu][aria-label="Schedule send"] [role=menuitem]')!;
  const scheduleMenu = () => button('Schedule send').click();
  it.each([
    ['two clicks on Send', null, () => [sendButton().click(), sendButton().click()]],
    ['two Ctrl+Enter', null, () => [press('Enter', true), press('Enter', true)]],
    ['Send, then Ctrl+Enter', null, () => [sendButton().click(), press('Enter', true)]],
    // The composer stays until the scheduled row is written: the longest time for a second Send.
    ['a scheduled time, then Send', scheduleMenu, () => [firstPreset().click(), sendButton().click()]],
  ])('%s queue the message once', async (_name, before, twice) => {
    await openNew();
    await act(async () => type(input('#compose-to'), 'bob@x.com'));
    await act(async () => type(input('input[aria-label=Subject]'), 'Once'));
    if (before) await act(async () => before());
    await act(async () => {
      twice();
    });
    await settle(200);
    expect(composeStore.getState().open).toBe(false);
    expect(queued()).toHaveLength(1);
  }, 15000);

  it('a quit right after Send waits until the message is queued', async () => {
    await openNew();
    await act(async () => type(input('#compose-to'), 'bob@x.com'));
    await act(async () => type(input('input[aria-label=Subject]'), 'Quit now'));
    let atExit: unknown[] = [];
    await act(async () => {
      sendButton().click();
      await runBeforeExit();
      atExit = queued(); // the page ends here
    });
    expect(atExit).toHaveLength(1);
  }, 15000);

  it.each([
    ['a reply', 'Re: ', async () => composeStore.getState().openReply(thread(5), '<p>quoted</p>', null, null)],
    ['a new message', '', async () => {
      composeStore.getState().composeFromActive();
    }],
  ])('%s whose last save failed, sent and undone, comes back as sent, in its one draft', async (_n, prefix, open) => {
    await act(open);
    await settle(100);
    if (!prefix) await act(async () => type(input('#compose-to'), 'bob@x.com'));
    await act(async () => type(input('input[aria-label=Subject]'), `${prefix}v1`));
    await settle(AUTOSAVE_DELAY_MS + 300);
    expect(drafts()).toEqual([{ id: expect.any(Number), to_addresses: expect.any(String), subject: `${prefix}v1` }]);
    ctx.m.raw.exec("CREATE TRIGGER no_save BEFORE UPDATE ON drafts BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    await act(async () => type(input('input[aria-label=Subject]'), `${prefix}v2 typed last`));
    await act(async () => sendButton().click());
    await settle(200);
    expect(queued()).toHaveLength(1);
    ctx.m.raw.exec('DROP TRIGGER no_save');
    await act(async () => toastStore.getState().toasts.find((t) => t.action)!.action!.onClick());
    await settle(300);
    expect(composeStore.getState().open).toBe(true);
    expect(input('input[aria-label=Subject]').value).toBe(`${prefix}v2 typed last`);
    await act(async () => button('Close').click());
    await settle(100);
    expect(drafts()).toEqual([{ id: expect.any(Number), to_addresses: expect.any(String), subject: `${prefix}v2 typed last` }]);
  }, 20000);

  it('a docked composer hidden behind the settings takes no keys; shown again, it does', async () => {
    prefsStore.setState({ readingPane: 'right' });
    await openNew();
    await act(async () => type(input('#compose-to'), 'k@x.com'));
    await act(async () => type(input('input[aria-label=Subject]'), 'Hidden'));
    // No dock in the window, as while the settings are open.
    await act(async () => {
      press('Enter', true);
      press('Escape');
    });
    await settle(200);
    expect(composeStore.getState().open).toBe(true);
    expect(queued()).toEqual([]);

    await act(async () => {
      const dock = document.createElement('div');
      dock.id = 'compose-dock';
      document.body.appendChild(dock);
    });
    await settle(50);
    await act(async () => press('Escape'));
    await settle(100);
    expect(composeStore.getState().open).toBe(false);
  }, 15000);

  it("an Outbox entry opened for editing is the row's own draft: a queued reply stays one reply draft", async () => {
    // With a prefilled To the body takes the focus, which scrolls the cursor into view: jsdom has no layout.
    const range = Range.prototype as unknown as Record<string, unknown>;
    range.getClientRects = () => [];
    range.getBoundingClientRect = () => ({ top: 0, left: 0, right: 0, bottom: 0, width: 0, height: 0 });
    onTestFinished(() => {
      delete range.getClientRects;
      delete range.getBoundingClientRect;
    });
    const draftId = await insertDraft({
      accountId, mode: 'reply', replyUid: 41, replyFolderId: 3, to: 'zoe@x.com', cc: '', bcc: '',
      subject: 'Re: Plans', htmlBody: '<p>Yes</p>', textBody: 'Yes', fromAddress: '',
    });
    const payload = { to: ['zoe@x.com'], cc: [], bcc: [], subject: 'Re: Plans', html: '<p>Yes</p>', text: 'Yes', attachments: [] };
    await insertScheduledSend({ accountId, payloadJson: JSON.stringify(payload), mode: 'reply', replyUid: 41, draftId, scheduledAt: 1 });
    plugCompose(composeSeamStore);
    const [entry] = await readOutbox();
    await act(async () => void (await editOutboxEntry(entry)));
    await settle(50);
    expect(composeStore.getState()).toMatchObject({ mode: 'reply', inReplyToThread: { id: 41, folderId: 3 } });
    await act(async () => type(input('input[aria-label=Subject]'), 'Re: Plans, changed'));
    await act(async () => button('Close').click());
    await settle(100);
    expect(ctx.m.raw.prepare('SELECT id, mode, reply_uid, subject FROM drafts').all()).toEqual([
      { id: draftId, mode: 'reply', reply_uid: 41, subject: 'Re: Plans, changed' },
    ]);
    plugCompose(null);
  }, 15000);
});
