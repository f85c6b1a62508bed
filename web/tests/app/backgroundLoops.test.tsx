// @vitest-environment happy-dom
// The loops on fake timers, the page's stores real, the back end a recording stand-in.
import '../kit/dom';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BackgroundLoops } from '../../src/app/backgroundLoops';
import { accountsStore, resetAccountsStoreForTests } from '../../src/stores/accountsStore';
import { mailListStore, resetMailListForTests } from '../../src/stores/mailListStore';
import { prefsStore } from '../../src/stores/prefsStore';
import { runOutboxNow } from '../../src/stores/outboxStore';
import { installFakeHost, type FakeHost } from '../host/fakeHost';

// Each Outbox tick lists the due rows; the test decides when a listing answers.
const outboxTicks = vi.hoisted(() => [] as Array<(rows: never[]) => void>);
vi.mock('../../src/db/outbox', async (original) => ({
  ...(await original<typeof import('../../src/db/outbox')>()),
  listDueScheduledSends: () => new Promise<never[]>((resolve) => outboxTicks.push(resolve)),
}));

let fake: FakeHost;
let root: Root;
let fetches: unknown[][];

function visibility(state: 'visible' | 'hidden') {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  document.dispatchEvent(new Event('visibilitychange'));
}

beforeEach(() => {
  vi.useFakeTimers();
  const page = window;
  fake = installFakeHost(() => new Promise(() => {}));
  vi.stubGlobal('window', page);
  Object.defineProperty(page, '__PELORY_HOST__', { configurable: true, value: fake.host });
  resetAccountsStoreForTests();
  resetMailListForTests();
  accountsStore.setState({
    folders: [{ id: -11, accountId: 1, name: 'Inbox', path: 'INBOX', delimiter: null, specialUse: 'inbox', unreadCount: 0 }],
    activeAccountId: 1,
    activeFolderId: -11,
  });
  prefsStore.setState({ syncIntervalMs: 30_000, settingsOpen: false, searchOpen: false });
  fetches = [];
  outboxTicks.length = 0;
  mailListStore.setState({
    fetchFolder: async (...args: unknown[]) => {
      fetches.push(args);
    },
  } as never);
  visibility('visible');
  root = createRoot(document.createElement('div'));
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

afterEach(async () => {
  act(() => root.unmount());
  // The page has one Outbox worker for its life: a tick left running would still be running in the next test.
  await act(async () => {
    for (const end of outboxTicks.splice(0)) end([]);
  });
  vi.useRealTimers();
});

const mount = async () => {
  await act(async () => root.render(<BackgroundLoops />));
};

describe('background loops', () => {
  it('refreshes on the interval only while visible, and once when the window shows again', async () => {
    await mount();
    expect(fetches).toEqual([]);
    await act(async () => vi.advanceTimersByTime(30_000));
    expect(fetches).toEqual([[1, 'INBOX', -11, { silent: true }]]);
    visibility('hidden');
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(fetches).toHaveLength(1);
    await act(async () => visibility('visible'));
    expect(fetches).toHaveLength(2);
  });

  it('has no timer at 0, but a return of the network still refreshes', async () => {
    prefsStore.setState({ syncIntervalMs: 0 });
    await mount();
    await act(async () => vi.advanceTimersByTime(120_000));
    expect(fetches).toEqual([]);
    await act(async () => window.dispatchEvent(new Event('online')));
    expect(fetches).toHaveLength(1);
  });

  it('a push while the settings are open refreshes once after they close; another folder’s push is ignored', async () => {
    await mount();
    await act(async () => Promise.resolve());
    prefsStore.setState({ settingsOpen: true });
    await act(async () => {
      fake.emit('imap-update', { accountId: 1, folder: 'INBOX' });
      fake.emit('imap-update', { accountId: 1, folder: 'INBOX' });
    });
    expect(fetches).toEqual([]);
    await act(async () => prefsStore.setState({ settingsOpen: false }));
    expect(fetches).toHaveLength(1);
    await act(async () => fake.emit('imap-update', { accountId: 1, folder: 'Other' }));
    expect(fetches).toHaveLength(1);
  });

  it('a listener registered after unmount is released', async () => {
    await mount();
    act(() => root.unmount());
    await act(async () => Promise.resolve());
    expect(fake.listenerCount('imap-update')).toBe(0);
    expect(fake.listenerCount('notification-open')).toBe(0);
    root = createRoot(document.createElement('div'));
  });

  it('the Outbox worker runs one tick at a time, with one queued behind it, until unmount', async () => {
    const endTick = async () => act(async () => outboxTicks.at(-1)?.([]));
    await mount();
    expect(outboxTicks).toHaveLength(1);
    // The composer's trigger, the network back and the minute, all during the running tick.
    await act(async () => {
      runOutboxNow();
      runOutboxNow();
      window.dispatchEvent(new Event('online'));
      vi.advanceTimersByTime(60_000);
    });
    expect(outboxTicks).toHaveLength(1);
    await endTick();
    expect(outboxTicks).toHaveLength(2);
    await endTick();
    expect(outboxTicks).toHaveLength(2);
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(outboxTicks).toHaveLength(3);
    await endTick();
    await act(async () => window.dispatchEvent(new Event('online')));
    expect(outboxTicks).toHaveLength(4);
    // A trigger queued behind a tick that ends after unmount starts nothing, nor does anything else.
    await act(async () => runOutboxNow());
    act(() => root.unmount());
    await endTick();
    await act(async () => {
      runOutboxNow();
      window.dispatchEvent(new Event('online'));
      vi.advanceTimersByTime(120_000);
    });
    expect(outboxTicks).toHaveLength(4);
    root = createRoot(document.createElement('div'));
  });
});
