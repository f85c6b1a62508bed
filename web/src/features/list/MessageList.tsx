// The middle column: the open view's conversations under tabs, Pinned and date groups, windowed.
import {
  Bell,
  ChevronDown,
  FileUp,
  Inbox,
  ListFilter as FilterIcon,
  Mail,
  MailCheck,
  Megaphone,
  RefreshCw,
  Search,
  Users,
  X,
} from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { folderLabel } from '../../domain/folderModel';
import type { Thread } from '../../domain/threading';
import { classNames } from '../../kit';
import { useAccountsStore } from '../../stores/accountsStore';
import { importEmlFiles } from '../../stores/emlImport';
import { mailViewKey, useMailListStore } from '../../stores/mailListStore';
import { usePrefsStore } from '../../stores/prefsStore';
import { BulkToolbar } from './BulkToolbar';
import { groupByDate } from './listDates';
import {
  FILTERS,
  SORTS,
  TABS,
  countsLine,
  listSections,
  markReadTargets,
  needsUnreadCompletion,
  shownTabCount,
  tabCounts,
  visibleThreads,
  type TabId,
} from './listModel';
import { ListMenu } from './ListMenu';
import { slidingTabThumb } from './slidingTabThumb';
import { ThreadMenu } from './ThreadMenu';
import { ROW_HEIGHT, ThreadRow } from './ThreadRow';
import './list.css';

const TITLE_HEIGHT = 30;
const OVERSCAN_PX = 480;
const MINUTE_MS = 60_000;
const TAB_ICONS: Record<TabId, typeof Inbox> = {
  all: Inbox,
  unread: Mail,
  people: Users,
  newsletters: Megaphone,
  notifications: Bell,
};

type Item = { kind: 'title'; title: string; top: number } | { kind: 'row'; thread: Thread; top: number; position: number };

export function MessageList() {
  const activeAccountId = useAccountsStore((s) => s.activeAccountId);
  const activeFolderId = useAccountsStore((s) => s.activeFolderId);
  const folder = useAccountsStore((s) => s.folders.find((f) => f.id === s.activeFolderId) ?? null);
  const viewKey = useAccountsStore((s) =>
    s.activeAccountId !== null && s.activeFolderId !== null
      ? (s.viewFilter(s.activeAccountId, s.activeFolderId)?.key ?? '')
      : '',
  );
  const expectedUnread = useAccountsStore((s) => {
    if (s.activeAccountId === null || s.activeFolderId === null) return 0;
    const filter = s.viewFilter(s.activeAccountId, s.activeFolderId);
    const perAddress = s.addressUnread[s.activeAccountId];
    if (filter && filter.field === 'recipients' && perAddress)
      return filter.only ? (perAddress.byAddress[filter.only] ?? 0) : perAddress.rest;
    return s.folders.find((f) => f.id === s.activeFolderId)?.unreadCount ?? 0;
  });

  const threads = useMailListStore((s) => s.threads);
  const loading = useMailListStore((s) => s.loading);
  const loadingMore = useMailListStore((s) => s.loadingMore);
  const hasMore = useMailListStore((s) => s.hasMore);
  const error = useMailListStore((s) => s.error);
  const firstPageIn = useMailListStore((s) => s.firstPageIn);

  const selectedThreadId = usePrefsStore((s) => s.selectedThreadId);
  const activeCategory = usePrefsStore((s) => s.activeCategory);
  const starredView = usePrefsStore((s) => s.starredView);
  const selectedIds = usePrefsStore((s) => s.selectedIds);
  const listFilter = usePrefsStore((s) => s.listFilter);
  const listSort = usePrefsStore((s) => s.listSort);
  const listQuery = usePrefsStore((s) => s.listQuery);

  // `opening` counts the openings while the menu stays drawn: each one is a menu of its own (its focus, its opener).
  const [menu, setMenu] = useState<{ thread: Thread; x: number; y: number; fromKeyboard: boolean; opening: number } | null>(null);
  const [importing, setImporting] = useState(false);
  const [openMenu, setOpenMenu] = useState<'filters' | 'sort' | null>(null);
  const completionTried = useRef(false);

  // The open view: fetched once per change of account, folder or view key; the selection cleared.
  const folderPath = folder?.path ?? null;
  useEffect(() => {
    usePrefsStore.getState().clearSelection();
    if (activeAccountId !== null && folder && folderPath !== null)
      void useMailListStore.getState().fetchFolder(activeAccountId, folderPath, folder.id);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activeAccountId, folder?.id, folderPath, viewKey]);

  useEffect(() => {
    completionTried.current = false;
  }, [activeAccountId, activeFolderId, activeCategory, viewKey]);

  const visible = useMemo(
    () => visibleThreads(threads, { starredView, filter: listFilter, sort: listSort, query: listQuery }),
    [threads, starredView, listFilter, listSort, listQuery],
  );
  const sections = useMemo(() => listSections(visible, activeCategory, starredView), [visible, activeCategory, starredView]);
  const counts = useMemo(() => tabCounts(visible), [visible]);
  const toMarkRead = useMemo(() => markReadTargets(visible, activeCategory), [visible, activeCategory]);

  // The Unread tab asks once per view and tab for the unread mail the loaded pages lack, judged once the view's
  // own first page is in (until then the threads may still be another view's, or only the cached rows).
  const folderId = folder?.id ?? null;
  const openViewKey = useMemo(
    () => (activeAccountId !== null && folderId !== null ? mailViewKey(activeAccountId, folderId) : null),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [activeAccountId, folderId, viewKey],
  );
  const pageIn = openViewKey !== null && firstPageIn === openViewKey;
  useEffect(() => {
    if (activeCategory !== 'unread' || completionTried.current || loading || loadingMore || !pageIn) return;
    if (activeAccountId === null || !folder) return;
    completionTried.current = true;
    if (needsUnreadCompletion(expectedUnread, counts.all))
      void useMailListStore.getState().fetchAllUnread(activeAccountId, folder.path, folder.id);
  }, [activeCategory, loading, loadingMore, pageIn, activeAccountId, folder, expectedUnread, counts.all]);

  // Dates are drawn to the minute: a clock held to it keeps the rows' props equal between redraws
  // of the list, so only the rows whose conversation changed are drawn again.
  const now = useMinuteClock();

  const items = useMemo(() => {
    const out: Item[] = [];
    let top = 0;
    let position = 0;
    const setSize = sections.order.length;
    const addRows = (list: Thread[]) => {
      for (const thread of list) {
        out.push({ kind: 'row', thread, top, position: ++position });
        top += ROW_HEIGHT;
      }
    };
    if (sections.pinned.length > 0) {
      out.push({ kind: 'title', title: 'Pinned', top });
      top += TITLE_HEIGHT;
      addRows(sections.pinned);
    }
    for (const group of groupByDate(sections.main, (t) => t.lastMessageAt, now)) {
      out.push({ kind: 'title', title: group.title, top });
      top += TITLE_HEIGHT;
      addRows(group.items);
    }
    return { list: out, height: top, setSize };
  }, [sections, now]);

  // Windowing: only the rows in view (and a margin) are in the document.
  const scroller = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 800 });
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const update = () => setView({ top: el.scrollTop, height: el.clientHeight });
    update();
    el.addEventListener('scroll', update, { passive: true });
    const observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(update) : null;
    observer?.observe(el);
    return () => {
      el.removeEventListener('scroll', update);
      observer?.disconnect();
    };
  }, []);

  // A move of the open conversation (j/k, the arrows, a click) keeps it in view; a refresh, a mark or a
  // load changes the items but never the scroll place.
  const scrolledFor = useRef<number | null>(null);
  useEffect(() => {
    const el = scroller.current;
    if (scrolledFor.current === selectedThreadId) return;
    scrolledFor.current = selectedThreadId;
    if (!el || selectedThreadId === null) return;
    const item = items.list.find((i) => i.kind === 'row' && i.thread.id === selectedThreadId);
    if (!item) return;
    if (item.top < el.scrollTop) el.scrollTop = item.top - TITLE_HEIGHT;
    else if (item.top + ROW_HEIGHT > el.scrollTop + el.clientHeight) el.scrollTop = item.top + ROW_HEIGHT - el.clientHeight;
  }, [selectedThreadId, items]);

  const from = view.top - OVERSCAN_PX;
  const to = view.top + view.height + OVERSCAN_PX;
  // Items lie in order of their tops: find the first in view, then take them while they are.
  const list = items.list;
  const bottomOf = (i: Item) => i.top + (i.kind === 'row' ? ROW_HEIGHT : TITLE_HEIGHT);
  let low = 0;
  let high = list.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (bottomOf(list[mid]) < from) low = mid + 1;
    else high = mid;
  }
  const shown: Item[] = [];
  for (let i = low; i < list.length && list[i].top <= to; i++) shown.push(list[i]);

  const selectedSet = useMemo(() => new Set(selectedIds), [selectedIds]);
  const order = sections.order;
  const onOpen = useCallback(
    (thread: Thread, event: MouseEvent) => {
      const prefs = usePrefsStore.getState();
      if (event.shiftKey) prefs.selectRange(thread.id, order);
      else if (event.ctrlKey || event.metaKey) prefs.toggleSelection(thread.id);
      else {
        prefs.clearSelection();
        prefs.selectThread(thread.id);
      }
    },
    [order],
  );
  const onMenu = useCallback(
    (thread: Thread, x: number, y: number, fromKeyboard: boolean) =>
      setMenu((was) => ({ thread, x, y, fromKeyboard, opening: (was?.opening ?? 0) + 1 })),
    [],
  );
  const onToggleSelect = useCallback((id: number) => usePrefsStore.getState().toggleSelection(id), []);
  const onToggleStar = useCallback((id: number) => {
    useMailListStore.getState().toggleStar(id).catch(() => {});
  }, []);
  const onToggleImportance = useCallback((id: number) => {
    useMailListStore.getState().toggleImportance(id).catch(() => {});
  }, []);

  const refresh = () => {
    if (activeAccountId !== null && folder) void useMailListStore.getState().fetchFolder(activeAccountId, folder.path, folder.id);
  };
  const startImport = async () => {
    if (activeAccountId === null || !folder || importing) return;
    try {
      await importEmlFiles(activeAccountId, folder.path, folder.id, () => setImporting(true));
    } finally {
      setImporting(false);
    }
  };

  const title = starredView ? 'Starred' : folder ? folderLabel(folder) : 'Inbox';
  const tabStrip = useRef<HTMLDivElement>(null);
  const thumb = slidingTabThumb(tabStrip, TABS.some((t) => t.id === activeCategory) ? activeCategory : null);
  const emptyText =
    activeCategory === 'unread'
      ? loadingMore
        ? 'Loading unread messages…'
        : 'No unread conversations found.'
      : 'No conversations in this folder.';

  return (
    <div className="message-list">
      <header className="list-header">
        <div className="list-title-row">
          <div className="list-titles">
            <h1 className="list-title">{title}</h1>
            <p className="list-counts" aria-live="polite">
              {countsLine(loading, visible.length, counts.all)}
            </p>
          </div>
          <div className="list-tools" role="toolbar" aria-label="List tools">
            <button type="button" className="list-tool" title="Refresh" aria-label="Refresh" disabled={loading} onClick={refresh}>
              <RefreshCw size={15} className={loading ? 'spin' : undefined} />
            </button>
            {folder && folder.id > 0 ? (
              <button
                type="button"
                className={classNames('list-tool', importing && 'pulse')}
                title="Import .eml files"
                aria-label="Import .eml files"
                disabled={importing}
                onClick={() => void startImport()}
              >
                <FileUp size={15} />
              </button>
            ) : null}
            <button
              type="button"
              className="list-tool"
              title={toMarkRead.length === 0 ? 'Nothing unread in view' : `Mark ${toMarkRead.length} as read`}
              aria-label={toMarkRead.length === 0 ? 'Nothing unread in view' : `Mark ${toMarkRead.length} as read`}
              disabled={toMarkRead.length === 0}
              onClick={() => void useMailListStore.getState().markManyRead(toMarkRead)}
            >
              <MailCheck size={15} />
            </button>
            <div className="list-tool-anchor">
              <button
                type="button"
                className={classNames('list-tool', listFilter !== 'all' && 'is-accent')}
                title="Filters"
                aria-label="Filters"
                aria-haspopup="menu"
                aria-expanded={openMenu === 'filters'}
                onClick={() => setOpenMenu(openMenu === 'filters' ? null : 'filters')}
              >
                <FilterIcon size={15} />
              </button>
              {openMenu === 'filters' ? (
                <ListMenu
                  label="Filters"
                  options={FILTERS}
                  current={listFilter}
                  onChoose={(id) => usePrefsStore.getState().setListFilter(id)}
                  onClose={() => setOpenMenu(null)}
                />
              ) : null}
            </div>
            <div className="list-tool-anchor">
              <button
                type="button"
                className="list-tool list-sort"
                title="Sort"
                aria-haspopup="menu"
                aria-expanded={openMenu === 'sort'}
                onClick={() => setOpenMenu(openMenu === 'sort' ? null : 'sort')}
              >
                {listSort === 'oldest' ? 'Oldest' : 'Newest'}
                <ChevronDown size={13} />
              </button>
              {openMenu === 'sort' ? (
                <ListMenu
                  label="Sort"
                  options={SORTS}
                  current={listSort}
                  onChoose={(id) => usePrefsStore.getState().setListSort(id)}
                  onClose={() => setOpenMenu(null)}
                />
              ) : null}
            </div>
          </div>
        </div>
        <SearchField />
        <div className="list-tabs" role="tablist" aria-label="Categories" ref={tabStrip}>
          {TABS.map((tab) => {
            const Icon = TAB_ICONS[tab.id];
            const count = shownTabCount(tab.id, counts);
            return (
              <button
                key={tab.id}
                type="button"
                role="tab"
                data-tab={tab.id}
                aria-selected={activeCategory === tab.id}
                className={classNames('list-tab', activeCategory === tab.id && 'is-active')}
                onClick={() => usePrefsStore.getState().setActiveCategory(tab.id)}
              >
                <Icon size={13} className="list-tab-icon" aria-hidden="true" />
                {tab.label}
                {count !== null ? <span className="list-tab-count">{count}</span> : null}
              </button>
            );
          })}
          <span
            className={classNames('list-tab-thumb', thumb.animate && 'is-animated')}
            aria-hidden="true"
            style={{ transform: `translateX(${thumb.left}px)`, width: thumb.width, opacity: thumb.visible ? 1 : 0 }}
          />
        </div>
      </header>

      {error ? (
        <div className="list-error" role="alert">
          <strong>Could not load messages</strong>
          <span className="list-error-text">{error}</span>
          <button type="button" className="list-link" onClick={refresh}>
            Retry
          </button>
        </div>
      ) : null}

      <div className="list-scroll" ref={scroller}>
        {sections.main.length === 0 && !loading && !error && sections.pinned.length === 0 ? (
          <p className="list-empty">{emptyText}</p>
        ) : null}
        <div role="list" aria-label="Conversations" className="list-canvas" style={{ height: items.height }}>
          {shown.map((item) =>
            item.kind === 'title' ? (
              <div key={`t:${item.title}:${item.top}`} className="list-group-title" style={{ top: item.top, height: TITLE_HEIGHT }}>
                {item.title}
              </div>
            ) : (
              <ThreadRow
                key={item.thread.id}
                thread={item.thread}
                top={item.top}
                position={item.position}
                setSize={items.setSize}
                selected={item.thread.id === selectedThreadId}
                checked={selectedSet.has(item.thread.id)}
                now={now}
                onOpen={onOpen}
                onMenu={onMenu}
                onToggleSelect={onToggleSelect}
                onToggleStar={onToggleStar}
                onToggleImportance={onToggleImportance}
              />
            ),
          )}
        </div>
        {sections.main.length === 0 && sections.pinned.length > 0 && !loading && !error ? (
          <p className="list-empty">{emptyText}</p>
        ) : null}
        {hasMore && activeAccountId !== null && folder ? (
          // Hidden, not removed, while the view loads: the list keeps its height, so a refresh at the bottom of
          // the list leaves the scroll place where it was.
          <div className="list-more" style={loading ? { visibility: 'hidden' } : undefined}>
            <button
              type="button"
              className="btn btn-sm btn-secondary glass-btn"
              disabled={loadingMore || loading}
              onClick={() => void useMailListStore.getState().loadMore(activeAccountId, folder.path, folder.id)}
            >
              {loadingMore ? 'Loading…' : 'Load older messages'}
            </button>
          </div>
        ) : null}
      </div>

      {selectedIds.length > 0 ? <BulkToolbar ids={selectedIds} /> : null}
      {menu ? <ThreadMenu key={menu.opening} thread={menu.thread} x={menu.x} y={menu.y} fromKeyboard={menu.fromKeyboard} onClose={() => setMenu(null)} /> : null}
    </div>
  );
}

/** The time to the minute, moving on by itself at each minute so day titles and weekdays never go stale. */
function useMinuteClock(): number {
  const minute = () => Math.floor(Date.now() / MINUTE_MS) * MINUTE_MS;
  const [now, setNow] = useState(minute);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout>;
    const arm = () => {
      timer = setTimeout(() => {
        setNow(minute());
        arm();
      }, MINUTE_MS - (Date.now() % MINUTE_MS));
    };
    arm();
    return () => clearTimeout(timer);
  }, []);
  return now;
}

function SearchField() {
  const query = usePrefsStore((s) => s.listQuery);
  const input = useRef<HTMLInputElement>(null);
  const frame = useRef<HTMLDivElement>(null);
  const [narrow, setNarrow] = useState(false);
  useLayoutEffect(() => {
    const el = frame.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setNarrow(el.clientWidth < 150));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return (
    <div
      ref={frame}
      className={classNames('list-search', query !== '' && 'has-text')}
      onMouseDown={(e) => {
        if (e.target !== input.current) {
          e.preventDefault();
          input.current?.focus();
        }
      }}
    >
      <Search size={14} className="list-search-icon" aria-hidden="true" />
      <input
        ref={input}
        id="pelory-titlebar-search"
        type="search"
        placeholder="Search this folder"
        aria-label="Search this folder"
        spellCheck={false}
        value={query}
        onChange={(e) => usePrefsStore.getState().setListQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            usePrefsStore.getState().setListQuery('');
            input.current?.blur();
          }
        }}
      />
      {query !== '' ? (
        <button
          type="button"
          className="list-search-clear"
          aria-label="Clear search"
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => {
            usePrefsStore.getState().setListQuery('');
            input.current?.focus();
          }}
        >
          <X size={13} />
        </button>
      ) : !narrow ? (
        <kbd className="list-search-hint">Ctrl K</kbd>
      ) : null}
    </div>
  );
}

