import { memo, type ReactNode } from 'react';
import type { Folder } from '../../domain/folderModel';
import { useContextMenu, type OpenContextMenu } from '../../kit';
import { usePrefsStore } from '../../stores/prefsStore';
import { useAccountsStore } from '../../stores/accountsStore';
import { FolderIcon } from './FolderIcon';
import { folderBadgeCount, folderById } from './sidebarRules';
import { UnreadBadge } from './UnreadBadge';

export interface FolderRowProps {
  folder: Folder;
  label: string;
  depth: number;
  collapsed: boolean;
  addressMode: boolean;
  openAddress: string | null;
  /** Hidden, drawn because hidden folders are shown. */
  dimmed: boolean;
  onOpen(folder: Folder): void;
  onMenu: OpenContextMenu<Folder>;
  trailing?: ReactNode;
}

/** One folder; it reads its own count and highlight, so a count change redraws this row alone. */
export const FolderRow = memo(function FolderRow({
  folder,
  label,
  depth,
  collapsed,
  addressMode,
  openAddress,
  dimmed,
  onOpen,
  onMenu,
  trailing,
}: FolderRowProps) {
  // One subscription for the count and the highlight: the lowest bit says "open".
  const packed = useAccountsStore((s) => {
    const current = folderById(s.folders, folder.id) ?? folder;
    const count = folderBadgeCount(current, addressMode, openAddress, s.addressUnread[folder.accountId]);
    return count * 2 + (s.activeFolderId === folder.id ? 1 : 0);
  });
  const starredView = usePrefsStore((s) => s.starredView);
  const menu = useContextMenu(onMenu);
  const count = Math.floor(packed / 2);
  const active = packed % 2 === 1 && !starredView;
  return (
    <div className="sidebar-row-wrap">
      <button
        type="button"
        className={`sidebar-row${active ? ' is-active' : ''}${dimmed ? ' is-dimmed' : ''}`}
        style={collapsed ? undefined : { paddingLeft: 10 + 16 * depth }}
        title={collapsed ? label : undefined}
        aria-current={active ? 'page' : undefined}
        aria-label={collapsed ? label : undefined}
        data-folder-path={folder.path}
        onClick={() => onOpen(folder)}
        onContextMenu={(event) => menu.onContextMenu(folder, event)}
        onKeyDown={(event) => menu.onKeyDown(folder, event)}
        onKeyUp={menu.onKeyUp}
      >
        <span className="sidebar-row-icon">
          <FolderIcon folder={folder} />
          {collapsed && count > 0 ? <UnreadBadge count={count} placement="corner" /> : null}
        </span>
        {collapsed ? null : <span className="sidebar-row-label">{label}</span>}
        {!collapsed && count > 0 ? <UnreadBadge count={count} placement="inline" /> : null}
      </button>
      {collapsed ? null : trailing}
    </div>
  );
});
