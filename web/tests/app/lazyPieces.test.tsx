// @vitest-environment jsdom
// The composer loaded at its first opening, over the real database: nothing of it before, the window and the
// typed draft after, the same composer through a minimise, and drawn at once when asked for after a close.
import '../kit/dom';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LazyComposer } from '../../src/app/lazyPieces';
import { insertAccount } from '../../src/db/accounts';
import { accountsStore, resetAccountsStoreForTests } from '../../src/stores/accountsStore';
import { composeStore, INITIAL_COMPOSE_FIELDS } from '../../src/stores/composeStore';
import { prefsStore } from '../../src/stores/prefsStore';
import { registerOutboxTrigger } from '../../src/stores/outboxStore';
import { quietComposerPage } from '../features/compose/quietPage';
import { passwordAccount, useTestDatabase } from '../db/harness';

useTestDatabase();
let container: HTMLDivElement;
let root: Root;

beforeEach(async () => {
  quietComposerPage();
  const accountId = await insertAccount(passwordAccount());
  resetAccountsStoreForTests();
  accountsStore.setState({
    accounts: [
      { id: accountId, email: 'ann@example.com', displayName: 'Ann', color: '#5B8DEF', signatureHtml: null, aliasHost: false, identities: [], addressColors: {} },
    ],
    activeAccountId: accountId,
  });
  prefsStore.setState({ readingPane: 'bottom' });
  composeStore.setState(INITIAL_COMPOSE_FIELDS);
  container = document.createElement('div');
  document.body.replaceChildren(container);
  root = createRoot(container);
  await act(async () => root.render(<LazyComposer />));
});

afterEach(() => {
  act(() => root.unmount());
  registerOutboxTrigger(null);
});

const settle = (ms = 0) => act(async () => {
  await new Promise((r) => setTimeout(r, ms));
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
});
const dialog = () => container.querySelector('[role=dialog][aria-label="New message"]');
const toField = () => container.querySelector('#compose-to') as HTMLInputElement;

describe('the composer, loaded when first wanted', () => {
  it('draws nothing before its first opening, then the window, and keeps its draft', async () => {
    expect(container.innerHTML).toBe('');
    await act(async () => composeStore.getState().composeFromActive());
    await vi.waitFor(() => expect(dialog()).not.toBeNull(), { timeout: 10000 });
    await settle(50);

    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    await act(async () => {
      setter.call(toField(), 'bob@x.com');
      toField().dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(async () => composeStore.getState().setMinimized(true));
    expect(toField()).toBeNull();
    await act(async () => composeStore.getState().setMinimized(false));
    // The same composer, not a new one loaded again: the typed address is still in its fields.
    expect(toField().value).toBe('bob@x.com');

    // Closed and asked for again: drawn at once, with the draft the close kept.
    const close = [...container.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === 'Close' || b.title === 'Close');
    await act(async () => close!.click());
    await settle(100);
    expect(composeStore.getState().open).toBe(false);
    expect(dialog()).toBeNull();
    await act(async () => composeStore.getState().composeFromActive());
    expect(dialog()).not.toBeNull();
    await vi.waitFor(() => expect(toField().value).toBe('bob@x.com'), { timeout: 5000 });
  }, 20000);
});
