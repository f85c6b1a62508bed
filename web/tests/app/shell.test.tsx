// @vitest-environment happy-dom
import '../kit/dom';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { create } from 'zustand';
import { CrashBoundary } from '../../src/app/CrashBoundary';
import { ListSplitter } from '../../src/app/ListSplitter';
import { MainLayout } from '../../src/app/MainLayout';
import { plugCompose, plugMailList, type ComposeSeam, type MailListSeam } from '../../src/app/seams';
import { TitleBar } from '../../src/app/TitleBar';
import { useKeyboardShortcuts } from '../../src/app/useKeyboardShortcuts';
import { DEFAULT_PREFERENCES } from '../../src/domain/preferences';
import { ConfirmDialog } from '../../src/kit/ConfirmDialog';
import { INITIAL_TRANSIENT_STATE, prefsStore } from '../../src/stores/prefsStore';
import { installFakeHost, type FakeHost } from '../host/fakeHost';

let fake: FakeHost;
beforeEach(() => {
  fake = installFakeHost((cmd) => (cmd === 'host:window|is_maximized' ? false : null), { keepWindow: true });
  prefsStore.setState({ ...DEFAULT_PREFERENCES, ...INITIAL_TRANSIENT_STATE });
});
afterEach(() => {
  cleanup();
  plugMailList(null);
  plugCompose(null);
});

const cmds = () => fake.calls.map((c) => c.cmd);

describe('MainLayout', () => {
  it.each([
    ['right', false, false, '240px 460px 6px minmax(0, 1fr)'],
    ['right', true, false, '64px 460px 6px minmax(0, 1fr)'],
    ['bottom', false, false, '240px minmax(0, 1fr)'],
    ['right', false, true, '1fr'],
  ] as const)('reading pane %s, collapsed %s, settings %s: columns %s', (readingPane, sidebarCollapsed, settingsOpen, columns) => {
    prefsStore.setState({ readingPane, sidebarCollapsed, settingsOpen });
    render(<MainLayout />);
    expect((document.querySelector('.main-grid') as HTMLElement).style.gridTemplateColumns).toBe(columns);
    expect(document.querySelector('[role="separator"]') !== null).toBe(readingPane === 'right' && !settingsOpen);
  });

  it('the reader column holds #compose-dock while the composer is docked', () => {
    const compose = create<Partial<ComposeSeam>>()(() => ({ composerShown: true, composerDocked: false }));
    plugCompose(compose as never);
    render(<MainLayout />);
    expect(document.getElementById('compose-dock')).toBeNull();
    act(() => compose.setState({ composerDocked: true }));
    expect(document.querySelector('.main-reader #compose-dock')).not.toBeNull();
  });

  it('Escape closes the settings, but not behind an open dialog, which takes it alone', () => {
    function WithDialog() {
      const [open, setOpen] = useState(true);
      return <ConfirmDialog open={open} title="Import" message="?" onConfirm={() => {}} onCancel={() => setOpen(false)} />;
    }
    prefsStore.setState({ settingsOpen: true });
    render(
      <>
        <MainLayout />
        <WithDialog />
      </>,
    );
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(prefsStore.getState().settingsOpen).toBe(true);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(prefsStore.getState().settingsOpen).toBe(false);
  });
});

describe('single keys behind open widgets', () => {
  function Keys({ dialog }: { dialog: boolean }) {
    useKeyboardShortcuts();
    return <ConfirmDialog open={dialog} title="Delete?" message="" onConfirm={() => {}} onCancel={() => {}} />;
  }

  it.each([
    ['with a dialog open, # and k do nothing', true, [] as string[], 20],
    ['without one, # trashes and k moves', false, ['trash 20'], 10],
  ])('%s', (_what, dialog, acted, selectedAfterK) => {
    const calls: string[] = [];
    const threads = [10, 20].map((id) => ({ id, accountId: 1, folderId: 1, hasUnread: false, isPinned: false, category: 'people' }));
    plugMailList(create<Partial<MailListSeam>>()(() => ({ threads, trashThread: (id: number) => calls.push(`trash ${id}`) })) as never);
    prefsStore.setState({ selectedThreadId: 20 });
    render(<Keys dialog={dialog} />);
    fireEvent.keyDown(document.body, { key: '#', shiftKey: true });
    expect(calls).toEqual(acted);
    prefsStore.setState({ selectedThreadId: 20 });
    fireEvent.keyDown(document.body, { key: 'k' });
    expect(prefsStore.getState().selectedThreadId).toBe(selectedAfterK);
  });

  it('Ctrl+Q in an input quits through the host', async () => {
    render(
      <>
        <Keys dialog={false} />
        <input aria-label="field" />
      </>,
    );
    fireEvent.keyDown(screen.getByLabelText('field'), { key: 'q', ctrlKey: true });
    await vi.waitFor(() => expect(cmds()).toEqual(['app_quit']));
  });
});

describe('TitleBar', () => {
  it.each([
    ['Minimize', null, ['host:window|minimize']],
    ['Maximize', null, ['host:window|toggle_maximize']],
    ['Close', true, ['host:tray|shown', 'host:window|hide']],
    // Without a tray the window could not come back: Close quits.
    ['Close', false, ['host:tray|shown', 'app_quit']],
  ])('%s (tray shown: %s) calls %j', async (name, trayShown, expected) => {
    fake.answer = (cmd) => (cmd === 'host:tray|shown' ? trayShown : cmd === 'host:window|is_maximized' ? false : null);
    render(<TitleBar />);
    fake.calls.length = 0;
    fireEvent.click(screen.getByRole('button', { name }));
    await vi.waitFor(() => expect(cmds()).toEqual(expected));
  });

  it('reads Restore while maximised', async () => {
    fake.answer = (cmd) => (cmd === 'host:window|is_maximized' ? true : null);
    render(<TitleBar />);
    expect(await screen.findByRole('button', { name: 'Restore' })).toBeTruthy();
  });

  it.each([
    ['a primary press moved past the threshold drags', '.titlebar-name', { button: 0, detail: 1 }, 6, ['host:window|start_dragging']],
    ['a press that hardly moves does not', '.titlebar-name', { button: 0, detail: 1 }, 2, []],
    ['a double press toggles maximise', '.titlebar', { button: 0, detail: 2 }, 0, ['host:window|toggle_maximize']],
    ['a secondary press does nothing', '.titlebar', { button: 2, detail: 1 }, 40, []],
    ['a press on a button does not drag', '.titlebar-buttons', { button: 0, detail: 1 }, 40, []],
  ])('%s', async (_what, selector, init, distance, expected) => {
    render(<TitleBar />);
    await Promise.resolve();
    fake.calls.length = 0;
    fireEvent.mouseDown(document.querySelector(selector)!, { ...init, clientX: 100, clientY: 20 });
    fireEvent.mouseMove(window, { buttons: 1, clientX: 100 + distance, clientY: 20 });
    await Promise.resolve();
    expect(cmds().filter((c) => c !== 'host:window|is_maximized')).toEqual(expected);
    fireEvent.mouseUp(window);
  });

  it('a press released before moving drags nothing afterwards', async () => {
    render(<TitleBar />);
    await Promise.resolve();
    fake.calls.length = 0;
    fireEvent.mouseDown(document.querySelector('.titlebar-name')!, { button: 0, detail: 1, clientX: 100, clientY: 20 });
    fireEvent.mouseUp(window);
    fireEvent.mouseMove(window, { buttons: 1, clientX: 160, clientY: 20 });
    await Promise.resolve();
    expect(cmds().filter((c) => c !== 'host:window|is_maximized')).toEqual([]);
  });
});

describe('ListSplitter', () => {
  it('follows the captured pointer, clamped, until it is released', () => {
    const onChange = vi.fn();
    render(<ListSplitter value={400} onChange={onChange} />);
    const bar = screen.getByRole('separator');
    bar.setPointerCapture = vi.fn();
    fireEvent.pointerDown(bar, { pointerId: 7, button: 0, clientX: 600 });
    fireEvent.pointerMove(bar, { pointerId: 8, clientX: 650 });
    fireEvent.pointerMove(bar, { pointerId: 7, clientX: 650 });
    fireEvent.pointerMove(bar, { pointerId: 7, clientX: 1200 });
    fireEvent.pointerMove(bar, { pointerId: 7, clientX: 100 });
    fireEvent.pointerUp(bar, { pointerId: 7 });
    fireEvent.pointerMove(bar, { pointerId: 7, clientX: 700 });
    expect(onChange.mock.calls.map((c) => c[0])).toEqual([450, 720, 320]);
    expect(bar.setPointerCapture).toHaveBeenCalledWith(7);
  });

  it('ignores a press of another button', () => {
    const onChange = vi.fn();
    render(<ListSplitter value={400} onChange={onChange} />);
    const bar = screen.getByRole('separator');
    fireEvent.pointerDown(bar, { pointerId: 1, button: 2, clientX: 600 });
    fireEvent.pointerMove(bar, { pointerId: 1, clientX: 650 });
    expect(onChange).not.toHaveBeenCalled();
  });
});

describe('CrashBoundary', () => {
  it('shows the crash card after a render error; Try again draws anew', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail = true;
    function Fragile() {
      if (fail) throw new Error('list exploded');
      return <p>all well</p>;
    }
    render(
      <CrashBoundary>
        <Fragile />
      </CrashBoundary>,
    );
    expect(screen.getByRole('heading', { name: 'Something went wrong' })).toBeTruthy();
    expect(screen.getByText('list exploded')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Reload window' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Close' })).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith('Pelory crashed:', expect.any(Error), expect.any(String));
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(screen.getByText('all well')).toBeTruthy();
  });
});
