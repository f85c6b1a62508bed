import { memo } from 'react';
import { unreadBadgeText } from './sidebarRules';

export interface UnreadBadgeProps {
  count: number;
  /** "inline" at the row's end, "corner" on an icon or avatar while the sidebar is collapsed. */
  placement: 'inline' | 'corner';
}

export const UnreadBadge = memo(function UnreadBadge({ count, placement }: UnreadBadgeProps) {
  return (
    <span className={`unread-badge unread-badge-${placement}`} aria-label={`${count} unread`}>
      {unreadBadgeText(count)}
    </span>
  );
});
