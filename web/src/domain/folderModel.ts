// From an IMAP folder listing to the folders the interface shows: roles, order, names, the tree
// of the user's own folders and which folders are hidden. Pure functions.
import type { FolderInfo } from '../types';

export type SpecialUse = 'inbox' | 'starred' | 'sent' | 'drafts' | 'archive' | 'spam' | 'trash' | 'important';

export const SPECIAL_USE_ORDER: Record<SpecialUse, number> = {
  inbox: 0,
  starred: 1,
  sent: 2,
  drafts: 3,
  archive: 4,
  spam: 5,
  trash: 6,
  important: 7,
};
export const ORDINARY_FOLDER_ORDER = 100;

export const STANDARD_NAMES: Record<SpecialUse, string> = {
  inbox: 'Inbox',
  starred: 'Starred',
  sent: 'Sent',
  drafts: 'Drafts',
  archive: 'Archive',
  spam: 'Spam',
  trash: 'Trash',
  important: 'Important',
};
export const ALL_MAIL_NAME = 'All Mail';

/** The front end's record of one folder of an account (a negative id marks a placeholder). */
export interface Folder {
  id: number;
  accountId: number;
  name: string;
  path: string;
  delimiter: string | null;
  specialUse?: SpecialUse;
  unreadCount: number;
}

/** A listed folder with its display name and, for a special folder, its role. */
export type ClassifiedFolder = FolderInfo & { name: string; specialUse?: SpecialUse };

export interface FolderTreeNode {
  key: string;
  label: string;
  children: FolderTreeNode[];
  folder?: Folder;
}

export interface HiddenFolderLists {
  hide: string[];
  show: string[];
}
/** Account id → the folders whose visibility differs from their default. */
export type HiddenFolders = Record<number, HiddenFolderLists>;

type PathOnly = { path: string; delimiter: string | null };

const ATTRIBUTE_USES: Record<string, SpecialUse> = {
  '\\inbox': 'inbox',
  '\\sent': 'sent',
  '\\drafts': 'drafts',
  '\\trash': 'trash',
  '\\junk': 'spam',
  '\\archive': 'archive',
  '\\all': 'archive',
  '\\flagged': 'starred',
  '\\important': 'important',
};

// Whole names, any case, with any run of white space (or none) between the words; tried in this order.
const NAME_PATTERNS: [SpecialUse, string[]][] = [
  ['inbox', ['inbox']],
  ['sent', ['sent', 'sent mail', 'sent items', 'sent messages']],
  ['drafts', ['draft', 'drafts']],
  ['trash', ['trash', 'deleted', 'deleted items', 'bin', 'lixo']],
  ['spam', ['junk', 'junk mail', 'junk email', 'junk e-mail', 'spam', 'spam mail', 'bulk mail', 'lixo electr[oó]nico']],
  ['archive', ['archive', 'archived', 'all mail']],
];

const NAME_MATCHERS: [SpecialUse, RegExp][] = NAME_PATTERNS.map(([use, names]) => [
  use,
  new RegExp(`^(?:${names.map((n) => n.replace(/-/g, '\\-').split(' ').join('\\s*')).join('|')})$`, 'i'),
]);

function useOfName(name: string): SpecialUse | undefined {
  for (const [use, matcher] of NAME_MATCHERS) if (matcher.test(name)) return use;
  return undefined;
}

function hasAttribute(info: FolderInfo, attribute: string): boolean {
  return info.flags.some((f) => f.toLowerCase() === attribute);
}

export function folderLeafName(folder: PathOnly): string {
  if (!folder.delimiter) return folder.path;
  const parts = folder.path.split(folder.delimiter);
  const last = parts[parts.length - 1];
  return last === '' ? folder.path : last;
}

/**
 * Roles are handed out first come, first served: the inbox by path, the first \Archive folder,
 * then each folder's first role-naming attribute, then whole paths and finally leaf names by
 * the name patterns. Names only fill the roles the attributes left open.
 */
export function classifyFolders(listing: readonly FolderInfo[]): ClassifiedFolder[] {
  const uses: (SpecialUse | undefined)[] = listing.map(() => undefined);
  const given = new Set<SpecialUse>();
  const give = (index: number, use: SpecialUse | undefined) => {
    if (use === undefined || uses[index] !== undefined || given.has(use)) return;
    uses[index] = use;
    given.add(use);
  };

  const inbox = listing.findIndex((f) => f.path.toUpperCase() === 'INBOX');
  if (inbox >= 0) give(inbox, 'inbox');
  const archive = listing.findIndex((f) => hasAttribute(f, '\\archive'));
  if (archive >= 0) give(archive, 'archive');
  listing.forEach((f, i) => {
    const attribute = f.flags.find((flag) => ATTRIBUTE_USES[flag.toLowerCase()] !== undefined);
    if (attribute !== undefined) give(i, ATTRIBUTE_USES[attribute.toLowerCase()]);
  });
  listing.forEach((f, i) => give(i, useOfName(f.path)));
  listing.forEach((f, i) => give(i, useOfName(folderLeafName(f))));

  return listing.map((f, i) => {
    const use = uses[i];
    if (use === undefined) return { ...f, name: folderLeafName(f) };
    const allMail = use === 'archive' && hasAttribute(f, '\\all') && !hasAttribute(f, '\\archive');
    return { ...f, name: allMail ? ALL_MAIL_NAME : STANDARD_NAMES[use], specialUse: use };
  });
}

function orderOf(folder: { specialUse?: SpecialUse }): number {
  return folder.specialUse !== undefined ? SPECIAL_USE_ORDER[folder.specialUse] : ORDINARY_FOLDER_ORDER;
}

/** Special folders in their fixed order, then by name; `locale` defaults to the page's. */
export function sortFolders<T extends { name: string; specialUse?: SpecialUse }>(
  folders: readonly T[],
  locale?: string,
): T[] {
  return [...folders].sort((a, b) => orderOf(a) - orderOf(b) || a.name.localeCompare(b.name, locale));
}

/** Subfolders of the inbox sit at the top of the tree. */
export function folderPathSegments(folder: PathOnly): string[] {
  if (!folder.delimiter) return [folder.path];
  const parts = folder.path.split(folder.delimiter).filter((p) => p !== '');
  if (parts.length > 1 && parts[0].toUpperCase() === 'INBOX') parts.shift();
  return parts.length === 0 ? [folder.path] : parts;
}

export function folderLabel(folder: PathOnly & { name: string; specialUse?: SpecialUse }): string {
  return folder.specialUse !== undefined ? folder.name : folderPathSegments(folder).join(' / ');
}

/**
 * The tree of the given folders (the caller passes those without a special use). A parent that
 * was not listed becomes a grouping node without a folder. Each level is sorted ignoring case
 * and accents, with runs of digits compared by value.
 */
export function buildFolderTree(folders: readonly Folder[], locale?: string): FolderTreeNode[] {
  const top: FolderTreeNode[] = [];
  for (const folder of folders) {
    const segments = folderPathSegments(folder);
    let level = top;
    let node: FolderTreeNode | undefined;
    for (let depth = 0; depth < segments.length; depth++) {
      const key = `${folder.accountId}:${segments.slice(0, depth + 1).join('\u0000')}`;
      node = level.find((n) => n.key === key);
      if (!node) {
        node = { key, label: segments[depth], children: [] };
        level.push(node);
      }
      level = node.children;
    }
    if (node) node.folder = folder;
  }
  const collator = new Intl.Collator(locale, { sensitivity: 'base', numeric: true });
  const sortLevel = (nodes: FolderTreeNode[]) => {
    nodes.sort((a, b) => collator.compare(a.label, b.label));
    for (const n of nodes) sortLevel(n.children);
  };
  sortLevel(top);
  return top;
}

function textsOf(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

/** The `hidden_folders` setting; anything malformed reads as no hidden folders. */
export function parseHiddenFolders(text: string | null | undefined): HiddenFolders {
  const out: HiddenFolders = {};
  if (!text) return out;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return out;
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return out;
  for (const [key, value] of Object.entries(parsed as Record<string, unknown>)) {
    const id = Number(key);
    if (key.trim() === '' || !Number.isInteger(id)) continue;
    if (typeof value !== 'object' || value === null || Array.isArray(value)) continue;
    const lists = value as { hide?: unknown; show?: unknown };
    out[id] = { hide: textsOf(lists.hide), show: textsOf(lists.show) };
  }
  return out;
}

type VisibilityFolder = { accountId: number; path: string; specialUse?: SpecialUse };

function hiddenByDefaultOf(folder: VisibilityFolder, hiddenByDefault: boolean): boolean {
  return hiddenByDefault || folder.specialUse === 'important';
}

export function isFolderHidden(folder: VisibilityFolder, map: HiddenFolders, hiddenByDefault = false): boolean {
  const entry = map[folder.accountId];
  if (entry?.show.includes(folder.path)) return false;
  if (entry?.hide.includes(folder.path)) return true;
  return hiddenByDefaultOf(folder, hiddenByDefault);
}

/** A new map in which the folder is hidden or shown; only a difference from its default is kept. */
export function withFolderHidden(
  map: HiddenFolders,
  folder: VisibilityFolder,
  hide: boolean,
  hiddenByDefault = false,
): HiddenFolders {
  const entry = map[folder.accountId] ?? { hide: [], show: [] };
  const next: HiddenFolderLists = {
    hide: entry.hide.filter((p) => p !== folder.path),
    show: entry.show.filter((p) => p !== folder.path),
  };
  const byDefault = hiddenByDefaultOf(folder, hiddenByDefault);
  if (hide && !byDefault) next.hide.push(folder.path);
  if (!hide && byDefault) next.show.push(folder.path);
  return { ...map, [folder.accountId]: next };
}

/** Gmail's labels: the user's folders are titled "Labels" rather than "Folders". */
export function usesGmailLabels(folders: readonly { path: string }[]): boolean {
  return folders.some((f) => /^\[(?:gmail|google mail)\]\//i.test(f.path));
}
