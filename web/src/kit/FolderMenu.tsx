import { Eye, EyeOff, Pencil, Trash2 } from 'lucide-react';
import { MenuItem, MenuSurface } from './Menu';

/** What the menu needs of a folder. */
export interface MenuFolder {
  path: string;
  name: string;
  specialUse?: string | null;
}

export interface FolderMenuState<F extends MenuFolder = MenuFolder> {
  x: number;
  y: number;
  folder: F;
  /** Opened by the Menu key or Shift+F10. */
  fromKeyboard?: boolean;
}

export interface FolderMenuProps<F extends MenuFolder = MenuFolder> {
  state: FolderMenuState<F>;
  hidden: boolean;
  onClose: () => void;
  onRequestRename: (folder: F) => void;
  onRequestDelete: (folder: F) => void;
  onToggleHidden: (folder: F) => void;
}

export function FolderMenu<F extends MenuFolder>({
  state,
  hidden,
  onClose,
  onRequestRename,
  onRequestDelete,
  onToggleHidden,
}: FolderMenuProps<F>) {
  const { folder } = state;
  const isInbox = folder.specialUse === 'inbox';
  const pick = (callback: (f: F) => void) => () => {
    onClose();
    callback(folder);
  };
  return (
    <MenuSurface x={state.x} y={state.y} onClose={onClose} label={folder.name} className="folder-menu" fromKeyboard={state.fromKeyboard}>
      <MenuItem
        icon={hidden ? <Eye size={15} /> : <EyeOff size={15} />}
        label={hidden ? 'Show' : 'Hide'}
        disabled={isInbox}
        hint="Inbox is always shown"
        onClick={pick(onToggleHidden)}
      />
      <MenuItem
        icon={<Pencil size={15} />}
        label="Rename…"
        disabled={!!folder.specialUse}
        hint="System folders keep their name"
        onClick={pick(onRequestRename)}
      />
      <MenuItem
        icon={<Trash2 size={15} />}
        label="Delete…"
        danger
        disabled={isInbox}
        hint="Inbox cannot be deleted"
        onClick={pick(onRequestDelete)}
      />
    </MenuSurface>
  );
}
