import { describe, expect, it } from 'vitest';
import type { Folder } from '../../../src/domain/folderModel';
import {
  entryBadgeCount,
  folderBadgeCount,
  folderById,
  folderStructureKey,
  folderIcon,
  inboxUnread,
  inboxUnreadOf,
  renamedFolderPath,
  unreadBadgeText,
} from '../../../src/features/sidebar/sidebarRules';

const folder = (over: Partial<Folder>): Folder => ({
  id: 1,
  accountId: 1,
  name: 'Inbox',
  path: 'INBOX',
  delimiter: '/',
  specialUse: 'inbox',
  unreadCount: 0,
  ...over,
});

describe('renamedFolderPath', () => {
  it.each([
    ['Work/2024.Q1', '/', 'Old', 'Work/Old'],
    ['Projects/2024', '/', 'Old', 'Projects/Old'],
    ['INBOX.Lists.Rust', '.', 'Go', 'INBOX.Lists.Go'],
    ['Top', '/', 'New', 'New'],
    ['Work/2024.Q1', null, 'Old', 'Work/2024.Old'],
    ['a.b/c', null, 'X', 'a.b/X'],
    ['Plain', null, 'X', 'X'],
  ])('%s (delimiter %s) renamed %s is %s', (path, delimiter, name, expected) => {
    expect(renamedFolderPath({ path, delimiter }, name)).toBe(expected);
  });
});

describe('inboxUnread', () => {
  it('sums the inboxes but one named with the whole word junk or spam', () => {
    const folders = [
      folder({ unreadCount: 3 }),
      folder({ id: 2, name: 'Junk Inbox', path: 'Junk Inbox', unreadCount: 50 }),
      folder({ id: 3, name: 'Junkyard', path: 'INBOX/Junkyard', unreadCount: 2 }),
      folder({ id: 4, name: 'X', path: 'Spam/In', unreadCount: 9 }),
      folder({ id: 5, accountId: 2, unreadCount: 100 }),
      folder({ id: 6, specialUse: 'sent', name: 'Sent', path: 'Sent', unreadCount: 7 }),
    ];
    expect(inboxUnread(folders, 1)).toBe(5);
  });
});

describe('badges', () => {
  const counts = { byAddress: { 'a@x.y': 4 }, rest: 6 };
  it.each([
    ['an open address', true, 'a@x.y', counts, 4],
    ['an address without a count', true, 'b@x.y', counts, 0],
    ['the own entry', true, null, counts, 6],
    ['the own entry before counts', true, null, undefined, 11],
    ['no address mode', false, 'a@x.y', counts, 11],
  ] as const)('inbox with %s', (_label, mode, open, c, expected) => {
    expect(folderBadgeCount(folder({ unreadCount: 11 }), mode, open, c)).toBe(expected);
  });

  it.each([
    ['a@x.y', true, counts, 4],
    [null, true, counts, 6],
    [null, true, undefined, 9],
    [null, false, counts, 9],
  ] as const)('entry %s (entries %s)', (address, has, c, expected) => {
    expect(entryBadgeCount(address, has, c, 9)).toBe(expected);
  });

  it.each([
    [1, '1'],
    [999, '999'],
    [1000, '999+'],
    [1200, '999+'],
  ])('%i reads %s', (n, text) => {
    expect(unreadBadgeText(n)).toBe(text);
  });
});

describe('folderIcon', () => {
  it.each([
    [{ name: 'Whatever', specialUse: 'spam' }, 'shield'],
    [{ name: 'Snoozed' }, 'clock'],
    [{ name: 'Flagged items' }, 'star'],
    [{ name: 'Lixo Electrónico' }, 'shield'],
    [{ name: 'Lixo' }, 'bin'],
    [{ name: 'Old Bin' }, 'bin'],
    [{ name: 'Cabinet' }, 'folder'],
    [{ name: 'Projects' }, 'folder'],
  ])('%j → %s', (f, icon) => {
    expect(folderIcon(f)).toBe(icon);
  });
});

describe('the per-list indexes', () => {
  it('answer like the plain rules, and anew for a new list', () => {
    const folders = [
      folder({ unreadCount: 3 }),
      folder({ id: 2, name: 'Junk', path: 'Junk', unreadCount: 50 }),
      folder({ id: 3, accountId: 2, unreadCount: 4 }),
    ];
    expect([inboxUnreadOf(folders, 1), inboxUnreadOf(folders, 2), inboxUnreadOf(folders, 9)]).toEqual([
      inboxUnread(folders, 1),
      inboxUnread(folders, 2),
      0,
    ]);
    const next = folders.map((f) => (f.id === 1 ? { ...f, unreadCount: 5 } : f));
    expect(inboxUnreadOf(next, 1)).toBe(5);
    expect(folderById(next, 1)?.unreadCount).toBe(5);
    expect(folderById(folders, 1)?.unreadCount).toBe(3);
    // Places of an earlier list never answer for a list in another order or without the folder.
    const reordered = [next[2], next[0]];
    expect(folderById(reordered, 1)?.unreadCount).toBe(5);
    expect(folderById(reordered, 3)?.accountId).toBe(2);
    expect(folderById(reordered, 2)).toBeUndefined();
    expect(folderById(folders, 2)?.name).toBe('Junk');
  });

  it('keep the structure key through count changes and change it with a rename', () => {
    const folders = [folder({ unreadCount: 3 }), folder({ id: 2, name: 'Work', path: 'Work' })];
    const key = folderStructureKey(folders, 1);
    const counted = folders.map((f) => ({ ...f, unreadCount: f.unreadCount + 1 }));
    expect(folderStructureKey(counted, 1)).toBe(key);
    const renamed = counted.map((f) => (f.id === 2 ? { ...f, name: 'Jobs', path: 'Jobs' } : f));
    expect(folderStructureKey(renamed, 1)).not.toBe(key);
    expect(folderStructureKey(folders, 1)).toBe(key);
    expect(folderStructureKey(folders, 2)).toBe('');
  });
});
