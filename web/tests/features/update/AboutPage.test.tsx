// @vitest-environment happy-dom
import '../../kit/dom';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { UpdateInfo } from '../../../src/domain/update';
import { AboutPage } from '../../../src/features/update';
import { updateStore, type AboutState } from '../../../src/stores/updateStore';

const INFO: UpdateInfo = {
  current: '0.5.3',
  latest: '0.6.0',
  url: 'https://site/r/0.6.0',
  publishedAt: '',
  notes: '## Fixes\n- **Faster** start <b>not bold</b>\n\nA paragraph.',
  prerelease: true,
  portable: { exeUrl: 'https://site/Pelory', sigUrl: 'https://site/Pelory.sig' },
};
const WRITABLE = { canInstall: true, executable: '/opt/p/pelory', blockedReason: null };
const BLOCKED = { canInstall: false, executable: '/opt/p/pelory', blockedReason: '/opt/p is not writable — download the new version manually' };

let root: Root;
let host: HTMLDivElement;

beforeEach(async () => {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root.render(<AboutPage />));
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

async function show(about: AboutState, more: Partial<ReturnType<typeof updateStore.getState>> = {}) {
  await act(async () => updateStore.setState({ about, ...more }));
}

const text = () => host.textContent ?? '';
const buttons = () => [...host.querySelectorAll('button')].map((b) => [b.textContent, b.disabled]);

describe('the About page', () => {
  it.each([
    [{ kind: 'idle' }, 'Compare your version against the latest release.', ['Check for updates', false]],
    [{ kind: 'checking' }, 'Checking…', ['Checking…', true]],
    [{ kind: 'current', current: '0.5.3' }, "You're on the latest version (v0.5.3).", ['Check for updates', false]],
    [{ kind: 'error', message: 'localhost returned 404' }, "Couldn't check for updates: localhost returned 404", ['Check for updates', false]],
    [{ kind: 'available', info: INFO }, "v0.6.0 is available. You're on v0.5.3.", ['Download update', false]],
    [{ kind: 'downloading', latest: '0.6.0', progress: { phase: 'verifying', received: 10, total: 10 } }, 'Checking the signature on v0.6.0…', ['Downloading…', true]],
    [{ kind: 'ready', latest: '0.6.0' }, 'v0.6.0 is verified and ready. Pelory will close and reopen; your data folder is untouched.', ['Restart & install', false]],
  ] as const)('%o', async (about, line, button) => {
    await show(about as AboutState, { status: WRITABLE, found: INFO });
    expect(text()).toContain(line);
    expect(buttons()).toContainEqual(button);
  });

  it('offers the release page when the folder is not writable, and says why', async () => {
    await show({ kind: 'available', info: INFO }, { status: BLOCKED, found: INFO });
    expect(buttons()).toContainEqual(['Open release page', false]);
    expect(text()).not.toContain('Download update');
    expect(text()).toContain(BLOCKED.blockedReason);
  });

  it('shows a pulsing full bar and the received size when the total is unknown', async () => {
    await show({ kind: 'downloading', latest: '0.6.0', progress: { phase: 'downloading', received: 2048, total: null } }, { found: INFO });
    const bar = host.querySelector('[role="progressbar"]')!;
    expect(bar.getAttribute('aria-label')).toBe('Update download');
    expect(bar.hasAttribute('aria-valuenow')).toBe(false);
    expect(host.querySelector('.update-bar-pulse')).not.toBeNull();
    expect(host.querySelector('.update-progress-line')?.textContent).toBe('2 KB');
    await show({ kind: 'downloading', latest: '0.6.0', progress: { phase: 'downloading', received: 512, total: 2048 } });
    expect(bar.getAttribute('aria-valuenow')).toBe('25');
    expect(host.querySelector('.update-progress-line')?.textContent).toBe('512 B of 2 KB · 25%');
  });

  it('shows the notes as text blocks, never as markup', async () => {
    await show({ kind: 'available', info: INFO }, { status: WRITABLE, found: INFO });
    const summary = host.querySelector('summary')!;
    expect(summary.textContent).toBe("What's new in v0.6.0");
    const details = host.querySelector('details')!;
    await act(async () => {
      details.open = true;
      details.dispatchEvent(new Event('toggle'));
    });
    expect(summary.textContent).toBe("Hide what's new");
    const notes = host.querySelector('.update-notes-body')!;
    expect(notes.querySelector('b')).toBeNull();
    expect([...notes.children].map((c) => c.textContent)).toEqual([
      'This is a pre-release.',
      'Fixes',
      '• Faster start <b>not bold</b>',
      'A paragraph.',
    ]);
  });

  it('notes that the start-up check is off', async () => {
    await show({ kind: 'idle' }, { autoCheck: false });
    expect(text()).toContain('Pelory will never check for updates on its own.');
    const off = host.querySelector('[role="radiogroup"] [aria-checked="true"]');
    expect(off?.textContent).toBe('Off');
  });
});
