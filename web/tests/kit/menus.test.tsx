// @vitest-environment happy-dom
import './dom';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ColourMenu, type ColourEntry } from '../../src/kit/ColourMenu';
import { FolderMenu, type MenuFolder } from '../../src/kit/FolderMenu';

afterEach(cleanup);

const item = (name: string) => screen.getByRole('menuitem', { name });

describe('FolderMenu', () => {
  function open(folder: MenuFolder, hidden = false) {
    const calls: string[] = [];
    const cb = (what: string) => (f: MenuFolder) => calls.push(`${what} ${f.path}`);
    render(
      <FolderMenu
        state={{ x: 20, y: 30, folder }}
        hidden={hidden}
        onClose={() => calls.push('close')}
        onRequestRename={cb('rename')}
        onRequestDelete={cb('delete')}
        onToggleHidden={cb('toggle')}
      />,
    );
    return calls;
  }

  it.each([
    ['the inbox', { path: 'INBOX', name: 'Inbox', specialUse: 'inbox' }, { Hide: 'Inbox is always shown', 'Rename…': 'System folders keep their name', 'Delete…': 'Inbox cannot be deleted' }],
    ['the Sent folder', { path: 'Sent', name: 'Sent', specialUse: 'sent' }, { Hide: null, 'Rename…': 'System folders keep their name', 'Delete…': null }],
    ['a user folder', { path: 'Work/2024', name: '2024' }, { Hide: null, 'Rename…': null, 'Delete…': null }],
  ])('on %s: disabled items and their hints', (_name, folder, expected) => {
    open(folder);
    for (const [label, hint] of Object.entries(expected)) {
      expect(item(label).getAttribute('aria-disabled')).toBe(hint ? 'true' : null);
      expect(item(label).getAttribute('title')).toBe(hint);
    }
  });

  it('a chosen item closes the menu first, then calls back; a disabled one does nothing', () => {
    const calls = open({ path: 'Work', name: 'Work' }, true);
    fireEvent.click(item('Show'));
    fireEvent.click(item('Delete…'));
    expect(calls).toEqual(['close', 'toggle Work', 'close', 'delete Work']);

    cleanup();
    const inbox = open({ path: 'INBOX', name: 'Inbox', specialUse: 'inbox' });
    fireEvent.click(item('Delete…'));
    expect(inbox).toEqual([]);
  });

  it('Escape and a press outside close it; a press inside does not', () => {
    const calls = open({ path: 'Work', name: 'Work' });
    fireEvent.mouseDown(item('Hide'));
    expect(calls).toEqual([]);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    fireEvent.mouseDown(document.body);
    expect(calls).toEqual(['close', 'close']);
  });
});

describe('ColourMenu', () => {
  const entry = (address: string, color: string | null): ColourEntry => ({ accountId: 1, address, email: 'me@corp.example', color });

  function open(view: ColourEntry, peers: ColourEntry[], fromKeyboard = false) {
    const onPick = vi.fn();
    const onClose = vi.fn();
    render(<ColourMenu state={{ x: 5, y: 5, view, fromKeyboard }} peers={peers} onClose={onClose} onPick={onPick} />);
    return { onPick, onClose };
  }

  it('is named for the entry and marks the current colour, compared in upper case', () => {
    open(entry('sales@Corp.Example', '#c94a3b'), []);
    expect(screen.getByRole('menu', { name: 'Color of me@corp.example' })).toBeTruthy();
    const checked = screen.getAllByRole('radio').filter((r) => r.getAttribute('aria-checked') === 'true');
    expect(checked.map((r) => r.getAttribute('aria-label'))).toEqual(['Red']);
  });

  it.each([
    ['the default colour shows neither item', '#5B8DEF', ['#5B8DEF', '#C94A3B'], []],
    ['a chosen colour with differing peers shows both', '#2E7D4F', ['#2E7D4F', '#C94A3B'], ['Use this color for all @corp.example', 'Automatic color']],
    ['peers all alike show only Automatic', '#2E7D4F', ['#2E7D4F', '#2e7d4f'], ['Automatic color']],
    ['a single peer shows only Automatic', '#2E7D4F', ['#2E7D4F'], ['Automatic color']],
  ])('%s', (_what, colour, peerColours, items) => {
    const view = entry('sales@Corp.Example', colour);
    open(view, peerColours.map((c, i) => (i === 0 ? view : entry(`p${i}@corp.example`, c))));
    expect(screen.queryAllByRole('menuitem').map((m) => m.textContent)).toEqual(items);
    expect(document.querySelector('.menu-divider') !== null).toBe(items.length > 0);
  });

  it('picks close first and hand over the entries and the colour', () => {
    const view = entry('a@corp.example', '#2E7D4F');
    const peers = [view, entry('b@corp.example', '#C94A3B')];
    const { onPick, onClose } = open(view, peers);
    fireEvent.click(screen.getByRole('radio', { name: 'Teal' }));
    expect(onClose.mock.invocationCallOrder[0]).toBeLessThan(onPick.mock.invocationCallOrder[0]);
    expect(onPick).toHaveBeenLastCalledWith([view], '#1F8C7D');
    fireEvent.click(item('Use this color for all @corp.example'));
    expect(onPick).toHaveBeenLastCalledWith(peers, '#2E7D4F');
    fireEvent.click(item('Automatic color'));
    expect(onPick).toHaveBeenLastCalledWith([view], null);
  });

  it('from the keyboard the current swatch takes the focus and arrows ring through the buttons', () => {
    open(entry('a@corp.example', '#4A5973'), [], true);
    const focused = () => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent;
    expect(focused()).toBe('Slate');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' });
    expect(focused()).toBe('Automatic color');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(focused()).toBe('Red');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowLeft' });
    expect(focused()).toBe('Automatic color');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect(focused()).toBe('Slate');
  });

  it('Escape closes it and goes no further', () => {
    const { onClose } = open(entry('a@corp.example', null), []);
    const beyond = vi.fn();
    window.addEventListener('keydown', beyond);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    window.removeEventListener('keydown', beyond);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(beyond).not.toHaveBeenCalled();
  });
});
