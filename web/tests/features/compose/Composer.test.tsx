// @vitest-environment jsdom
// The composer drawn for real over the real database: autosave, resuming a draft, Close, Discard
// and the send checks.
import '../../kit/dom';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { insertAccount } from '../../../src/db/accounts';
import { insertDraft } from '../../../src/db/drafts';
import { insertScheduledSend } from '../../../src/db/outbox';
import { plugCompose } from '../../../src/app/seams';
import { composeSeamStore } from '../../../src/features/compose/seam';
import { editOutboxEntry, readOutbox } from '../../../src/stores/settingsActions';
import { Composer } from '../../../src/features/compose/Composer';
import { accountsStore, resetAccountsStoreForTests } from '../../../src/stores/accountsStore';
import { composeStore, INITIAL_COMPOSE_FIELDS } from '../../../src/stores/composeStore';
import { prefsStore } from '../../../src/stores/prefsStore';
import { toastStore } from '../../../src/stores/toastStore';
import { registerOutboxTrigger } from '../../../src/stores/outboxStore';
import { passwordAccount, useTestDatabase } from '../../db/harness';

const ctx = useTestDatabase();
let container: HTMLDivElement;
let root: Root;
let accountId: number;

class NoResize {
  observe() {}
  unobserve() {}
  disconnect() {}
}

beforeEach(async () => {
  vi.stubGlobal('ResizeObserver', NoResize);
  // The back end answers nothing here; the page's calls (logging) only need an answer.
  (window as { __PELORY_HOST__?: unknown }).__PELORY_HOST__ = {
    invoke: async () => null,
    listen: async () => () => {},
    Channel: class {},
  };
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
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
