// What the sidebar derives from the stores: badge counts, icons by use and name, the inbox sum
// and the path of a renamed folder. Pure functions.
import type { AddressUnread } from '../../stores/accountsStore';
import type { Folder } from '../../domain/folderModel';

const SPAM_WORD = /(^|[^\p{L}\p{N}])(spam|junk)(?![\p{L}\p{N}])/iu;

function countsInbox(f: Folder): boolean {
  return f.specialUse === 'inbox' && !SPAM_WORD.test(f.name) && !SPAM_WORD.test(f.path);
}

/** The inboxes' unread sum of an account; an inbox named or filed as spam or junk is left out. */
export function inboxUnread(folders: readonly Folder[], accountId: number): number {
  let sum = 0;
  for (const f of folders) if (f.accountId === accountId && countsInbox(f)) sum += f.unreadCount;
  return sum;
}

// Every row's selector runs on every change of the store's folder list: these answer from one pass
// over each new list instead of one pass per row.
const inboxSums = new WeakMap<readonly Folder[], Map<number, number>>();

// Each folder's place in the last list indexed. A count change keeps every folder in its place, so
// the next list answers from these places, each checked, without a new index.
let places = new Map<number, number>();
let placesOf: readonly Folder[] | null = null;

export function folderById(folders: readonly Folder[], id: number): Folder | undefined {
  const at = places.get(id);
  if (at !== undefined && folders[at]?.id === id) return folders[at];
  if (placesOf === folders) return undefined;
  places = new Map(folders.map((f, i) => [f.id, i]));
  placesOf = folders;
  const again = places.get(id);
  return again === undefined ? undefined : folders[again];
}

/** `inboxUnread` of every account at once, kept for the list it was computed from. */
export function inboxUnreadOf(folders: readonly Folder[], accountId: number): number {
  let sums = inboxSums.get(folders);
  if (!sums) {
    sums = new Map();
    for (const f of folders) if (countsInbox(f)) sums.set(f.accountId, (sums.get(f.accountId) ?? 0) + f.unreadCount);
    inboxSums.set(folders, sums);
  }
  return sums.get(accountId) ?? 0;
}

/**
 * A folder row's badge. In address mode the inbox shows the open entry's count, or the rest
 * when the account's own entry is open.
 */
export function folderBadgeCount(
  folder: Folder,
  addressMode: boolean,
  openAddress: string | null,
  counts: AddressUnread | undefined,
): number {
  if (folder.specialUse !== 'inbox' || !addressMode) return folder.unreadCount;
  if (openAddress !== null) return counts?.byAddress[openAddress] ?? 0;
  return counts ? counts.rest : folder.unreadCount;
}

/** A sidebar entry's badge: its address's count, the rest for the own entry in address mode, else the inbox sum. */
export function entryBadgeCount(
  address: string | null,
  hasEntries: boolean,
  counts: AddressUnread | undefined,
  inboxSum: number,
): number {
  if (address !== null) return counts?.byAddress[address] ?? 0;
  if (hasEntries && counts) return counts.rest;
  return inboxSum;
}

export function unreadBadgeText(count: number): string {
  return count > 999 ? '999+' : String(count);
}

export type FolderIcon = 'inbox' | 'star' | 'tag' | 'send' | 'draft' | 'archive' | 'bin' | 'shield' | 'clock' | 'folder';

const USE_ICONS: Record<string, FolderIcon> = {
  inbox: 'inbox',
  starred: 'star',
  important: 'tag',
  sent: 'send',
  drafts: 'draft',
  archive: 'archive',
  trash: 'bin',
  spam: 'shield',
};

export function folderIcon(folder: { name: string; specialUse?: string }): FolderIcon {
  if (folder.specialUse) return USE_ICONS[folder.specialUse] ?? 'folder';
  const name = folder.name.toLowerCase();
  if (name.includes('snooze')) return 'clock';
  if (/star|flag/.test(name)) return 'star';
  if (/spam|junk|lixo\s*electr/.test(name)) return 'shield';
  if (/trash|\bbin\b|lixo/.test(name)) return 'bin';
  return 'folder';
}

/**
 * The new path of a folder renamed to `name`: cut at the folder's last delimiter; without a known
 * delimiter, at its last "/" or ".", whichever comes later.
 */
export function renamedFolderPath(folder: { path: string; delimiter: string | null }, name: string): string {
  const cut = folder.delimiter
    ? folder.path.lastIndexOf(folder.delimiter)
    : Math.max(folder.path.lastIndexOf('/'), folder.path.lastIndexOf('.'));
  const width = folder.delimiter ? folder.delimiter.length : 1;
  return cut < 0 ? name : folder.path.slice(0, cut + width) + name;
}

/** Everything of an account's folders but their counts: the tree redraws when this changes, not on a count. */
const sameStructure = (a: Folder, b: Folder) =>
  a === b ||
  (a.id === b.id &&
    a.accountId === b.accountId &&
    a.name === b.name &&
    a.path === b.path &&
    a.delimiter === b.delimiter &&
    a.specialUse === b.specialUse);

// The last key, kept while only counts change (every count change makes a new list).
let lastStructure: { folders: readonly Folder[]; accountId: number | undefined; key: string } | null = null;

export function folderStructureKey(folders: readonly Folder[], accountId: number | undefined): string {
  const last = lastStructure;
  if (
    last &&
    last.accountId === accountId &&
    last.folders.length === folders.length &&
    folders.every((f, i) => sameStructure(f, last.folders[i]))
  ) {
    last.folders = folders;
    return last.key;
  }
  const key = structureKeyOf(folders, accountId);
  lastStructure = { folders, accountId, key };
  return key;
}

function structureKeyOf(folders: readonly Folder[], accountId: number | undefined): string {
  let key = '';
  for (const f of folders) {
    if (f.accountId !== accountId) continue;
    key += `${f.id}\u0001${f.name}\u0001${f.path}\u0001${f.delimiter ?? ''}\u0001${f.specialUse ?? ''}\u0002`;
  }
  return key;
}
