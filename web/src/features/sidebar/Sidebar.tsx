// The left column: Compose, the open account's mailboxes and folder tree, the accounts with their
// per-address entries, the older accounts and the footer.
import { ChevronsLeft, Mail, Plus, Power, Settings, SquarePen } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import {
  entriesInDomain,
  entryAddresses,
  entryDomain,
  hasAddressEntries,
  isAddressFolder,
  olderAccounts,
  ownEntry,
  slotKey,
  type SidebarEntry,
} from '../../domain/addressViews';
import { orderedSidebarEntries } from '../../domain/entryOrder';
import { isFolderHidden, type Folder } from '../../domain/folderModel';
import { moveItem } from '../../domain/moveItem';
import { runShortcut } from '../../app/useKeyboardShortcuts';
import { composeSeam } from '../../app/seams';
import { ColourMenu, type ColourEntry, type ColourMenuState } from '../../kit/ColourMenu';
import { ConfirmDialog } from '../../kit/ConfirmDialog';
import { FolderMenu, type FolderMenuState } from '../../kit/FolderMenu';
import { accountsStore, useAccountsStore } from '../../stores/accountsStore';
import { usePrefsStore } from '../../stores/prefsStore';
import { toast } from '../../stores/toastStore';
import { AccountList } from './AccountList';
import { MailboxList } from './MailboxList';
import { folderStructureKey, inboxUnreadOf, renamedFolderPath } from './sidebarRules';
import './sidebar.css';

const OLDER_OPEN_KEY = '#older-accounts:open';

/** A sidebar entry as the colour menu takes it (its address is the entry's e-mail for the own entry). */
type ColourView = ColourEntry & { entry: SidebarEntry };

function colourView(entry: SidebarEntry): ColourView {
  return { accountId: entry.accountId, address: entry.address ?? entry.email, email: entry.email, color: entry.color, entry };
}

function errorText(error: unknown): string {
  return String(error);
}

function deleteMessage(folder: Folder): string {
  return folder.specialUse !== undefined
    ? `"${folder.name}" is a system folder. Deleting it may cause problems with sent/received mail. All messages inside will also be removed.`
    : `All messages inside "${folder.name}" will be removed. This cannot be undone.`;
}

export function Sidebar() {
  const accounts = useAccountsStore((s) => s.accounts);
  const activeAccountId = useAccountsStore((s) => s.activeAccountId);
  const activeAddress = useAccountsStore((s) => s.activeAddress);
  const addressViews = useAccountsStore((s) => s.addressViews);
  const folderVisibility = useAccountsStore((s) => s.folderVisibility);
  const collapsedNodes = useAccountsStore((s) => s.collapsedNodes);
  const collapsed = usePrefsStore((s) => s.sidebarCollapsed);
  const toggleSidebar = usePrefsStore((s) => s.toggleSidebar);
  const openSettings = usePrefsStore((s) => s.openSettings);

  const [showHidden, setShowHidden] = useState(false);
  // `opening` counts the openings while a menu stays drawn: each one is a menu of its own (its focus, its opener).
  const [folderMenu, setFolderMenu] = useState<(FolderMenuState<Folder> & { opening: number }) | null>(null);
  const [colourMenu, setColourMenu] = useState<(ColourMenuState<ColourView> & { opening: number }) | null>(null);
  const [editingId, setEditingId] = useState<number | null>(null);
  const [creating, setCreating] = useState(false);
  const [deleteTarget, setDeleteTarget] = useState<Folder | null>(null);
  const [deleting, setDeleting] = useState(false);
  const rows = useRef(new Map<string, HTMLButtonElement>());
  const pendingFocus = useRef<{ slot: string; onlyIfLost: boolean } | null>(null);

  useEffect(() => {
    void accountsStore.getState().loadCollapsedNodes();
  }, []);

  const shown = accounts.find((a) => a.id === activeAccountId) ?? accounts[0];
  const structure = useAccountsStore((s) => folderStructureKey(s.folders, shown?.id));
  // Rebuilt when folders come or go, never on a count: the rows read their counts themselves.
  const folders = useMemo(
    () => accountsStore.getState().folders.filter((f) => f.accountId === shown?.id),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [structure, shown?.id],
  );

  const addressMode = shown !== undefined && hasAddressEntries(shown, addressViews);
  const addresses = useMemo(
    () => (shown && addressMode ? entryAddresses(shown, addressViews) : []),
    [shown, addressMode, addressViews],
  );
  const openAddress =
    addressMode && shown.id === activeAccountId && activeAddress !== null && addresses.includes(activeAddress)
      ? activeAddress
      : null;
  const isHidden = useCallback(
    (f: Folder) => isFolderHidden(f, folderVisibility, addressMode && isAddressFolder(f, addresses)),
    [folderVisibility, addressMode, addresses],
  );

  const entries = useMemo(() => orderedSidebarEntries(accounts, addressViews), [accounts, addressViews]);
  const older = useMemo(() => {
    const ids = olderAccounts(accounts, addressViews);
    return accounts.filter((a) => ids.has(a.id)).map(ownEntry);
  }, [accounts, addressViews]);
  const withEntries = useMemo(
    () => new Set(accounts.filter((a) => hasAddressEntries(a, addressViews)).map((a) => a.id)),
    [accounts, addressViews],
  );
  const olderIds = older.map((e) => e.accountId).join(',');
  const olderUnreadIds = useAccountsStore((s) =>
    olderIds === '' ? '' : olderIds.split(',').filter((id) => inboxUnreadOf(s.folders, Number(id)) > 0).join(','),
  );
  const olderUnread = useAccountsStore((s) =>
    olderIds === '' ? 0 : olderIds.split(',').reduce((sum, id) => sum + inboxUnreadOf(s.folders, Number(id)), 0),
  );
  const olderOpen = collapsedNodes.includes(OLDER_OPEN_KEY);
  const olderShown = older.filter(
    (e) =>
      (olderOpen && !collapsed) ||
      e.accountId === activeAccountId ||
      (collapsed && olderUnreadIds.split(',').includes(String(e.accountId))),
  );

  // A pending focus request is taken after every drawing.
  useLayoutEffect(() => {
    const request = pendingFocus.current;
    if (!request) return;
    pendingFocus.current = null;
    const focused = document.activeElement;
    if (request.onlyIfLost && focused && focused !== document.body) return;
    rows.current.get(request.slot)?.focus();
  });

  const rowRef = useCallback((slot: string, element: HTMLButtonElement | null) => {
    if (element) rows.current.set(slot, element);
    else rows.current.delete(slot);
  }, []);

  const isActive = useCallback(
    (entry: SidebarEntry) => entry.accountId === activeAccountId && entry.address === openAddress,
    [activeAccountId, openAddress],
  );

  const onOpenEntry = useCallback((entry: SidebarEntry) => {
    accountsStore.getState().setActiveAccount(entry.accountId, entry.address);
  }, []);

  const onColourMenu = useCallback((entry: SidebarEntry, x: number, y: number, fromKeyboard: boolean) => {
    setColourMenu((was) => ({ x, y, view: colourView(entry), fromKeyboard, opening: (was?.opening ?? 0) + 1 }));
  }, []);

  const onMove = useCallback(
    (from: number, to: number, focus: boolean) => {
      const keys = entries.map(slotKey);
      const next = moveItem(keys, from, to);
      if (!next) return;
      if (focus) pendingFocus.current = { slot: keys[from], onlyIfLost: false };
      void accountsStore.getState().setEntryOrder(next);
    },
    [entries],
  );

  const onOpenFolder = useCallback((folder: Folder) => {
    usePrefsStore.getState().setStarredView(false);
    accountsStore.getState().setActiveFolder(folder.id);
  }, []);

  const onFolderMenu = useCallback(
    (folder: Folder, x: number, y: number, fromKeyboard: boolean) =>
      setFolderMenu((was) => ({ x, y, folder, fromKeyboard, opening: (was?.opening ?? 0) + 1 })),
    [],
  );

  const onCreate = (text: string) => {
    setCreating(false);
    const name = text.trim();
    if (name === '' || !shown) return;
    accountsStore
      .getState()
      .createFolder(shown.id, name)
      .then(
        () => toast.success(`Folder ${name} created`),
        (e: unknown) => toast.error(`Create failed: ${errorText(e)}`),
      );
  };

  const onRename = (folder: Folder, _label: string, text: string) => {
    setEditingId(null);
    const name = text.trim();
    if (name === '' || name === folder.name) return;
    accountsStore
      .getState()
      .renameFolder(folder.accountId, folder.path, renamedFolderPath(folder, name))
      .then(
        () => toast.success(`Renamed to ${name}`),
        (e: unknown) => toast.error(`Rename failed: ${errorText(e)}`),
      );
  };

  const onToggleHidden = (folder: Folder) => {
    const store = accountsStore.getState();
    const hide = !isHidden(folder);
    store.setFolderHidden(folder, hide, addressMode && isAddressFolder(folder, addresses));
    if (hide && !showHidden && store.activeFolderId === folder.id) {
      const inbox = folders.find((f) => f.specialUse === 'inbox');
      if (inbox) store.setActiveFolder(inbox.id);
    }
  };

  const confirmDelete = () => {
    if (deleting || !deleteTarget) return;
    const folder = deleteTarget;
    setDeleting(true);
    accountsStore
      .getState()
      .deleteFolder(folder.accountId, folder.path)
      .then(
        () => {
          toast.success(`Deleted ${folder.name}`);
          setDeleteTarget(null);
        },
        (e: unknown) => toast.error(`Delete failed: ${errorText(e)}`),
      )
      .finally(() => setDeleting(false));
  };

  const closeColourMenu = () => {
    const menu = colourMenu;
    setColourMenu(null);
    if (menu?.fromKeyboard) pendingFocus.current = { slot: slotKey(menu.view.entry), onlyIfLost: true };
  };

  const noAccounts = accounts.length === 0;

  return (
    <div className={`sidebar${collapsed ? ' is-collapsed' : ''}`}>
      <div className="sidebar-top">
        <button
          type="button"
          className="sidebar-compose glass-tint glass-btn"
          disabled={noAccounts}
          aria-label="Compose"
          title={collapsed ? 'Compose' : undefined}
          onClick={() => composeSeam()?.getState().composeFromActive()}
        >
          <SquarePen size={16} strokeWidth={2} aria-hidden="true" />
          {collapsed ? null : <span>Compose</span>}
        </button>
      </div>

      <nav className="sidebar-nav" aria-label="Mail">
        {noAccounts ? (
          collapsed ? null : (
            <div className="sidebar-empty">
              <span className="sidebar-empty-icon">
                <Mail size={22} strokeWidth={1.75} aria-hidden="true" />
              </span>
              <p className="sidebar-empty-title">No mail accounts</p>
              <p className="sidebar-empty-text">Add a mailbox to start using Pelory.</p>
              <button type="button" className="btn btn-sm btn-secondary glass glass-btn" onClick={openSettings}>
                Add mail account
              </button>
            </div>
          )
        ) : (
          <>
            {shown ? (
              <MailboxList
                account={shown}
                folders={folders}
                collapsed={collapsed}
                addressMode={addressMode}
                openAddress={openAddress}
                isHidden={isHidden}
                showHidden={showHidden}
                onToggleShowHidden={() => setShowHidden((v) => !v)}
                collapsedNodes={collapsedNodes}
                onToggleNode={accountsStore.getState().toggleCollapsedNode}
                editingId={editingId}
                creating={creating}
                onStartCreate={() => setCreating(true)}
                onCreate={onCreate}
                onRename={onRename}
                onCancelEdit={() => {
                  setEditingId(null);
                  setCreating(false);
                }}
                onOpen={onOpenFolder}
                onMenu={onFolderMenu}
              />
            ) : null}
            <AccountList
              entries={entries}
              older={older}
              olderShown={olderShown}
              olderOpen={olderOpen}
              olderUnread={olderUnread}
              onToggleOlder={() => accountsStore.getState().toggleCollapsedNode(OLDER_OPEN_KEY)}
              collapsed={collapsed}
              withEntries={withEntries}
              isActive={isActive}
              rowRef={rowRef}
              onOpen={onOpenEntry}
              onColourMenu={onColourMenu}
              onMove={onMove}
            />
            {collapsed ? null : (
              <button type="button" className="sidebar-row sidebar-quiet sidebar-add" onClick={openSettings}>
                <span className="sidebar-row-icon">
                  <Plus size={16} strokeWidth={1.75} aria-hidden="true" />
                </span>
                <span className="sidebar-row-label">Add mail account</span>
              </button>
            )}
          </>
        )}
      </nav>

      <footer className="sidebar-footer">
        <button type="button" className="sidebar-foot-button" aria-label="Toggle sidebar" title="Toggle sidebar" onClick={toggleSidebar}>
          <ChevronsLeft size={16} strokeWidth={2} aria-hidden="true" className={collapsed ? 'is-turned' : undefined} />
        </button>
        {collapsed ? null : (
          <button type="button" className="sidebar-foot-button sidebar-foot-wide" onClick={openSettings}>
            <Settings size={16} strokeWidth={1.75} aria-hidden="true" />
            <span>Settings</span>
          </button>
        )}
        <button
          type="button"
          className="sidebar-foot-button"
          aria-label="Quit Pelory"
          title="Quit Pelory (Ctrl+Q)"
          onClick={() => runShortcut({ type: 'quit' })}
        >
          <Power size={16} strokeWidth={1.75} aria-hidden="true" />
        </button>
      </footer>

      {folderMenu ? (
        <FolderMenu
          key={folderMenu.opening}
          state={folderMenu}
          hidden={isHidden(folderMenu.folder)}
          onClose={() => setFolderMenu(null)}
          onRequestRename={(folder) => setEditingId(folder.id)}
          onRequestDelete={(folder) => setDeleteTarget(folder)}
          onToggleHidden={onToggleHidden}
        />
      ) : null}
      {colourMenu ? (
        <ColourMenu
          key={colourMenu.opening}
          state={colourMenu}
          peers={entriesInDomain(accounts, addressViews, entryDomain(colourMenu.view.entry)).map(colourView)}
          onClose={closeColourMenu}
          onPick={(views, colour) => {
            accountsStore
              .getState()
              .setEntryColor(
                views.map((v) => v.entry),
                colour,
              )
              .catch((e: unknown) => toast.error(`Color not saved: ${errorText(e)}`));
          }}
        />
      ) : null}
      <ConfirmDialog
        open={deleteTarget !== null}
        danger
        title={deleteTarget ? `Delete ${deleteTarget.name}?` : ''}
        message={deleteTarget ? deleteMessage(deleteTarget) : ''}
        confirmLabel={deleting ? 'Deleting…' : 'Delete'}
        onConfirm={confirmDelete}
        onCancel={() => {
          if (!deleting) setDeleteTarget(null);
        }}
      />
    </div>
  );
}
