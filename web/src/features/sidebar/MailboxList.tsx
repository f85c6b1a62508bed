import { ChevronRight, Eye, EyeOff, FolderPlus, Star } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import type { Account } from '../../domain/addressViews';
import { buildFolderTree, sortFolders, usesGmailLabels, type Folder, type FolderTreeNode } from '../../domain/folderModel';
import type { OpenContextMenu } from '../../kit';
import { useAccountsStore } from '../../stores/accountsStore';
import { usePrefsStore } from '../../stores/prefsStore';
import { FolderRow } from './FolderRow';
import { InlineNameField } from './InlineNameField';

export interface MailboxListProps {
  account: Account;
  /** The account's folders, in store order. */
  folders: readonly Folder[];
  collapsed: boolean;
  addressMode: boolean;
  /** The open address entry, or null for the account's own entry. */
  openAddress: string | null;
  isHidden(folder: Folder): boolean;
  showHidden: boolean;
  onToggleShowHidden(): void;
  collapsedNodes: readonly string[];
  onToggleNode(key: string): void;
  editingId: number | null;
  creating: boolean;
  onStartCreate(): void;
  onCreate(text: string): void;
  onRename(folder: Folder, label: string, text: string): void;
  onCancelEdit(): void;
  onOpen(folder: Folder): void;
  onMenu: OpenContextMenu<Folder>;
}

function Chevron({ open }: { open: boolean }) {
  return <ChevronRight size={14} strokeWidth={2} aria-hidden="true" className={`sidebar-chevron${open ? ' is-open' : ''}`} />;
}

/** The Starred row: opens the account's starred folder when it has one, else toggles the starred view. */
function StarredRow({ account, starredFolder, collapsed }: { account: Account; starredFolder?: Folder; collapsed: boolean }) {
  const starredView = usePrefsStore((s) => s.starredView);
  const setStarredView = usePrefsStore((s) => s.setStarredView);
  const activeFolderId = useAccountsStore((s) => s.activeFolderId);
  const setActiveFolder = useAccountsStore((s) => s.setActiveFolder);
  const active = starredFolder ? activeFolderId === starredFolder.id && !starredView : starredView;
  return (
    <div className="sidebar-row-wrap">
      <button
        type="button"
        className={`sidebar-row${active ? ' is-active' : ''}`}
        title={collapsed ? 'Starred' : undefined}
        aria-label={collapsed ? 'Starred' : undefined}
        aria-current={active ? 'page' : undefined}
        data-account={account.id}
        onClick={() => {
          if (starredFolder) {
            setStarredView(false);
            setActiveFolder(starredFolder.id);
          } else {
            setStarredView(!starredView);
          }
        }}
      >
        <span className="sidebar-row-icon">
          <Star size={16} strokeWidth={1.75} aria-hidden="true" fill={active ? 'currentColor' : 'none'} />
        </span>
        {collapsed ? null : <span className="sidebar-row-label">Starred</span>}
      </button>
    </div>
  );
}

export function MailboxList(props: MailboxListProps) {
  const { account, folders, collapsed, addressMode, openAddress, isHidden, showHidden } = props;
  const listed = folders.filter((f) => showHidden || !isHidden(f));
  const special = sortFolders(listed.filter((f) => f.specialUse !== undefined && f.specialUse !== 'starred'));
  const starredFolder = folders.find((f) => f.specialUse === 'starred');
  const inboxes = special.filter((f) => f.specialUse === 'inbox');
  const others = special.filter((f) => f.specialUse !== 'inbox' && (openAddress === null || f.specialUse === 'sent'));
  const hiddenCount = folders.filter((f) => f.specialUse !== 'starred' && isHidden(f)).length;
  const sectionKey = `${account.id}:#labels`;
  const sectionOpen = !props.collapsedNodes.includes(sectionKey);
  // The folder tree is most of the sidebar's first drawing: when the folders first arrive it is
  // drawn a task after the mailboxes and accounts, so neither drawing holds the page for long.
  // (The list mounts with the first accounts, folders and all.)
  const hasFolders = folders.length > 0;
  const [treeDrawn, setTreeDrawn] = useState(false);
  useEffect(() => {
    if (treeDrawn || !hasFolders) return;
    const timer = setTimeout(() => setTreeDrawn(true), 0);
    return () => clearTimeout(timer);
  }, [treeDrawn, hasFolders]);

  const row = (folder: Folder, label: string, depth: number, trailing?: ReactNode) =>
    props.editingId === folder.id && !collapsed ? (
      <InlineNameField
        key={folder.id}
        initial={label}
        label={`New name for ${label}`}
        depth={depth}
        onSubmit={(text) => props.onRename(folder, label, text)}
        onCancel={props.onCancelEdit}
      />
    ) : (
      <FolderRow
        key={folder.id}
        folder={folder}
        label={label}
        depth={depth}
        collapsed={collapsed}
        addressMode={addressMode}
        openAddress={openAddress}
        dimmed={isHidden(folder)}
        onOpen={props.onOpen}
        onMenu={props.onMenu}
        trailing={trailing}
      />
    );

  const tree = (nodes: readonly FolderTreeNode[], depth: number): ReactNode[] =>
    nodes.map((node) => {
      const open = !props.collapsedNodes.includes(node.key);
      const children = node.children.length > 0 && open ? tree(node.children, depth + 1) : null;
      const toggle =
        node.children.length > 0 ? (
          <button
            type="button"
            className="sidebar-node-toggle"
            aria-label={`${open ? 'Collapse ' : 'Expand '}${node.label}`}
            aria-expanded={open}
            onClick={() => props.onToggleNode(node.key)}
          >
            <Chevron open={open} />
          </button>
        ) : undefined;
      return (
        <div
          key={node.key}
          className="sidebar-node"
          role={node.children.length > 0 ? 'group' : undefined}
          aria-label={node.children.length > 0 ? node.label : undefined}
        >
          {node.folder ? (
            row(node.folder, node.label, depth, toggle)
          ) : (
            <button
              type="button"
              className="sidebar-row sidebar-group"
              style={{ paddingLeft: 10 + 16 * depth }}
              aria-expanded={open}
              onClick={() => props.onToggleNode(node.key)}
            >
              <Chevron open={open} />
              <span className="sidebar-row-label">{node.label}</span>
            </button>
          )}
          {children}
        </div>
      );
    });

  return (
    <>
      <section className="sidebar-section" aria-label="Mailboxes">
        {collapsed ? null : <h2 className="sidebar-label">Mailboxes</h2>}
        {inboxes.map((f) => row(f, f.name, 0))}
        {openAddress === null ? <StarredRow account={account} starredFolder={starredFolder} collapsed={collapsed} /> : null}
        {others.map((f) => row(f, f.name, 0))}
      </section>
      {collapsed || openAddress !== null ? null : (
        <section className="sidebar-section" aria-label={usesGmailLabels(folders) ? 'Labels' : 'Folders'}>
          <button
            type="button"
            className="sidebar-heading"
            aria-expanded={sectionOpen}
            onClick={() => props.onToggleNode(sectionKey)}
          >
            <span>{usesGmailLabels(folders) ? 'Labels' : 'Folders'}</span>
            <Chevron open={sectionOpen} />
          </button>
          {sectionOpen ? (
            <div className="sidebar-tree">
              {treeDrawn ? tree(buildFolderTree(listed.filter((f) => f.specialUse === undefined)), 0) : null}
              {props.creating ? (
                <InlineNameField
                  initial=""
                  placeholder="Folder name"
                  label="Folder name"
                  onSubmit={props.onCreate}
                  onCancel={props.onCancelEdit}
                />
              ) : (
                <button type="button" className="sidebar-row sidebar-quiet" onClick={props.onStartCreate}>
                  <span className="sidebar-row-icon">
                    <FolderPlus size={16} strokeWidth={1.75} aria-hidden="true" />
                  </span>
                  <span className="sidebar-row-label">New folder</span>
                </button>
              )}
              {hiddenCount > 0 ? (
                <button
                  type="button"
                  className="sidebar-row sidebar-quiet"
                  aria-pressed={showHidden}
                  onClick={props.onToggleShowHidden}
                >
                  <span className="sidebar-row-icon">
                    {showHidden ? (
                      <Eye size={16} strokeWidth={1.75} aria-hidden="true" />
                    ) : (
                      <EyeOff size={16} strokeWidth={1.75} aria-hidden="true" />
                    )}
                  </span>
                  <span className="sidebar-row-label">{`Hidden (${hiddenCount})`}</span>
                </button>
              ) : null}
            </div>
          ) : null}
        </section>
      )}
    </>
  );
}
