import { memo, type DragEvent, type KeyboardEvent, type MouseEvent } from 'react';
import type { SidebarEntry } from '../../domain/addressViews';
import { entryColour } from '../../domain/avatar';
import { Avatar } from '../../kit/Avatar';
import { useAccountsStore } from '../../stores/accountsStore';
import { entryBadgeCount, inboxUnreadOf } from './sidebarRules';
import { UnreadBadge } from './UnreadBadge';

export type DropMark = 'above' | 'below' | null;

export interface EntryRowProps {
  entry: SidebarEntry;
  slot: string;
  index: number;
  hasEntries: boolean;
  active: boolean;
  collapsed: boolean;
  draggable: boolean;
  dragging: boolean;
  dropMark: DropMark;
  rowRef(slot: string, element: HTMLButtonElement | null): void;
  onOpen(entry: SidebarEntry): void;
  onContextMenu(entry: SidebarEntry, event: MouseEvent<HTMLButtonElement>): void;
  onKeyDown(entry: SidebarEntry, index: number, event: KeyboardEvent<HTMLButtonElement>): void;
  onKeyUp(event: KeyboardEvent<HTMLButtonElement>): void;
  onDragStart?(index: number, event: DragEvent<HTMLButtonElement>): void;
  onDragOver?(index: number, event: DragEvent<HTMLButtonElement>): void;
  onDrop?(index: number, event: DragEvent<HTMLButtonElement>): void;
  onDragLeave?(index: number): void;
  onDragEnd?(): void;
}

/** Kept apart from its row: a count change redraws the badge, not the avatar. */
const EntryAvatar = memo(function EntryAvatar({ name, email, color }: { name: string; email: string; color: string }) {
  return <Avatar name={name} address={email} colour={entryColour(color, email)} size={26} />;
});

/** One account or address entry; it reads its own count, so a count change redraws this row alone. */
export const EntryRow = memo(function EntryRow(props: EntryRowProps) {
  const { entry, slot, index, hasEntries, active, collapsed, draggable, dragging, dropMark } = props;
  const count = useAccountsStore((s) =>
    entryBadgeCount(entry.address, hasEntries, s.addressUnread[entry.accountId], inboxUnreadOf(s.folders, entry.accountId)),
  );
  const classes = ['sidebar-entry'];
  if (active) classes.push('is-active');
  if (dragging) classes.push('is-dragging');
  if (dropMark) classes.push(`drop-${dropMark}`);
  if (collapsed) classes.push('is-collapsed');
  return (
    <button
      type="button"
      ref={(element) => props.rowRef(slot, element)}
      className={classes.join(' ')}
      title={entry.email}
      aria-current={active ? 'page' : undefined}
      aria-label={count > 0 ? `${entry.displayName}, ${entry.email}, ${count} unread` : `${entry.displayName}, ${entry.email}`}
      data-slot={slot}
      draggable={draggable}
      onClick={() => props.onOpen(entry)}
      onContextMenu={(event) => props.onContextMenu(entry, event)}
      onKeyDown={(event) => props.onKeyDown(entry, index, event)}
      onKeyUp={props.onKeyUp}
      onDragStart={props.onDragStart ? (event) => props.onDragStart!(index, event) : undefined}
      onDragOver={props.onDragOver ? (event) => props.onDragOver!(index, event) : undefined}
      onDrop={props.onDrop ? (event) => props.onDrop!(index, event) : undefined}
      onDragEnd={props.onDragEnd}
      onDragLeave={
        props.onDragLeave
          ? (event) => {
              if (!event.currentTarget.contains(event.relatedTarget as Node | null)) props.onDragLeave!(index);
            }
          : undefined
      }
    >
      <span className="sidebar-entry-avatar">
        <EntryAvatar name={entry.displayName} email={entry.email} color={entry.color} />
        {collapsed && count > 0 ? <UnreadBadge count={count} placement="corner" /> : null}
      </span>
      {collapsed ? null : (
        <span className="sidebar-entry-text">
          <span className="sidebar-entry-name">{entry.displayName}</span>
          {/* An address entry without a name of its own would repeat its address. */}
          {entry.displayName === entry.email ? null : <span className="sidebar-entry-email">{entry.email}</span>}
        </span>
      )}
      {!collapsed && count > 0 ? <UnreadBadge count={count} placement="inline" /> : null}
    </button>
  );
});
