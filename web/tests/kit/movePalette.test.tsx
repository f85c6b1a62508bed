// @vitest-environment happy-dom
import './dom';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { create } from 'zustand';
import { plugAccounts, plugMailList, type AccountsSeam, type MailListSeam, type SeamFolder } from '../../src/app/seams';
import { DEFAULT_PREFERENCES } from '../../src/domain/preferences';
import { MovePalette } from '../../src/kit/MovePalette';
import { INITIAL_TRANSIENT_STATE, prefsStore } from '../../src/stores/prefsStore';

const folder = (id: number, accountId: number, path: string, name = path.split('/').at(-1)!): SeamFolder => ({ id, accountId, path, name });
const FOLDERS = [
  folder(1, 1, 'INBOX', 'Inbox'),
  folder(2, 1, 'Archive'),
  folder(3, 1, 'Projects/Clients/Acme'),
  folder(4, 1, 'Projects/Internal'),
  folder(5, 2, 'Projects/Other account'),
];

let moveToFolder: ReturnType<typeof vi.fn<(threadId: number, folderPath: string) => void>>;

beforeEach(() => {
  moveToFolder = vi.fn<(threadId: number, folderPath: string) => void>();
  prefsStore.setState({ ...DEFAULT_PREFERENCES, ...INITIAL_TRANSIENT_STATE });
  plugMailList(
    create<Partial<MailListSeam>>()(() => ({
      threads: [{ id: 77, accountId: 1, folderId: 1, hasUnread: false, isPinned: false, category: 'people' }],
      moveToFolder,
    })) as never,
  );
  plugAccounts(create<Partial<AccountsSeam>>()(() => ({ folders: FOLDERS })) as never);
});
afterEach(() => {
  cleanup();
  plugMailList(null);
  plugAccounts(null);
});

const rowNames = () => screen.queryAllByRole('option').map((o) => o.querySelector('.palette-row-name')?.textContent);
const input = () => screen.getByPlaceholderText<HTMLInputElement>('Move to folder…');

describe('MovePalette', () => {
  it('shows nothing until a known thread is the move target', () => {
    render(<MovePalette />);
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => prefsStore.getState().openMove(999));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('offers the account folders other than the thread own one; a path part finds nested folders', () => {
    render(<MovePalette />);
    act(() => prefsStore.getState().openMove(77));
    expect(document.activeElement).toBe(input());
    expect(rowNames()).toEqual(['Archive', 'Acme', 'Internal']);
    fireEvent.change(input(), { target: { value: '  clients/ ' } });
    expect(rowNames()).toEqual(['Acme']);
    expect(screen.getByText('Projects/Clients/Acme')).toBeTruthy();
    fireEvent.change(input(), { target: { value: 'inbox' } });
    expect(rowNames()).toEqual([]);
    expect(screen.getByText('No matching folders.')).toBeTruthy();
  });

  it('arrows move the highlight and stop at the ends; Enter moves there and closes', () => {
    render(<MovePalette />);
    act(() => prefsStore.getState().openMove(77));
    const selected = () => screen.getAllByRole('option').findIndex((o) => o.getAttribute('aria-selected') === 'true');
    fireEvent.keyDown(input(), { key: 'ArrowUp' });
    expect(selected()).toBe(0);
    for (let i = 0; i < 5; i++) fireEvent.keyDown(input(), { key: 'ArrowDown' });
    expect(selected()).toBe(2);
    fireEvent.keyDown(input(), { key: 'Enter' });
    expect(moveToFolder).toHaveBeenCalledWith(77, 'Projects/Internal');
    expect(prefsStore.getState().moveTargetThreadId).toBeNull();
  });

  it('a highlight beyond a shorter list goes to its last row', () => {
    render(<MovePalette />);
    act(() => prefsStore.getState().openMove(77));
    fireEvent.keyDown(input(), { key: 'ArrowDown' });
    fireEvent.keyDown(input(), { key: 'ArrowDown' });
    act(() => plugAccounts(create<Partial<AccountsSeam>>()(() => ({ folders: FOLDERS.slice(0, 3) })) as never));
    fireEvent.keyDown(input(), { key: 'Enter' });
    expect(moveToFolder).toHaveBeenCalledWith(77, 'Projects/Clients/Acme');
  });

  it('Enter with no rows does nothing; Escape and the backdrop close', () => {
    render(<MovePalette />);
    act(() => prefsStore.getState().openMove(77));
    fireEvent.change(input(), { target: { value: 'nothing like it' } });
    fireEvent.keyDown(input(), { key: 'Enter' });
    expect(moveToFolder).not.toHaveBeenCalled();
    expect(prefsStore.getState().moveTargetThreadId).toBe(77);
    fireEvent.keyDown(input(), { key: 'Escape' });
    expect(prefsStore.getState().moveTargetThreadId).toBeNull();

    act(() => prefsStore.getState().openMove(77));
    expect(input().value).toBe('');
    fireEvent.mouseDown(document.querySelector('.palette-layer')!);
    expect(prefsStore.getState().moveTargetThreadId).toBeNull();
  });

  it('a click on a row moves there', () => {
    render(<MovePalette />);
    act(() => prefsStore.getState().openMove(77));
    fireEvent.click(screen.getByText('Archive'));
    expect(moveToFolder).toHaveBeenCalledWith(77, 'Archive');
  });
});
