import { memo } from 'react';
import { Archive, Clock, FileText, Folder, Inbox, Send, ShieldAlert, Star, Tag, Trash2, type LucideIcon } from 'lucide-react';
import { folderIcon, type FolderIcon as IconKind } from './sidebarRules';

const ICONS: Record<IconKind, LucideIcon> = {
  inbox: Inbox,
  star: Star,
  tag: Tag,
  send: Send,
  draft: FileText,
  archive: Archive,
  bin: Trash2,
  shield: ShieldAlert,
  clock: Clock,
  folder: Folder,
};

/** Kept apart from its row: a count change redraws the badge, not the icon. */
export const FolderIcon = memo(function FolderIcon({ folder }: { folder: { name: string; specialUse?: string } }) {
  const Icon = ICONS[folderIcon(folder)];
  return <Icon size={16} strokeWidth={1.75} aria-hidden="true" />;
});
