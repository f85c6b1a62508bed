// @vitest-environment happy-dom
import '../../kit/dom';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { SettingsOverlay, registerSettingsPage } from '../../../src/features/settings';
import { prefsStore } from '../../../src/stores/prefsStore';
import { indexRunStore } from '../../../src/stores/settingsActions';

let root: Root;
let host: HTMLDivElement;

function mount() {
  act(() => root.render(prefsStore.getState().settingsOpen ? <SettingsOverlay /> : null));
}

beforeEach(() => {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const page = () => host.querySelector<HTMLElement>('.settings-page');
const go = (id: string) => act(() => host.querySelector<HTMLElement>(`[data-page="${id}"]`)!.click());
const radio = (group: string, label: string) =>
  [...host.querySelectorAll<HTMLElement>(`[role="radiogroup"][aria-label="${group}"] [role="radio"]`)].find((b) => b.textContent === label)!;

describe('the settings overlay', () => {
  it('always opens on Mail accounts; a page shows what is registered for it', () => {
    prefsStore.getState().openSettings();
    mount();
    expect(page()?.dataset.page).toBe('accounts');
    expect(page()?.querySelector('.settings-page-title')?.textContent).toBe('Mail accounts');
    go('general');
    expect(page()?.textContent).toContain('Global behaviour of the app.');
    act(() => prefsStore.getState().closeSettings());
    mount();
    act(() => prefsStore.getState().openSettings());
    mount();
    expect(page()?.dataset.page).toBe('accounts');
    expect(host.querySelector('[aria-current="page"]')?.textContent).toBe('Mail accounts');

    registerSettingsPage('rules', () => <p>rules here</p>);
    go('rules');
    expect(page()?.textContent).toBe('rules here');
  });

  it.each([
    ['Theme', 'Dark', () => prefsStore.getState().theme, 'dark'],
    ['Reading pane', 'Off', () => prefsStore.getState().readingPane, 'off'],
    ['Sync interval', 'Manual', () => prefsStore.getState().syncIntervalMs, 0],
    ['Mark messages as read on open', 'Off', () => prefsStore.getState().dontMarkReadOnOpen, true],
  ] as const)('%s → %s', (group, label, read, expected) => {
    prefsStore.getState().openSettings();
    mount();
    go(group === 'Theme' || group === 'Reading pane' ? 'appearance' : 'general');
    act(() => radio(group, label).click());
    expect(read()).toBe(expected);
    expect(radio(group, label).getAttribute('aria-checked')).toBe('true');
  });

  it('shows the progress of an index run started before the General page was drawn again', () => {
    indexRunStore.setState({ running: true, progress: { done: 3, total: 8 } });
    try {
      prefsStore.getState().openSettings();
      mount();
      go('general');
      const button = [...host.querySelectorAll('button')].find((b) => b.textContent?.startsWith('Indexing'));
      expect(button?.textContent).toBe('Indexing 3 / 8…');
      expect(button?.disabled).toBe(true);
    } finally {
      indexRunStore.setState({ running: false, progress: null });
    }
  });

  it('closes with its close button', () => {
    prefsStore.getState().openSettings();
    mount();
    act(() => host.querySelector<HTMLElement>('[aria-label="Close settings"]')!.click());
    expect(prefsStore.getState().settingsOpen).toBe(false);
  });

  it('lists the shortcuts on the Keyboard page, group by group, with the keys of each row', () => {
    prefsStore.getState().openSettings();
    mount();
    go('keyboard');
    const groups = [...page()!.querySelectorAll<HTMLElement>('.keyboard-group')];
    expect(groups.map((g) => g.querySelector('h3')?.textContent)).toEqual([
      'Navigation',
      'Selection',
      'Compose',
      'Actions (single or bulk)',
      'Sidebar',
      'App',
    ]);
    const rows = (g: HTMLElement) =>
      [...g.querySelectorAll('.keyboard-row')].map((r) => [
        r.querySelector('dt')?.textContent,
        [...r.querySelectorAll('kbd')].map((k) => k.textContent),
        r.querySelector('dd')?.textContent,
      ]);
    expect(rows(groups[0])[0]).toEqual(['Next conversation (within active category)', ['↓', 'j'], '↓orj']);
    expect(rows(groups[5]).at(-1)).toEqual(["Quit Pelory (bypasses 'Close to tray')", ['Ctrl+Q'], 'Ctrl+Q']);
  });
});
