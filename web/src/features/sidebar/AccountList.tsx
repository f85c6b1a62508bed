import { ChevronRight } from 'lucide-react';
import { useCallback, useRef, useState, type DragEvent, type KeyboardEvent } from 'react';
import { slotKey, type SidebarEntry } from '../../domain/addressViews';
import { sidebarEntryKeyAction } from '../../domain/shortcuts';
import { useContextMenu } from '../../kit';
import { EntryRow, type DropMark } from './EntryRow';

export interface AccountListProps {
  entries: readonly SidebarEntry[];
  older: readonly SidebarEntry[];
  olderShown: readonly SidebarEntry[];
  olderOpen: boolean;
  olderUnread: number;
  onToggleOlder(): void;
  collapsed: boolean;
  withEntries: ReadonlySet<number>;
  isActive(entry: SidebarEntry): boolean;
  rowRef(slot: string, element: HTMLButtonElement | null): void;
  onOpen(entry: SidebarEntry): void;
  onColourMenu(entry: SidebarEntry, x: number, y: number, fromKeyboard: boolean): void;
  /** Moves the entry at `from` to `to`; `focus` gives the focus back to it afterwards. */
  onMove(from: number, to: number, focus: boolean): void;
}

export function AccountList(props: AccountListProps) {
  const { entries, collapsed, onMove, onColourMenu } = props;
  const [drag, setDrag] = useState<{ from: number; over: number | null } | null>(null);
  const dragFrom = useRef<number | null>(null);
  const { onKeyDown: menuKeyDown, onKeyUp, onContextMenu } = useContextMenu(onColourMenu);

  const onKeyDown = useCallback(
    (entry: SidebarEntry, index: number, event: KeyboardEvent<HTMLButtonElement>) => {
      if (menuKeyDown(entry, event)) return;
      const action = sidebarEntryKeyAction(event);
      if (action === null) return;
      event.preventDefault();
      event.stopPropagation();
      if (index >= 0) onMove(index, action === 'up' ? index - 1 : index + 1, true);
    },
    [menuKeyDown, onMove],
  );

  const clear = useCallback(() => {
    dragFrom.current = null;
    setDrag(null);
  }, []);
  const onDragStart = useCallback((index: number, event: DragEvent<HTMLButtonElement>) => {
    event.dataTransfer.effectAllowed = 'move';
    event.dataTransfer.setData('text/plain', String(index));
    dragFrom.current = index;
    setDrag({ from: index, over: null });
  }, []);
  const onDragOver = useCallback((index: number, event: DragEvent<HTMLButtonElement>) => {
    event.preventDefault();
    event.dataTransfer.dropEffect = 'move';
    setDrag((d) => (d && d.over !== index ? { ...d, over: index } : d));
  }, []);
  const onDragLeave = useCallback((index: number) => {
    setDrag((d) => (d && d.over === index ? { ...d, over: null } : d));
  }, []);
  const onDrop = useCallback(
    (index: number, event: DragEvent<HTMLButtonElement>) => {
      event.preventDefault();
      const from = dragFrom.current;
      clear();
      if (from !== null && from !== index) onMove(from, index, false);
    },
    [onMove, clear],
  );

  const mark = (index: number): DropMark => {
    if (!drag || drag.over !== index || drag.from === index) return null;
    return drag.from > index ? 'above' : 'below';
  };

  const row = (entry: SidebarEntry, index: number, draggable: boolean) => (
    <EntryRow
      key={slotKey(entry)}
      entry={entry}
      slot={slotKey(entry)}
      index={index}
      hasEntries={props.withEntries.has(entry.accountId)}
      active={props.isActive(entry)}
      collapsed={collapsed}
      draggable={draggable}
      dragging={draggable && drag?.from === index}
      dropMark={draggable ? mark(index) : null}
      rowRef={props.rowRef}
      onOpen={props.onOpen}
      onContextMenu={onContextMenu}
      onKeyDown={onKeyDown}
      onKeyUp={onKeyUp}
      onDragStart={draggable ? onDragStart : undefined}
      onDragOver={draggable ? onDragOver : undefined}
      onDragLeave={draggable ? onDragLeave : undefined}
      onDrop={draggable ? onDrop : undefined}
      onDragEnd={draggable ? clear : undefined}
    />
  );

  return (
    <section className="sidebar-section" aria-label="Accounts">
      {collapsed ? null : <h2 className="sidebar-label">Accounts</h2>}
      <div className="sidebar-entries">{entries.map((e, i) => row(e, i, true))}</div>
      {props.older.length > 0 && !collapsed ? (
        <button
          type="button"
          className="sidebar-row sidebar-quiet sidebar-older"
          title="These addresses now arrive in another account"
          aria-expanded={props.olderOpen}
          onClick={props.onToggleOlder}
        >
          <ChevronRight
            size={14}
            strokeWidth={2}
            aria-hidden="true"
            className={`sidebar-chevron${props.olderOpen ? ' is-open' : ''}`}
          />
          <span className="sidebar-row-label">{`Older accounts (${props.older.length})`}</span>
          {!props.olderOpen && props.olderUnread > 0 ? (
            <span className="sidebar-older-unread">{`${props.olderUnread} unread`}</span>
          ) : null}
        </button>
      ) : null}
      {props.olderShown.length > 0 ? (
        <div className="sidebar-entries">{props.olderShown.map((e) => row(e, -1, false))}</div>
      ) : null}
    </section>
  );
}
