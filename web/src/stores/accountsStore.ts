// The accounts, their folders with unread counts, the open account, folder and address entry,
// hidden folders, the per-address entries (record `address_views`) and their unread counts.
// Everything is shown from the database first; the servers are asked afterwards, all accounts
// side by side.
import { create } from 'zustand';
import { announceAccountChanges } from '../db/accountChanges';
import { accountImapConfig, getAccount, listAccounts, type AccountRow } from '../db/accountRows';
import { reorderAccounts } from '../db/accounts';
import { DEFAULT_ACCOUNT_COLOR, getAddressColors, recolourEntries, updateAccountColors } from '../db/colors';
import type { AddressColorsByAccount } from '../db/colors';
import { listFolderRows, pruneFolders, upsertFolder, upsertFoldersOfAccount, type FolderRow } from '../db/folderRows';
import { addIdentities, listAllIdentities, type IdentityRow } from '../db/identities';
import { getMessageAddresses, listRecipientRows } from '../db/messages';
import { getPausedAccountIds, markAccountPaused } from '../db/paused';
import { loadAccountSecrets, oauthPasswordMarker } from '../db/secrets';
import { getSettings, setSetting } from '../db/settings';
import {
  accountList,
  addressEntriesOf,
  aliasHosts,
  applyAddressEntries,
  arrivingIdentityAddresses,
  clean,
  colouredAddresses,
  discoverAliasAddresses,
  discoveryMinimum,
  discoverySample,
  emptyAddressViews,
  entryAddresses,
  hasAddressEntries,
  hideAddressesOfRemovedAccounts,
  keepNamesOfRemovedAccounts,
  matchesViewFilter,
  mergeSorted,
  nextFoundList,
  parseAddressViews,
  sameAddressEntries,
  sameList,
  serializeAddressViews,
  slotKey,
  viewFilterFor,
  withAccountLists,
  withElsewhere,
  type Account,
  type AddressEntries,
  type AddressViews,
  type SidebarEntry,
  type ViewFilter,
} from '../domain/addressViews';
import {
  followAccountsInOrder,
  fullEntryOrder,
  keepColoursOfRemovedAccounts,
  keyAccount,
  mergeOrder,
  orderToSlots,
  orderedSidebarEntries,
  placeAccounts,
  slotsToOrder,
  type SidebarSlot,
} from '../domain/entryOrder';
import {
  classifyFolders,
  parseHiddenFolders,
  sortFolders,
  withFolderHidden,
  type Folder,
  type HiddenFolders,
  type SpecialUse,
} from '../domain/folderModel';
import { runWithWorkers } from '../domain/runWithWorkers';
import { frontendLog } from '../ipc/frontendLog';
import { ipcClient, pausedServerKeysFor, setPausedServerKeys } from '../ipc/ipcClient';
import type { ImapConfig } from '../types';
import type { FolderStatus } from '../types/ipc';
import { prefsStore } from './prefsStore';

export type { Account, AccountIdentity, AddressEntries, AddressViews, SidebarEntry, ViewFilter } from '../domain/addressViews';
export type { SidebarSlot } from '../domain/entryOrder';
export type { Folder } from '../domain/folderModel';

/** Per-address unread counts of one account's inbox. */
export interface AddressUnread {
  byAddress: Record<string, number>;
  rest: number;
}

export const HIDDEN_FOLDERS_KEY = 'hidden_folders';
export const COLLAPSED_FOLDERS_KEY = 'collapsed_folders';
export const ADDRESS_VIEWS_KEY = 'address_views';
export const FOLDER_COUNT_WORKERS = 3;
export const COUNTS_APPLY_GAP_MS = 50;
export const DELETED_FOLDER_MS = 60_000;
export const RECOUNT_DELAY_MS = 2_500;
export const ADDRESS_UNREAD_FRESH_MS = 300_000;

export interface AccountsFields {
  accounts: Account[];
  folders: Folder[];
  activeAccountId: number | null;
  activeFolderId: number | null;
  activeAddress: string | null;
  pausedIds: number[];
  folderVisibility: HiddenFolders;
  addressViews: AddressViews;
  addressUnread: Record<number, AddressUnread>;
  /** The sidebar's collapsed tree nodes (setting `collapsed_folders`), read once. */
  collapsedNodes: string[];
}

export interface AccountsActions {
  loadAccounts(): Promise<void>;
  refreshAccountDetails(): Promise<void>;
  setAccountPaused(accountId: number, paused: boolean): Promise<void>;
  setAccountSignature(accountId: number, html: string | null): void;
  setIdentitySignature(accountId: number, email: string, html: string | null): void;

  loadFoldersFor(accountId: number): Promise<void>;
  createFolder(accountId: number, name: string): Promise<void>;
  renameFolder(accountId: number, fromPath: string, toPath: string): Promise<void>;
  deleteFolder(accountId: number, path: string): Promise<void>;
  setFolderHidden(folder: Folder, hide: boolean, hiddenByDefault: boolean): void;
  adjustFolderUnread(folderId: number, delta: number): void;

  refreshAddressUnread(accountId: number, options?: { ifChanged?: boolean }): Promise<void>;

  setActiveAccount(accountId: number, address?: string | null): void;
  setActiveFolder(folderId: number | null): void;

  viewFilter(accountId: number, folderId: number): ViewFilter | null;
  entryForMessage(accountId: number, folderId: number, uid: number): Promise<string | null>;
  findAddresses(accountId: number): Promise<void>;
  setAccountGrouped(accountId: number, grouped: boolean): void;
  setAddressShown(accountId: number, address: string, shown: boolean): void;
  forgetEntryNames(accountId: number, addresses: readonly string[]): void;
  reloadAddressViews(): Promise<void>;
  addressEntriesFor(accountId: number): AddressEntries | null;
  takeAddressEntries(accountId: number, entries: AddressEntries): void;
  saveAddressViews(record: AddressViews): void;

  setEntryOrder(keys: readonly string[], options?: { fromSync?: boolean; at?: number }): Promise<void>;
  sidebarSlots(): SidebarSlot[];
  sidebarOrderAt(): number;
  takeSidebarOrder(slots: unknown, at: unknown): Promise<void>;
  followAccountOrder(): void;
  setEntryColor(entries: readonly SidebarEntry[], colour: string | null): Promise<void>;
  keepAddressColors(accountId: number, colour: string): Promise<void>;

  imapConfigOfAccount(accountId: number): Promise<ImapConfig>;

  loadCollapsedNodes(): Promise<void>;
  toggleCollapsedNode(key: string): void;
}

export type AccountsState = AccountsFields & AccountsActions;

export const INITIAL_ACCOUNTS_FIELDS: AccountsFields = {
  accounts: [],
  folders: [],
  activeAccountId: null,
  activeFolderId: null,
  activeAddress: null,
  pausedIds: [],
  folderVisibility: {},
  addressViews: emptyAddressViews(),
  addressUnread: {},
  collapsedNodes: [],
};

/** A JSON list of texts; anything else reads as empty. */
export function parseCollapsedNodes(text: string | null | undefined): string[] {
  if (!text) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed.filter((k): k is string => typeof k === 'string') : [];
  } catch {
    return [];
  }
}


const PLACEHOLDERS: [string, string, SpecialUse][] = [
  ['Inbox', 'INBOX', 'inbox'],
  ['Sent', 'Sent', 'sent'],
  ['Drafts', 'Drafts', 'drafts'],
  ['Archive', 'Archive', 'archive'],
  ['Trash', 'Trash', 'trash'],
];

/** Shown before an account's first listing; negative ids say no row and no cached mail exist. */
export function placeholderFolders(accountId: number): Folder[] {
  return PLACEHOLDERS.map(([name, path, specialUse], i) => ({
    id: -(10 * accountId + i + 1),
    accountId,
    name,
    path,
    delimiter: null,
    specialUse,
    unreadCount: 0,
  }));
}

export function accountFromRow(
  row: AccountRow,
  identities: readonly IdentityRow[],
  colours: AddressColorsByAccount,
): Account {
  return {
    id: row.id,
    email: row.email,
    displayName: row.display_name ?? row.email,
    color: row.color ?? DEFAULT_ACCOUNT_COLOR,
    signatureHtml: row.signature_html,
    aliasHost: aliasHosts.includes(row.imap_host.trim().toLowerCase()),
    identities: identities
      .filter((i) => i.account_id === row.id)
      .map((i) => ({ email: i.email, displayName: i.display_name, signatureHtml: i.signature_html })),
    addressColors: { ...(colours[row.id] ?? {}) },
  };
}

export function folderFromRow(row: FolderRow): Folder {
  const folder: Folder = {
    id: row.id,
    accountId: row.account_id,
    name: row.name,
    path: row.path,
    delimiter: row.delimiter,
    unreadCount: row.unread_count ?? 0,
  };
  if (row.special_use) folder.specialUse = row.special_use as SpecialUse;
  return folder;
}

/** A server's "the folder is gone" answer to a delete. */
export function isMissingFolderError(error: unknown): boolean {
  return /nonexistent|doesn't exist|does not exist/i.test(String(error));
}

function inboxOf(folders: readonly Folder[], accountId: number): Folder | undefined {
  return folders.find((f) => f.accountId === accountId && f.specialUse === 'inbox');
}

async function orNone<T>(read: () => Promise<T[]>): Promise<T[]> {
  try {
    return await read();
  } catch {
    return [];
  }
}

async function coloursOrNone(): Promise<AddressColorsByAccount> {
  try {
    return await getAddressColors();
  } catch {
    return {};
  }
}

// Bookkeeping for the page's life, outside the reactive state.
// Told of every status answer a folder listing brings (the mail list store checks its UIDVALIDITY).
export type FolderStatusListener = (accountId: number, folderId: number, folderPath: string, status: FolderStatus) => void;
let folderStatusListener: FolderStatusListener = () => {};
export function listenFolderStatus(listener: FolderStatusListener): void {
  folderStatusListener = listener;
}

const deletedFolders = new Map<string, number>();
const addressUnreadStamps = new Map<number, { stamp: string; at: number }>();
// Per account, the number of the latest per-address count asked for: answers can come back out of order, and
// only the latest request's answer is applied.
const addressUnreadRequests = new Map<number, number>();
const recountTimers = new Map<number, ReturnType<typeof setTimeout>>();
let addressViewsRead = false;
// Folder counts answered and not yet applied, by folder id, and the timer that applies them.
const pendingCounts = new Map<number, number>();
let countsTimer: ReturnType<typeof setTimeout> | null = null;
let countsAppliedAt = -Infinity;

// The newest started run of the account list, and of each account's listing: only it applies.
let accountsGeneration = 0;
let loadingGeneration: number | null = null;
// A load a refresh superseded (or a refresh that found the set of accounts changed) is owed: the newest refresh
// runs it when it ends, whether it succeeded or failed; a load that starts meanwhile pays it.
let loadOwed = false;
const listingGenerations = new Map<number, number>();
// Account-order writes run in drag order; `orderSeq` tells a failed write whether a newer order came since.
let orderWrites: Promise<void> = Promise.resolve();
let orderSeq = 0;

function deletedKey(accountId: number, path: string): string {
  return `${accountId}::${path}`;
}

function isMarkedDeleted(accountId: number, path: string): boolean {
  const key = deletedKey(accountId, path);
  const until = deletedFolders.get(key);
  if (until === undefined) return false;
  if (until <= Date.now()) {
    deletedFolders.delete(key);
    return false;
  }
  return true;
}

export const accountsStore = create<AccountsState>()((rawSet, get) => {
  // Every replacement of accounts or address views recomputes the derived `elsewhere` in the same update.
  const set = (partial: Partial<AccountsFields>) => {
    if (partial.accounts === undefined && partial.addressViews === undefined) {
      rawSet(partial);
      return;
    }
    const record = partial.addressViews ?? get().addressViews;
    const next = withElsewhere(record, partial.accounts ?? get().accounts);
    if (partial.addressViews !== undefined || JSON.stringify(next.elsewhere) !== JSON.stringify(record.elsewhere)) {
      rawSet({ ...partial, addressViews: next });
    } else {
      rawSet(partial);
    }
  };

  const accountOf = (id: number) => get().accounts.find((a) => a.id === id);

  const announceAccount = (accountId: number) => {
    const account = accountOf(accountId);
    if (account) announceAccountChanges([account.email]);
  };

  let lastViewFilter: {
    account: Account;
    record: AddressViews;
    folder: Folder;
    address: string | null;
    filter: ViewFilter | null;
  } | null = null;

  const readPausedIds = async (): Promise<number[]> => {
    try {
      return await getPausedAccountIds();
    } catch {
      return get().pausedIds;
    }
  };

  // Counts answered close together go into one update, and while they stream in at most one update every
  // COUNTS_APPLY_GAP_MS: a listing answers its folders one by one, every update redraws the rows it changes,
  // and each redraw is a repaint on the page's main thread, which every further answer waits for.
  const applyFolderCounts = () => {
    if (countsTimer !== null) clearTimeout(countsTimer);
    countsTimer = null;
    if (pendingCounts.size === 0) return;
    const folders = get().folders;
    let next: Folder[] | null = null;
    folders.forEach((f, i) => {
      const unreadCount = pendingCounts.get(f.id);
      if (unreadCount === undefined || f.unreadCount === unreadCount) return;
      next ??= [...folders];
      next[i] = { ...f, unreadCount };
    });
    pendingCounts.clear();
    if (next) {
      countsAppliedAt = performance.now();
      set({ folders: next });
    }
  };

  const setFolderCount = (folderId: number, unreadCount: number) => {
    pendingCounts.set(folderId, unreadCount);
    if (countsTimer !== null) return;
    countsTimer = setTimeout(applyFolderCounts, Math.max(0, countsAppliedAt + COUNTS_APPLY_GAP_MS - performance.now()));
  };

  const scheduleAddressUnreadRecount = (accountId: number) => {
    const pending = recountTimers.get(accountId);
    if (pending !== undefined) clearTimeout(pending);
    recountTimers.set(
      accountId,
      setTimeout(() => {
        recountTimers.delete(accountId);
        void get().refreshAddressUnread(accountId);
      }, RECOUNT_DELAY_MS),
    );
  };

  const dropAddressUnread = (accountId: number) => {
    const current = get().addressUnread;
    if (!(accountId in current)) return;
    const next = { ...current };
    delete next[accountId];
    set({ addressUnread: next });
  };

  /** Clears activeAddress when the active account no longer shows an entry for it. */
  const activeAddressStillShown = (record: AddressViews): Partial<AccountsFields> => {
    const { activeAccountId, activeAddress, accounts } = get();
    if (activeAddress === null) return {};
    const shown = orderedSidebarEntries(accounts, withElsewhere(record, accounts)).some(
      (e) => e.accountId === activeAccountId && e.address === activeAddress,
    );
    return shown ? {} : { activeAddress: null };
  };

  const saveEntryColours = async (
    accountId: number,
    addresses: (string | null)[],
    colour: string,
    withAccountColour: boolean,
  ) => {
    const { accounts, addressViews } = get();
    const account = accounts.find((a) => a.id === accountId);
    if (!account) return;
    const next = recolourEntries(account, accounts, colouredAddresses(account, addressViews, accounts), addresses, colour);
    await updateAccountColors(
      accountId,
      withAccountColour ? { color: next.color, addressColors: next.addressColors } : { addressColors: next.addressColors },
    );
  };

  return {
    ...INITIAL_ACCOUNTS_FIELDS,

    async loadAccounts() {
      loadOwed = false;
      const generation = ++accountsGeneration;
      const newest = () => generation === accountsGeneration;
      loadingGeneration = generation;
      try {
        const previous = get().accounts;
        const rows = await listAccounts();
        try {
          const settings = await getSettings([HIDDEN_FOLDERS_KEY, ADDRESS_VIEWS_KEY]);
          if (!newest()) return;
          addressViewsRead = true;
          set({
            folderVisibility: parseHiddenFolders(settings[HIDDEN_FOLDERS_KEY]),
            addressViews: parseAddressViews(settings[ADDRESS_VIEWS_KEY]),
          });
        } catch {
          // visibility and address views stay as they are
        }
        const pausedIds = await readPausedIds();
        if (!newest()) return;
        setPausedServerKeys(pausedServerKeysFor(rows, pausedIds));
        const [identities, colours] = await Promise.all([orNone(listAllIdentities), coloursOrNone()]);
        let accounts = rows.map((row) => accountFromRow(row, identities, colours));
        // Asked together: the database thread answers them in turn without a round trip between.
        const storedOf = await Promise.all(rows.map((row) => orNone(() => listFolderRows(row.id))));
        const folders = rows.flatMap((row, i) =>
          storedOf[i].length > 0 ? sortFolders(storedOf[i].map(folderFromRow)) : placeholderFolders(row.id),
        );
        if (!newest()) return;

        // What removed accounts leave behind: hidden waiting addresses, kept names, kept colours.
        const before = get().addressViews;
        const hidden = hideAddressesOfRemovedAccounts(before, previous, accounts);
        const named = keepNamesOfRemovedAccounts(previous, accounts, hidden?.record ?? before);
        const record = named?.record ?? hidden?.record ?? null;
        const keptColours = keepColoursOfRemovedAccounts(previous, accounts, record ?? before);
        accounts = accounts.map((a) => (keptColours[a.id] ? { ...a, addressColors: keptColours[a.id] } : a));

        const s = get();
        const active = accounts.find((a) => a.id === s.activeAccountId) ?? accounts[0];
        const activeAccountId = active?.id ?? null;
        const activeFolderId = active ? (inboxOf(folders, active.id)?.id ?? null) : null;
        const activeAddress = active && active.id === s.activeAccountId ? s.activeAddress : null;
        set({ accounts, folders, activeAccountId, activeFolderId, activeAddress, pausedIds });

        for (const [id, addressColors] of Object.entries(keptColours)) {
          updateAccountColors(Number(id), { addressColors }).catch((e: unknown) =>
            frontendLog.error("colours of a removed account's address not kept:", e),
          );
        }
        if (record) get().saveAddressViews(record);
        const announce = new Set([...(named?.changed ?? []), ...(hidden?.changed ?? [])]);
        announceAccountChanges(accounts.filter((a) => announce.has(a.id)).map((a) => a.email));

        for (const row of rows) {
          if (pausedIds.includes(row.id)) continue;
          void get()
            .loadFoldersFor(row.id)
            .then(() => get().findAddresses(row.id));
        }
      } catch (e) {
        console.error('loadAccounts failed', e);
      } finally {
        if (loadingGeneration === generation) loadingGeneration = null;
      }
    },

    async refreshAccountDetails() {
      // A refresh supersedes a running load; that load's folders and server work are done again.
      if (loadingGeneration !== null) loadOwed = true;
      const generation = ++accountsGeneration;
      try {
        const rows = await listAccounts();
        const current = get().accounts;
        if (rows.length !== current.length || rows.some((r) => !current.some((a) => a.id === r.id))) loadOwed = true;
        if (loadOwed) return;
        const identities = await orNone(listAllIdentities);
        const colours = await coloursOrNone();
        const pausedIds = await readPausedIds();
        if (generation !== accountsGeneration) return;
        setPausedServerKeys(pausedServerKeysFor(rows, pausedIds));
        const wasPaused = get().pausedIds;
        const accounts = get().accounts.map((a) => {
          const row = rows.find((r) => r.id === a.id);
          return row ? accountFromRow(row, identities, colours) : a;
        });
        set({ accounts, pausedIds });
        for (const id of wasPaused) {
          if (!pausedIds.includes(id) && accounts.some((a) => a.id === id)) void get().loadFoldersFor(id);
        }
      } finally {
        if (loadOwed && generation === accountsGeneration) await get().loadAccounts();
      }
    },

    async setAccountPaused(accountId, paused) {
      await markAccountPaused(accountId, paused);
      await get().refreshAccountDetails();
    },

    setAccountSignature(accountId, html) {
      set({ accounts: get().accounts.map((a) => (a.id === accountId ? { ...a, signatureHtml: html } : a)) });
    },

    setIdentitySignature(accountId, email, html) {
      const key = email.toLowerCase();
      set({
        accounts: get().accounts.map((a) =>
          a.id !== accountId
            ? a
            : {
                ...a,
                identities: a.identities.map((i) => (i.email.toLowerCase() === key ? { ...i, signatureHtml: html } : i)),
              },
        ),
      });
    },

    async loadFoldersFor(accountId) {
      const generation = (listingGenerations.get(accountId) ?? 0) + 1;
      listingGenerations.set(accountId, generation);
      const newest = () => listingGenerations.get(accountId) === generation;
      try {
        // Both reads at once: each waits its turn on the one database thread, behind every other account's. A
        // missing account ends the listing quietly; a password that cannot be read is a failure like any other.
        const secretsRead = loadAccountSecrets(accountId);
        secretsRead.catch(() => {});
        const row = await getAccount(accountId);
        if (!row) return;
        const secrets = await secretsRead;
        const config = accountImapConfig(row, secrets);
        const listing = await ipcClient.imapListFolders(config);
        const kept = listing.filter((f) => !f.flags.includes('\\NoSelect') && !isMarkedDeleted(accountId, f.path));
        const stored: Folder[] = [];
        const classified = classifyFolders(kept);
        // The counts' round trips start with the rows' write: one database thread writes every account's rows in
        // turn, and waiting for it put each account's counts behind the other accounts' writes. An answer is
        // applied once its folder has an id.
        const idOfPath = new Map<string, number>();
        const unapplied = new Map<string, FolderStatus>();
        const applyStatus = (id: number, path: string, status: FolderStatus) => {
          setFolderCount(id, status.unseen);
          folderStatusListener(accountId, id, path, status);
        };
        void runWithWorkers(
          sortFolders(classified),
          FOLDER_COUNT_WORKERS,
          async (folder) => {
            const status = await ipcClient.imapFolderStatus(config, folder.path);
            if (!newest()) return;
            const id = idOfPath.get(folder.path);
            if (id === undefined) unapplied.set(folder.path, status);
            else applyStatus(id, folder.path, status);
          },
          newest,
        );
        const inputOf = (folder: (typeof classified)[number]) => ({
          accountId,
          path: folder.path,
          name: folder.name,
          delimiter: folder.delimiter,
          specialUse: folder.specialUse ?? null,
        });
        const keep = (folder: (typeof classified)[number], id: number) => {
          const record: Folder = { id, accountId, name: folder.name, path: folder.path, delimiter: folder.delimiter, unreadCount: 0 };
          if (folder.specialUse) record.specialUse = folder.specialUse;
          stored.push(record);
        };
        // All in one statement; when that fails, one by one, so that one bad folder costs only itself.
        let ids: Map<string, number> | null = null;
        try {
          ids = await upsertFoldersOfAccount(accountId, classified.map(inputOf));
        } catch {
          ids = null;
        }
        for (const folder of classified) {
          if (!newest()) return;
          const known = ids?.get(folder.path);
          if (known !== undefined) {
            keep(folder, known);
            continue;
          }
          try {
            keep(folder, await upsertFolder(inputOf(folder)));
          } catch (e) {
            console.error(`upsertFolder failed for ${folder.path}:`, e);
          }
        }
        // An older listing must not prune a folder created since, nor bring back one deleted since.
        if (!newest()) return;
        pruneFolders(
          accountId,
          kept.map((f) => f.path),
        ).catch(() => {});
        const sorted = sortFolders(stored);
        const s = get();
        const patch: Partial<AccountsFields> = {
          folders: [...s.folders.filter((f) => f.accountId !== accountId), ...sorted],
        };
        if (s.activeAccountId === accountId) {
          const previousPath = s.folders.find((f) => f.id === s.activeFolderId)?.path;
          const again =
            sorted.find((f) => f.path === previousPath) ?? sorted.find((f) => f.specialUse === 'inbox') ?? sorted[0];
          patch.activeFolderId = again?.id ?? null;
        }
        set(patch);
        for (const folder of sorted) {
          idOfPath.set(folder.path, folder.id);
          const status = unapplied.get(folder.path);
          if (status !== undefined) applyStatus(folder.id, folder.path, status);
        }
        unapplied.clear();
      } catch (e) {
        console.error(`loadFoldersFor(${accountId}) failed`, e);
      }
    },

    async createFolder(accountId, name) {
      await ipcClient.imapCreateFolder(await get().imapConfigOfAccount(accountId), name);
      await get().loadFoldersFor(accountId);
    },

    async renameFolder(accountId, fromPath, toPath) {
      await ipcClient.imapRenameFolder(await get().imapConfigOfAccount(accountId), fromPath, toPath);
      await get().loadFoldersFor(accountId);
    },

    async deleteFolder(accountId, path) {
      const config = await get().imapConfigOfAccount(accountId);
      try {
        await ipcClient.imapDeleteFolder(config, path);
      } catch (e) {
        if (!isMissingFolderError(e)) throw e;
      }
      deletedFolders.set(deletedKey(accountId, path), Date.now() + DELETED_FOLDER_MS);
      const s = get();
      const gone = s.folders.find((f) => f.accountId === accountId && f.path === path);
      const folders = s.folders.filter((f) => f !== gone);
      const patch: Partial<AccountsFields> = { folders };
      if (gone && s.activeFolderId === gone.id) patch.activeFolderId = inboxOf(folders, accountId)?.id ?? null;
      set(patch);
      await get().loadFoldersFor(accountId);
    },

    setFolderHidden(folder, hide, hiddenByDefault) {
      const folderVisibility = withFolderHidden(get().folderVisibility, folder, hide, hiddenByDefault);
      set({ folderVisibility });
      setSetting(HIDDEN_FOLDERS_KEY, JSON.stringify(folderVisibility)).catch((e: unknown) =>
        frontendLog.error('hidden folders not saved:', e),
      );
    },

    adjustFolderUnread(folderId, delta) {
      if (delta === 0) return;
      applyFolderCounts(); // an answered count first, so the change applies to it
      const s = get();
      const folder = s.folders.find((f) => f.id === folderId);
      if (!folder) return;
      const patch: Partial<AccountsFields> = {
        folders: s.folders.map((f) => (f.id === folderId ? { ...f, unreadCount: Math.max(0, f.unreadCount + delta) } : f)),
      };
      const counts = s.addressUnread[folder.accountId];
      const activeInbox = folder.specialUse === 'inbox' && folder.accountId === s.activeAccountId;
      if (activeInbox && counts) {
        const address = s.activeAddress;
        const next: AddressUnread =
          address !== null && address in counts.byAddress
            ? { ...counts, byAddress: { ...counts.byAddress, [address]: Math.max(0, counts.byAddress[address] + delta) } }
            : { ...counts, rest: Math.max(0, counts.rest + delta) };
        patch.addressUnread = { ...s.addressUnread, [folder.accountId]: next };
      }
      set(patch);
      if (activeInbox && counts) scheduleAddressUnreadRecount(folder.accountId);
    },

    async refreshAddressUnread(accountId, options = {}) {
      const s = get();
      const account = accountOf(accountId);
      const inbox = s.folders.find((f) => f.accountId === accountId && f.specialUse === 'inbox' && f.id > 0);
      const request = (addressUnreadRequests.get(accountId) ?? 0) + 1;
      if (!account || !inbox || s.pausedIds.includes(accountId) || !hasAddressEntries(account, s.addressViews)) {
        addressUnreadRequests.set(accountId, request);
        dropAddressUnread(accountId);
        return;
      }
      const addresses = entryAddresses(account, s.addressViews);
      const stamp = `${inbox.unreadCount}|${addresses.join(',')}`;
      const last = addressUnreadStamps.get(accountId);
      if (
        options.ifChanged &&
        accountId in s.addressUnread &&
        last?.stamp === stamp &&
        Date.now() - last.at < ADDRESS_UNREAD_FRESH_MS
      ) {
        return;
      }
      addressUnreadRequests.set(accountId, request);
      try {
        const config = await get().imapConfigOfAccount(accountId);
        const answer = await ipcClient.imapUnreadByAddress(config, inbox.path, addresses);
        if (addressUnreadRequests.get(accountId) !== request) return;
        addressUnreadStamps.set(accountId, { stamp, at: Date.now() });
        const byAddress: Record<string, number> = {};
        addresses.forEach((a, i) => {
          byAddress[a] = answer.counts[i] ?? 0;
        });
        set({ addressUnread: { ...get().addressUnread, [accountId]: { byAddress, rest: answer.rest } } });
      } catch (e) {
        frontendLog.warn(`unread per address failed for account ${accountId}:`, e);
      }
    },

    setActiveAccount(accountId, address = null) {
      prefsStore.getState().setStarredView(false);
      set({
        activeAccountId: accountId,
        activeFolderId: inboxOf(get().folders, accountId)?.id ?? null,
        activeAddress: address,
      });
    },

    setActiveFolder(folderId) {
      set({ activeFolderId: folderId });
    },

    viewFilter(accountId, folderId) {
      const s = get();
      const account = accountOf(accountId);
      const folder = s.folders.find((f) => f.id === folderId);
      if (!account || !folder) return null;
      const address = accountId === s.activeAccountId ? s.activeAddress : null;
      // The list's selectors ask on every change of the store: answer again while nothing it reads changed.
      const last = lastViewFilter;
      if (last && last.account === account && last.record === s.addressViews && last.folder === folder && last.address === address)
        return last.filter;
      const filter = viewFilterFor(account, s.addressViews, folder, address);
      lastViewFilter = { account, record: s.addressViews, folder, address, filter };
      return filter;
    },

    async entryForMessage(accountId, folderId, uid) {
      const s = get();
      const account = accountOf(accountId);
      const folder = s.folders.find((f) => f.id === folderId);
      if (!account || !folder || !hasAddressEntries(account, s.addressViews)) return null;
      if (folder.specialUse !== 'inbox' && folder.specialUse !== 'sent') return null;
      let message;
      try {
        message = await getMessageAddresses(folderId, uid);
      } catch {
        return null;
      }
      if (!message) return null;
      const record = get().addressViews;
      for (const address of entryAddresses(account, record)) {
        const filter = viewFilterFor(account, record, folder, address);
        if (filter && matchesViewFilter(filter, message)) return address;
      }
      return null;
    },

    async findAddresses(accountId) {
      const start = get();
      const inbox = start.folders.find((f) => f.accountId === accountId && f.specialUse === 'inbox' && f.id > 0);
      if (!accountOf(accountId) || !inbox) return;
      let host = '';
      try {
        host = ((await getAccount(accountId))?.imap_host ?? '').trim().toLowerCase();
      } catch {
        // no host: not an alias host
      }
      if (!aliasHosts.includes(host)) {
        await get().refreshAddressUnread(accountId);
        return;
      }
      let externalFound: string[] = [];
      let importedFound: string[] = [];
      try {
        const marker = oauthPasswordMarker('google', accountId);
        if (host === aliasHosts[0] && (await loadAccountSecrets(accountId)).imapPassword === marker) {
          const list = await ipcClient.oauthGoogleSendAs(marker);
          externalFound = list.filter((i) => !i.isPrimary && i.external).map((i) => i.email.toLowerCase());
          importedFound = list.filter((i) => !i.isPrimary && !i.external).map((i) => i.email.toLowerCase());
          const already = accountList(get().addressViews, 'imported', accountId);
          const fresh = list
            .filter((i) => !i.isPrimary && !i.external && !already.includes(i.email.toLowerCase()))
            .map((i) => ({ email: i.email, displayName: i.displayName, signatureHtml: null }));
          const account = accountOf(accountId);
          if (fresh.length > 0 && account) {
            const added = await addIdentities(accountId, account.email, fresh);
            if (added > 0) {
              frontendLog.info(`send-as from Gmail: ${added} new for account ${accountId}`);
              await get().refreshAccountDetails();
            }
          }
        }
      } catch (e) {
        frontendLog.info(`Gmail send-as not read for account ${accountId}:`, e);
      }
      const account = accountOf(accountId);
      if (!account) return;
      const rows = await orNone(() => listRecipientRows(inbox.id, discoverySample));
      const identityEmails = account.identities.map((i) => i.email);
      const record = get().addressViews;
      const list = (field: Parameters<typeof accountList>[1]) => accountList(record, field, accountId);
      const discovered = discoverAliasAddresses(rows, [account.email, ...identityEmails], discoveryMinimum, list('hidden'));
      const arriving = arrivingIdentityAddresses(rows, identityEmails, account.email);
      const found = nextFoundList(list('found'), discovered, list('hidden'));
      const arrives = mergeSorted(list('arrives'), arriving);
      const released = list('waiting').filter((a) => arrives.includes(a));
      const external = mergeSorted(list('external'), externalFound);
      const imported = mergeSorted(list('imported'), importedFound);
      const changed =
        !sameList(found, list('found')) ||
        !sameList(external, list('external')) ||
        !sameList(imported, list('imported')) ||
        !sameList(arrives, list('arrives')) ||
        released.length > 0;
      if (changed) {
        get().saveAddressViews(
          withAccountLists(record, accountId, {
            found,
            arrives,
            external,
            imported,
            hidden: list('hidden').filter((a) => !released.includes(a)),
            waiting: list('waiting').filter((a) => !released.includes(a)),
          }),
        );
        if (released.length > 0) announceAccount(accountId);
      }
      void get().refreshAddressUnread(accountId);
    },

    setAccountGrouped(accountId, grouped) {
      const record = get().addressViews;
      const next: AddressViews = {
        ...record,
        grouped: record.grouped.filter((id) => id !== accountId),
        split: record.split.filter((id) => id !== accountId),
      };
      (grouped ? next.grouped : next.split).push(accountId);
      get().saveAddressViews(next);
      if (grouped && get().activeAccountId === accountId) set({ activeAddress: null });
      void get().refreshAddressUnread(accountId);
      announceAccount(accountId);
    },

    setAddressShown(accountId, address, shown) {
      const key = clean(address);
      const record = get().addressViews;
      const hidden = accountList(record, 'hidden', accountId).filter((a) => a !== key);
      if (!shown) hidden.push(key);
      const waiting = accountList(record, 'waiting', accountId).filter((a) => a !== key);
      get().saveAddressViews(withAccountLists(record, accountId, { hidden, waiting }));
      const s = get();
      if (!shown && s.activeAccountId === accountId && s.activeAddress === key) set({ activeAddress: null });
      void get().refreshAddressUnread(accountId);
      announceAccount(accountId);
    },

    forgetEntryNames(accountId, addresses) {
      const record = get().addressViews;
      const names = { ...(record.names[accountId] ?? {}) };
      let removed = false;
      for (const address of addresses) {
        const key = clean(address);
        if (key in names) {
          delete names[key];
          removed = true;
        }
      }
      if (!removed) return;
      const all = { ...record.names };
      if (Object.keys(names).length > 0) all[accountId] = names;
      else delete all[accountId];
      get().saveAddressViews({ ...record, names: all });
      announceAccount(accountId);
    },

    async reloadAddressViews() {
      let settings: Record<string, string | null>;
      try {
        settings = await getSettings([ADDRESS_VIEWS_KEY]);
      } catch {
        return;
      }
      addressViewsRead = true;
      const record = parseAddressViews(settings[ADDRESS_VIEWS_KEY]);
      set({ addressViews: record, ...activeAddressStillShown(record) });
      for (const account of get().accounts) void get().refreshAddressUnread(account.id);
    },

    addressEntriesFor(accountId) {
      const account = accountOf(accountId);
      if (!addressViewsRead || !account) return null;
      return addressEntriesOf(account, get().addressViews);
    },

    takeAddressEntries(accountId, entries) {
      const account = accountOf(accountId);
      if (!account || !addressViewsRead) return;
      const record = get().addressViews;
      if (sameAddressEntries(addressEntriesOf(account, record), entries)) return;
      const next = applyAddressEntries(record, account, entries);
      get().saveAddressViews(next);
      set(activeAddressStillShown(next));
      void get().refreshAddressUnread(accountId);
    },

    saveAddressViews(record) {
      set({ addressViews: record });
      if (!addressViewsRead) {
        frontendLog.warn('address entries not saved: the stored ones were not read');
        return;
      }
      setSetting(ADDRESS_VIEWS_KEY, serializeAddressViews(record)).catch((e: unknown) =>
        frontendLog.error('address entries not saved:', e),
      );
    },

    async setEntryOrder(keys, options = {}) {
      const s = get();
      const shown = orderedSidebarEntries(s.accounts, s.addressViews).map(slotKey);
      const order = mergeOrder(keys, fullEntryOrder(s.accounts, s.addressViews));
      get().saveAddressViews({ ...s.addressViews, order, orderAt: options.at ?? Date.now() });
      if (!options.fromSync) {
        const moved = new Set(keys.filter((k, i) => k !== shown[i]).map(keyAccount));
        announceAccountChanges(s.accounts.filter((a) => moved.has(String(a.id))).map((a) => a.email));
      }
      const previous = get().accounts;
      const placed = placeAccounts(previous, keys);
      if (!placed) return;
      const seq = ++orderSeq;
      set({ accounts: placed });
      const ids = placed.map((a) => a.id);
      const write = orderWrites.then(() => reorderAccounts(ids, { fromSync: options.fromSync }));
      orderWrites = write.catch(() => {});
      try {
        await write;
      } catch (e) {
        frontendLog.error('account order not saved:', e);
        if (seq === orderSeq) set({ accounts: previous });
      }
    },

    sidebarSlots() {
      const { accounts, addressViews } = get();
      if (addressViews.order.length === 0 || accounts.length === 0) return [];
      return orderToSlots(fullEntryOrder(accounts, addressViews), accounts);
    },

    sidebarOrderAt() {
      const record = get().addressViews;
      return record.order.length > 0 ? (record.orderAt ?? 1) : 0;
    },

    async takeSidebarOrder(slots, at) {
      const time = typeof at === 'number' && at > 0 ? at : 1;
      if (get().addressViews.order.length > 0 && time <= get().sidebarOrderAt()) return;
      const keys = slotsToOrder(slots, get().accounts);
      if (keys.length > 0) await get().setEntryOrder(keys, { fromSync: true, at: time });
    },

    followAccountOrder() {
      const { accounts, addressViews } = get();
      const order = followAccountsInOrder(
        addressViews.order,
        accounts.map((a) => a.id),
      );
      if (!sameList(order, addressViews.order)) get().saveAddressViews({ ...addressViews, order });
    },

    async setEntryColor(entries, colour) {
      const groups = new Map<number, (string | null)[]>();
      for (const entry of entries) {
        const list = groups.get(entry.accountId) ?? [];
        list.push(entry.address);
        groups.set(entry.accountId, list);
      }
      try {
        for (const [accountId, addresses] of groups) {
          await saveEntryColours(accountId, addresses, colour ?? DEFAULT_ACCOUNT_COLOR, true);
        }
      } finally {
        await get().refreshAccountDetails();
      }
    },

    async keepAddressColors(accountId, colour) {
      await saveEntryColours(accountId, [null], colour, false);
    },

    async loadCollapsedNodes() {
      try {
        set({ collapsedNodes: parseCollapsedNodes((await getSettings([COLLAPSED_FOLDERS_KEY]))[COLLAPSED_FOLDERS_KEY]) });
      } catch {
        // every node stays open
      }
    },

    toggleCollapsedNode(key) {
      const current = get().collapsedNodes;
      const collapsedNodes = current.includes(key) ? current.filter((k) => k !== key) : [...current, key];
      set({ collapsedNodes });
      setSetting(COLLAPSED_FOLDERS_KEY, JSON.stringify(collapsedNodes)).catch(() => {});
    },

    async imapConfigOfAccount(accountId) {
      const row = await getAccount(accountId);
      if (!row) throw `account ${accountId} not found`;
      return accountImapConfig(row, await loadAccountSecrets(accountId));
    },
  };
});

/** The same store under the name React components call it by. */
export const useAccountsStore = accountsStore;

/** Back to the empty store and fresh bookkeeping (tests). */
export function resetAccountsStoreForTests(): void {
  if (countsTimer !== null) clearTimeout(countsTimer);
  countsTimer = null;
  countsAppliedAt = -Infinity;
  pendingCounts.clear();
  deletedFolders.clear();
  addressUnreadStamps.clear();
  addressUnreadRequests.clear();
  for (const timer of recountTimers.values()) clearTimeout(timer);
  recountTimers.clear();
  addressViewsRead = false;
  accountsGeneration = 0;
  loadingGeneration = null;
  loadOwed = false;
  listingGenerations.clear();
  orderWrites = Promise.resolve();
  orderSeq = 0;
  accountsStore.setState({ ...INITIAL_ACCOUNTS_FIELDS, addressViews: emptyAddressViews() });
}
