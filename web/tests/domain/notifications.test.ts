import { describe, expect, it } from 'vitest';
import { badgeTotal, entryLabel, inQuietHours, labelEntry, newMailBody, newMailTitle, type LabelEntry } from '../../src/domain/notifications';

const at = (hh: number, mm: number) => new Date(2026, 5, 10, hh, mm);

describe('quiet hours', () => {
  it.each<[string, string, number, number, boolean]>([
    ['22:00', '08:00', 23, 30, true],
    ['22:00', '08:00', 7, 59, true],
    ['22:00', '08:00', 8, 0, false],
    ['22:00', '08:00', 21, 59, false],
    ['9:00', '17:00', 9, 0, true],
    ['09:00', '17:00', 16, 59, true],
    ['09:00', '17:00', 17, 0, false],
    ['08:00', '08:00', 8, 0, false],
    ['8h', '17:00', 12, 0, false],
    ['08:00', '17:0', 12, 0, false],
  ])('%s to %s at %d:%d → %s', (start, end, hh, mm, quiet) => {
    expect(inQuietHours(start, end, at(hh, mm))).toBe(quiet);
  });
});

describe('texts', () => {
  it.each<[number, string | null, string]>([
    [3, 'Sales', '3 new messages for Sales'],
    [1, 'Sales', 'New message for Sales'],
    [2, null, '2 new messages'],
  ])('%d for %s', (count, label, title) => {
    expect(newMailTitle(count, label)).toBe(title);
  });
  it('joins sender and subject', () => {
    expect(newMailBody('Ann <a@x>', 'Hi & <b>')).toBe('Ann <a@x>: Hi & <b>');
  });
});

describe('badge total', () => {
  it('counts inboxes whose name and path lack the whole word spam or junk', () => {
    expect(
      badgeTotal([
        { specialUse: 'inbox', name: 'Inbox', path: 'INBOX', unreadCount: 3 },
        { specialUse: 'inbox', name: 'Spamfilter', path: 'Spamfilter', unreadCount: 4 },
        { specialUse: 'inbox', name: 'Spam', path: 'Spam', unreadCount: 50 },
        { specialUse: 'inbox', name: 'Mail', path: 'INBOX.Junk Mail', unreadCount: 60 },
        { specialUse: 'archive', name: 'Archive', path: 'Archive', unreadCount: 70 },
        { specialUse: 'inbox', name: 'Other', path: 'Other' },
      ]),
    ).toBe(7);
  });
});

describe('label', () => {
  const entries: LabelEntry[] = [
    { address: null, displayName: ' ', email: 'ann@example.com' },
    { address: 'sales@example.com', displayName: 'Sales', email: 'sales@example.com' },
    { address: 'help@example.com', displayName: 'Help', email: 'help@example.com' },
  ];
  it.each<[string, boolean, { to?: string[]; cc?: string[] }[], string]>([
    ['all for one address', true, [{ to: ['Team <SALES@example.com>'] }, { to: ['x@y'], cc: ['sales@example.com'] }], 'Sales'],
    ['addresses differ', true, [{ to: ['sales@example.com'] }, { to: ['help@example.com'] }], 'ann@example.com'],
    ['no per-address inbox', false, [{ to: ['sales@example.com'] }], 'ann@example.com'],
    ['no matching address', true, [{ to: ['other@example.com'] }], 'ann@example.com'],
  ])('%s', (_name, perAddress, summaries, label) => {
    expect(entryLabel(labelEntry(entries, perAddress, summaries))).toBe(label);
  });
});
