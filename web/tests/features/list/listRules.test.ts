import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Thread } from '../../../src/domain/threading';
import { dateGroupTitle, displayNameOf, firstDayOfWeek, listDate } from '../../../src/features/list/listDates';
import { listSections, markReadTargets, menuPosition, tabCounts, visibleThreads } from '../../../src/features/list/listModel';

process.env.TZ = 'Europe/Berlin';

const thread = (id: number, over: Partial<Thread> = {}): Thread => ({
  id,
  memberUids: [id],
  unreadUids: [],
  accountId: 1,
  folderId: 2,
  subject: `Subject ${id}`,
  snippet: '',
  participants: ['ann@example.com'],
  messageCount: 1,
  hasUnread: false,
  isPinned: false,
  isImportant: false,
  hasAttachments: false,
  lastMessageAt: id * 1000,
  category: 'people',
  ...over,
});

describe('sections and counts', () => {
  const all = [
    thread(5, { isPinned: true, hasUnread: true, category: 'notifications' }),
    thread(4, { category: 'people', isPinned: true }),
    thread(3, { hasUnread: true, category: 'newsletters' }),
    thread(2, { category: 'people' }),
  ];
  it.each<[string, boolean, number[], number[]]>([
    ['people', false, [5, 4], [2]],
    ['unread', false, [5, 4], [3]],
    ['people', true, [], [4]],
    ['all', true, [], [5, 4]],
  ])('tab %s, starred view %s', (tab, starred, pinned, main) => {
    const v = visibleThreads(all, { starredView: starred, filter: 'all', sort: 'newest', query: '' });
    const s = listSections(v, tab, starred);
    expect(s.pinned.map((t) => t.id)).toEqual(pinned);
    expect(s.main.map((t) => t.id)).toEqual(main);
    expect(s.order).toEqual([...pinned, ...main]);
  });

  it('a starred unread notification counts toward its tab; mark-as-read takes the tab’s unread', () => {
    expect(tabCounts(all)).toMatchObject({ all: 2, notifications: 1, newsletters: 1, people: 0 });
    expect(markReadTargets(all, 'notifications')).toEqual([5]);
    expect(markReadTargets(all, 'all')).toEqual([5, 3]);
  });

  it('searches participants in any case and sorts oldest first', () => {
    const v = visibleThreads([thread(1, { participants: ['Zed <ZED@x.example>'] }), thread(2)], {
      starredView: false,
      filter: 'all',
      sort: 'oldest',
      query: ' zed@X ',
    });
    expect(v.map((t) => t.id)).toEqual([1]);
  });

  it('keeps the menu 8 px inside the window', () => {
    expect(menuPosition(900, 700, 1000, 800)).toEqual({ left: 792, top: 472 });
    expect(menuPosition(10, 20, 1000, 800)).toEqual({ left: 10, top: 20 });
  });
});

describe('dates', () => {
  afterEach(() => vi.unstubAllGlobals());
  const now = new Date(2026, 5, 10, 12, 0).getTime(); // a Wednesday
  it.each<[string, number, string]>([
    ['6 d 23 h ago → weekday', now - (6 * 24 + 23) * 3600_000, 'Wed'],
    ['7 d ago → month and day', now - 7 * 24 * 3600_000, 'Jun 3'],
    ['another year', new Date(2025, 11, 24, 9).getTime(), 'Dec 24, 2025'],
  ])('%s', (_name, t, primary) => {
    vi.stubGlobal('navigator', { language: 'en-US' });
    expect(listDate(t, now).primary).toBe(primary);
    expect(listDate(t, now).secondary).not.toBeNull();
  });

  it.each<[number, string]>([
    [1, 'Last week'],
    [0, 'This week'],
  ])('last Sunday on a Wednesday with first day %d is "%s"', (first, title) => {
    expect(dateGroupTitle(new Date(2026, 5, 7, 10).getTime(), now, first)).toBe(title);
  });

  it('knows today, yesterday and months', () => {
    vi.stubGlobal('navigator', { language: 'en-US' });
    expect(dateGroupTitle(now - 3600_000, now, 1)).toBe('Today');
    expect(dateGroupTitle(new Date(2026, 5, 9, 23).getTime(), now, 1)).toBe('Yesterday');
    expect(dateGroupTitle(new Date(2026, 5, 1, 9).getTime(), new Date(2026, 5, 25, 12).getTime(), 1)).toBe('Earlier this month');
    expect(dateGroupTitle(new Date(2026, 1, 1).getTime(), now, 1)).toBe('February');
    expect(dateGroupTitle(new Date(2024, 1, 1).getTime(), now, 1)).toBe('February 2024');
  });

  it.each<[string, number]>([
    ['en-US', 0],
    ['de-DE', 1],
  ])('first day of the week for %s', (language, first) => {
    vi.stubGlobal('navigator', { language });
    expect(firstDayOfWeek()).toBe(first);
  });

  it('a language that is no locale tag falls back to the default locale', () => {
    vi.stubGlobal('navigator', { language: 'C' });
    expect(listDate(now - 3 * 24 * 3600_000, now).primary).not.toBe('');
    expect([0, 1, 6]).toContain(firstDayOfWeek());
  });

  it.each<[string, string]>([
    ['"Ann Lee" <ann@x>', 'Ann Lee'],
    ['<ann@x>', '<ann@x>'],
    ['  bob@x  ', 'bob@x'],
    ['', ''],
  ])('display name of %s', (text, name) => {
    expect(displayNameOf(text)).toBe(name);
  });
});
