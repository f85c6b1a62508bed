// One conversation of the list: 80 px, three mark buttons, then the part that opens it.
import { Flag, Paperclip, Square, SquareCheck, Star } from 'lucide-react';
import { memo, type MouseEvent } from 'react';
import type { Thread } from '../../domain/threading';
import { Avatar, classNames, useContextMenu, type OpenContextMenu } from '../../kit';
import { displayNameOf, listDate } from './listDates';

export const ROW_HEIGHT = 80;

export interface ThreadRowProps {
  thread: Thread;
  top: number;
  selected: boolean;
  checked: boolean;
  position: number;
  setSize: number;
  now: number;
  onOpen(thread: Thread, event: MouseEvent): void;
  onMenu: OpenContextMenu<Thread>;
  onToggleSelect(id: number): void;
  onToggleStar(id: number): void;
  onToggleImportance(id: number): void;
}

export const ThreadRow = memo(function ThreadRow({
  thread,
  top,
  selected,
  checked,
  position,
  setSize,
  now,
  onOpen,
  onMenu,
  onToggleSelect,
  onToggleStar,
  onToggleImportance,
}: ThreadRowProps) {
  const first = thread.participants[0] ?? 'Unknown';
  const name = displayNameOf(first) || first;
  const more = thread.participants.length - 1;
  const date = listDate(thread.lastMessageAt, now);
  const unread = thread.hasUnread;
  const menu = useContextMenu(onMenu);
  return (
    <div
      role="listitem"
      aria-posinset={position}
      aria-setsize={setSize}
      aria-current={selected ? 'true' : undefined}
      data-thread-id={thread.id}
      className={classNames('thread-row', (selected || checked) && 'is-selected', unread && 'is-unread')}
      style={{ top, height: ROW_HEIGHT }}
      onContextMenu={(e) => menu.onContextMenu(thread, e)}
      onKeyDown={(e) => menu.onKeyDown(thread, e)}
      onKeyUp={menu.onKeyUp}
    >
      {unread ? <span className="thread-dot" aria-hidden="true" /> : null}
      <div className="thread-marks">
        <button
          type="button"
          className={classNames('thread-mark', checked && 'is-on')}
          aria-label={checked ? 'Deselect' : 'Select'}
          aria-pressed={checked}
          onClick={() => onToggleSelect(thread.id)}
        >
          {checked ? <SquareCheck size={15} /> : <Square size={15} />}
        </button>
        <button
          type="button"
          className={classNames('thread-mark mark-star', thread.isPinned && 'is-on')}
          aria-label={thread.isPinned ? 'Unstar' : 'Star'}
          aria-pressed={thread.isPinned}
          onClick={() => onToggleStar(thread.id)}
        >
          <Star size={15} fill={thread.isPinned ? 'currentColor' : 'none'} />
        </button>
        <button
          type="button"
          className={classNames('thread-mark mark-flag', thread.isImportant && 'is-on')}
          aria-label={thread.isImportant ? 'Remove flag' : 'Flag as important'}
          aria-pressed={thread.isImportant}
          onClick={() => onToggleImportance(thread.id)}
        >
          <Flag size={15} fill={thread.isImportant ? 'currentColor' : 'none'} />
        </button>
      </div>
      <button type="button" className="thread-open" onClick={(e) => onOpen(thread, e)}>
        <Avatar name={name} address={first} size={36} />
        <span className="thread-text">
          <span className="thread-line1">
            <span className={classNames('thread-from', unread && 'is-bold')}>
              {name}
              {more > 0 ? <span className="thread-more"> +{more}</span> : null}
            </span>
            {thread.messageCount > 1 ? <span className="thread-count">{thread.messageCount}</span> : null}
          </span>
          <span className="thread-line2">
            <span className={classNames('thread-subject', unread && 'is-medium')}>{thread.subject}</span>
            {thread.hasAttachments ? <Paperclip size={12} className="thread-clip" aria-label="Has attachments" /> : null}
          </span>
          {thread.snippet ? <span className="thread-snippet">{thread.snippet}</span> : null}
        </span>
        <span className="thread-date">
          <span className="thread-date-primary">{date.primary}</span>
          {date.secondary ? <span className="thread-date-secondary">{date.secondary}</span> : null}
        </span>
      </button>
    </div>
  );
});
