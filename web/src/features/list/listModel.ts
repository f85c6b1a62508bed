// What the message list derives from the store's conversations: the visible ones, the Pinned
// section, the tab's list, the counts, and the menu's place. Pure functions.
import type { Thread } from '../../domain/threading';
import type { ListFilter, ListSort } from '../../stores/prefsStore';

export type TabId = 'all' | 'unread' | 'people' | 'newsletters' | 'notifications';

export const TABS: { id: TabId; label: string }[] = [
  { id: 'all', label: 'All' },
  { id: 'unread', label: 'Unread' },
  { id: 'people', label: 'People' },
  { id: 'newsletters', label: 'Newsletters' },
  { id: 'notifications', label: 'Notifications' },
];

export const FILTERS: { id: ListFilter; label: string }[] = [
  { id: 'all', label: 'All' },
  { id: 'unread', label: 'Unread only' },
  { id: 'attachments', label: 'Has attachments' },
];

export const SORTS: { id: ListSort; label: string }[] = [
  { id: 'newest', label: 'Newest' },
  { id: 'oldest', label: 'Oldest' },
];

export interface VisibleOptions {
  starredView: boolean;
  filter: ListFilter;
  sort: ListSort;
  query: string;
}

// The lower-cased texts a query searches, kept per conversation object: the store replaces a
// conversation when it changes, so each is lower-cased once however many keystrokes follow.
const searchTexts = new WeakMap<Thread, string[]>();

function searchTextsOf(t: Thread): string[] {
  let texts = searchTexts.get(t);
  if (!texts) {
    texts = [t.subject.toLowerCase(), t.snippet.toLowerCase(), ...t.participants.map((p) => p.toLowerCase())];
    searchTexts.set(t, texts);
  }
  return texts;
}

export function visibleThreads(threads: readonly Thread[], o: VisibleOptions): Thread[] {
  const q = o.query.trim().toLowerCase();
  const kept = threads.filter((t) => {
    if (o.starredView && !t.isPinned) return false;
    if (o.filter === 'unread' && !t.hasUnread) return false;
    if (o.filter === 'attachments' && !t.hasAttachments) return false;
    if (q === '') return true;
    return searchTextsOf(t).some((text) => text.includes(q));
  });
  const sign = o.sort === 'oldest' ? 1 : -1;
  // The store keeps conversations newest first: a pass that finds them in order spares the sort.
  let ordered = true;
  for (let i = 1; i < kept.length && ordered; i++) ordered = sign * (kept[i - 1].lastMessageAt - kept[i].lastMessageAt) <= 0;
  return ordered ? kept : kept.sort((a, b) => sign * (a.lastMessageAt - b.lastMessageAt));
}

const inTab = (t: Thread, tab: string) => tab === 'all' || (tab === 'unread' ? t.hasUnread : t.category === tab);

export interface Sections {
  pinned: Thread[];
  main: Thread[];
  /** Pinned, then main: the order of range selection. */
  order: number[];
}

export function listSections(visible: readonly Thread[], tab: string, starredView: boolean): Sections {
  const pinned = starredView ? [] : visible.filter((t) => t.isPinned);
  const main = visible.filter((t) => (starredView || !t.isPinned) && inTab(t, tab));
  return { pinned, main, order: [...pinned, ...main].map((t) => t.id) };
}

export type TabCounts = Record<TabId, number>;

export function tabCounts(visible: readonly Thread[]): TabCounts {
  const counts: TabCounts = { all: 0, unread: 0, people: 0, newsletters: 0, notifications: 0 };
  for (const t of visible) {
    if (!t.hasUnread) continue;
    counts.all++;
    if (t.category === 'people' || t.category === 'newsletters' || t.category === 'notifications') counts[t.category]++;
  }
  return counts;
}

/** "All" and "Unread" never show a count. */
export function shownTabCount(tab: TabId, counts: TabCounts): number | null {
  if (tab === 'all' || tab === 'unread') return null;
  return counts[tab] > 0 ? counts[tab] : null;
}

/** The unread conversations "Mark as read" works on: the Pinned ones included. */
export function markReadTargets(visible: readonly Thread[], tab: string): number[] {
  return visible
    .filter((t) => t.hasUnread && (tab === 'all' || tab === 'unread' || t.category === tab))
    .map((t) => t.id);
}

export function countsLine(loading: boolean, visible: number, unread: number): string {
  if (loading) return 'Loading…';
  const head = `${visible} ${visible === 1 ? 'conversation' : 'conversations'}`;
  return unread > 0 ? `${head} · ${unread} unread` : head;
}

export const MENU_WIDTH = 200;
export const MENU_HEIGHT = 320;
const MENU_MARGIN = 8;

export function menuPosition(x: number, y: number, width: number, height: number): { left: number; top: number } {
  return {
    left: Math.min(x, width - MENU_WIDTH - MENU_MARGIN),
    top: Math.min(y, height - MENU_HEIGHT - MENU_MARGIN),
  };
}

/** Whether the Unread tab should ask the server for the rest of the folder's unread mail. */
export function needsUnreadCompletion(expected: number, loadedUnread: number): boolean {
  return expected > 0 && loadedUnread < expected;
}
