// The one view the message list shows: its conversations from the cache at once, then from the
// server, new-mail detection, the cache kept in step, and optimistic actions that undo themselves.
import { create } from 'zustand';
import { parseAddress, rememberContact } from '../db/contacts';
import { deleteFolderMail, deleteRowsMissingFromPage, getFolderUidValidity, setFolderUidValidity } from '../db/folderCache';
import { deleteMessageRow, listMemberMarks, listMessagesForAddress, upsertMessageSummariesBulk, type MessageRow } from '../db/messages';
import { upsertSearchIndexBulk } from '../db/search';
import {
  IMPORTANCE_KEYWORDS,
  IMPORTANT_KEYWORD,
  JUNK_KEYWORD,
  NOT_JUNK_KEYWORD,
  hasImportanceKeyword,
  keepUnchanged,
  snoozeKeyword,
  threadsFromRows,
  threadsFromSummaries,
  threadWithout,
  type Thread,
} from '../domain/threading';
import { nextTask } from '../domain/nextTask';
import { runWithWorkers } from '../domain/runWithWorkers';
import { LIST_MARKS, markPage } from '../domain/pageMarks';
import { frontendLog } from '../ipc/frontendLog';
import { ipcClient } from '../ipc/ipcClient';
import type { FolderStatus, ImapConfig, MessageSummary } from '../types/ipc';
import { prefsStore } from './prefsStore';
import { matchesViewFilter, type ViewFilter } from '../domain/addressViews';
import type { Folder } from '../domain/folderModel';
import { accountsStore } from './accountsStore';
import { forgetImapConfig, imapConfigFor } from './imapConfigs';
import { mailListWiring } from './mailListWiring';
import { holdMark, readPage, resetHeldMarksForTests } from './heldMarks';
import { writeMark, type RowMark } from './rowMarks';

export type { Thread } from '../domain/threading';

export const PAGE_SIZE = 50;
const CACHE_FIRST_LIMIT = 200;
const UNREAD_LIMIT = 500;
const UNREAD_CACHE_LIMIT = 1000;
const BULK_WORKERS = 3;

export interface MailListState {
  threads: Thread[];
  loading: boolean;
  loadingMore: boolean;
  hasMore: boolean;
  error: string | null;
  /** The key (`mailViewKey`) of the view whose first page from the server the threads hold, or null. */
  firstPageIn: string | null;
}

export interface MailListActions {
  /**
   * `serverChanged`: the server reported a change that a fetch already running may have missed; that fetch is
   * then followed by one more.
   */
  fetchFolder(
    accountId: number,
    folderPath: string,
    folderId: number,
    options?: { silent?: boolean; serverChanged?: boolean },
  ): Promise<void>;
  loadMore(accountId: number, folderPath: string, folderId: number): Promise<void>;
  fetchAllUnread(accountId: number, folderPath: string, folderId: number): Promise<void>;
  ensureThread(thread: Thread): void;
  /** `counted`: members already marked read here, whose unread count was lowered already. */
  markRead(id: number, options?: { force?: boolean; counted?: readonly number[] }): Promise<void>;
  toggleStar(id: number): Promise<void>;
  toggleImportance(id: number): Promise<void>;
  snoozeThread(id: number, until: number): Promise<void>;
  moveToFolder(id: number, destination: string): Promise<void>;
  archiveThread(id: number): Promise<void>;
  trashThread(id: number): Promise<void>;
  markAsSpam(id: number): Promise<void>;
  markAsNotSpam(id: number): Promise<void>;
  archiveMany(ids: readonly number[]): Promise<void>;
  trashMany(ids: readonly number[]): Promise<void>;
  markManyRead(ids: readonly number[]): Promise<void>;
  toggleStarMany(ids: readonly number[]): Promise<void>;
  /** A folder status answer: a changed UIDVALIDITY drops everything cached of the folder. */
  noteFolderStatus(accountId: number, folderId: number, folderPath: string, status: FolderStatus): Promise<void>;
}

export type MailListStore = MailListState & MailListActions;

// --- bookkeeping for the page's life -------------------------------------------------------------

let wantedViewKey = '';
let shownViewKey = '';
const fetchesInFlight = new Set<string>();
// View keys whose running fetch is followed by another: the server changed while it ran.
const fetchAgain = new Set<string>();
const pagesLoaded = new Map<string, number>();
const newestSeenUid = new Map<string, number>();
const handledUids = new Map<string, Set<number>>();
// Per folder key: how many times the folder was found made anew. A page asked before the latest of them holds
// the old folder's UIDs: it neither feeds new-mail detection nor reaches the cache or the list.
const folderResets = new Map<string, number>();
// Per folder id: the status answer being noted, the next one waits for it.
const statusesNoting = new Map<number, Promise<void>>();
// Per folder id: the UIDVALIDITY values it was found made anew from. An answer still naming one was asked before
// that reset and must not start another.
const replacedUidValidities = new Map<number, Set<number>>();

/**
 * A page whose UIDs are checked against the UIDVALIDITY the cache holds them under. Null when the server says the
 * folder was made anew: its reset has run (rows, bodies, the list fetched again), here or where it was first seen,
 * and the caller draws and stores nothing.
 */
async function checkedPage(
  accountId: number,
  folderId: number,
  folderPath: string,
  ask: (uidValidity: number | undefined) => Promise<MessageSummary[]>,
): Promise<MessageSummary[] | null> {
  const stored = folderId > 0 ? await getFolderUidValidity(folderId) : null;
  try {
    return await readPage(folderId, () => ask(stored ?? undefined));
  } catch (e) {
    const now = madeAnewUidValidity(e, folderPath);
    if (now === null) throw e;
    await mailListStore.getState().noteFolderStatus(accountId, folderId, folderPath, { unseen: 0, total: 0, uidValidity: now });
    return null;
  }
}

/**
 * Whether a page was read across a reset of its folder (refused as made anew, or a reset seen since the read
 * started): the refetch the reset asked for draws the folder, and the page is neither drawn nor stored.
 */
function readAcrossReset(page: MessageSummary[] | null, folderKey: string, resetsAtStart: number): page is null {
  return page === null || resetSince(folderKey, resetsAtStart);
}

/** Whether the folder was found made anew since `resetsAtStart` (its count of resets then). */
function resetSince(folderKey: string, resetsAtStart: number): boolean {
  return (folderResets.get(folderKey) ?? 0) !== resetsAtStart;
}
// "{folderId}:{uid}" of messages whose move or snooze waits for the server.
const inFlight = new Set<string>();
// Per folder id: the number of the latest first page answered. Only that page may delete the rows
// above its newest UID: an older answer would delete mail a newer one brought.
const answeredFirstPages = new Map<number, number>();

function firstPageAnswered(folderId: number): number {
  const n = (answeredFirstPages.get(folderId) ?? 0) + 1;
  answeredFirstPages.set(folderId, n);
  return n;
}

export function resetMailListForTests(): void {
  wantedViewKey = '';
  shownViewKey = '';
  fetchesInFlight.clear();
  fetchAgain.clear();
  pagesLoaded.clear();
  newestSeenUid.clear();
  handledUids.clear();
  folderResets.clear();
  statusesNoting.clear();
  replacedUidValidities.clear();
  resetHeldMarksForTests();
  inFlight.clear();
  answeredFirstPages.clear();
  mailListStore.setState({ threads: [], loading: false, loadingMore: false, hasMore: false, error: null, firstPageIn: null });
}

// --- helpers -------------------------------------------------------------------------------------

export const errorText = (e: unknown): string => String(e);

/**
 * The new UIDVALIDITY a page of `folderPath` was refused with because the folder was made anew; null for any other
 * failure. The whole text is the back end's own: a server's refusal text never reads as one.
 */
export function madeAnewUidValidity(e: unknown, folderPath: string): number | null {
  const text = e instanceof Error ? e.message : String(e);
  const prefix = `imap: select ${folderPath}: UIDVALIDITY is now `;
  if (!text.startsWith(prefix)) return null;
  const digits = text.slice(prefix.length);
  if (!/^\d{1,10}$/.test(digits)) return null;
  const value = Number(digits);
  return value <= 0xffffffff ? value : null;
}

const folderKeyOf = (accountId: number, folderId: number) => `${accountId}:${folderId}`;
const flightKey = (folderId: number, uid: number) => `${folderId}:${uid}`;

function viewOf(accountId: number, folderId: number): { filter: ViewFilter | null; key: string } {
  const filter = accountsStore.getState().viewFilter(accountId, folderId);
  const base = folderKeyOf(accountId, folderId);
  return { filter, key: filter ? `${base}:${filter.key}` : base };
}

/** The key of the view of a folder (with the active per-address filter), as `firstPageIn` names it. */
export const mailViewKey = (accountId: number, folderId: number): string => viewOf(accountId, folderId).key;

const imapConfigOf = imapConfigFor;

function folderById(folderId: number): Folder | undefined {
  return accountsStore.getState().folders.find((f) => f.id === folderId);
}

export function specialFolderPath(accountId: number, use: string): string | null {
  const folder = accountsStore
    .getState()
    .folders.find((f) => f.accountId === accountId && f.specialUse === use);
  return folder ? folder.path : null;
}

async function threadTarget(
  thread: Thread,
  configs?: Map<number, Promise<ImapConfig>>,
): Promise<{ config: ImapConfig; path: string }> {
  let pending = configs?.get(thread.accountId);
  if (!pending) {
    pending = imapConfigOf(thread.accountId);
    configs?.set(thread.accountId, pending);
  }
  const config = await pending;
  const folder = folderById(thread.folderId);
  if (!folder) throw new Error(`folder ${thread.folderId} not found`);
  return { config, path: folder.path };
}

const splitStored = (text: string | null | undefined) => (text ? text.split(', ').filter((p) => p !== '') : []);

function passesSummary(filter: ViewFilter | null, s: MessageSummary): boolean {
  return !filter || matchesViewFilter(filter, { from: s.from, to: s.to ?? [], cc: s.cc ?? [] });
}

function passesRow(filter: ViewFilter | null, r: MessageRow): boolean {
  return (
    !filter ||
    matchesViewFilter(filter, {
      from: r.from_address,
      to: splitStored(r.to_addresses),
      cc: splitStored(r.cc_addresses),
    })
  );
}

// Cache reads carry no bodies: a list needs none, and bodies would make every answer many times larger.
async function loadCachedRows(folderId: number, filter: ViewFilter | null, limit: number): Promise<MessageRow[]> {
  if (!filter) return listMessagesForAddress(folderId, null, '', limit);
  if (filter.only) {
    const rows = await listMessagesForAddress(folderId, filter.only, filter.field, limit);
    return rows.filter((r) => passesRow(filter, r));
  }
  const rows = await listMessagesForAddress(folderId, null, filter.field, 2 * limit);
  return rows.filter((r) => passesRow(filter, r));
}

function isHidden(t: Thread): boolean {
  if (inFlight.size === 0) return false;
  if (inFlight.has(flightKey(t.folderId, t.id))) return true;
  return t.memberUids.some((uid) => inFlight.has(flightKey(t.folderId, uid)));
}

const byNewest = (a: Thread, b: Thread) => b.lastMessageAt - a.lastMessageAt;

function setMembersInFlight(t: Thread, on: boolean): void {
  const uids = t.memberUids.length > 0 ? t.memberUids : [t.id];
  for (const uid of uids) {
    if (on) inFlight.add(flightKey(t.folderId, uid));
    else inFlight.delete(flightKey(t.folderId, uid));
  }
}

const membersOf = (t: Thread) => (t.memberUids.length > 0 ? t.memberUids : [t.id]);

/** Local row writes are never awaited and never fail the action. */
function writeRows(folderId: number, uids: readonly number[], mark: RowMark): void {
  if (folderId <= 0) return;
  for (const uid of uids) writeMark(folderId, uid, mark).catch(() => {});
}

/** A local mark whose server write starts now: written to the rows, and held over pages asked before it ends. */
function markRows(folderId: number, uids: readonly number[], mark: RowMark): (taken: boolean) => void {
  writeRows(folderId, uids, mark);
  return holdMark(folderId, uids, mark);
}

/** The conversation as it stays after a move that stopped part way, its marks and date from the cached rows. */
async function whatStayed(t: Thread, moved: ReadonlySet<number>): Promise<Thread | null> {
  const stayed = membersOf(t).filter((uid) => !moved.has(uid));
  if (moved.size === 0 || stayed.length === 0 || t.folderId <= 0) return threadWithout(t, moved);
  const rows = await listMemberMarks(t.folderId, stayed).catch(() => []);
  return threadWithout(t, moved, rows);
}

function deleteRow(folderId: number, uid: number): void {
  if (folderId > 0) deleteMessageRow(folderId, uid).catch(() => {});
}

function adjustUnread(folderId: number, delta: number): void {
  if (delta !== 0) accountsStore.getState().adjustFolderUnread(folderId, delta);
}

// --- persistence ---------------------------------------------------------------------------------

export interface PageReconcile {
  /** The page asked for offset 0: rows above its newest UID are gone from the server. */
  first: boolean;
  /** Of a first page: its number from `firstPageAnswered`. */
  answer: number;
}

function summaryRow(accountId: number, folderId: number, s: MessageSummary) {
  const flags = s.flags ?? [];
  return {
    accountId,
    folderId,
    imapUid: s.uid,
    messageIdHeader: s.messageId ? s.messageId : null,
    inReplyTo: s.inReplyTo ? s.inReplyTo : null,
    referencesHeader: s.references && s.references.length > 0 ? s.references.join(' ') : null,
    fromAddress: s.from,
    toAddresses: (s.to ?? []).join(', '),
    ccAddresses: s.cc && s.cc.length > 0 ? s.cc.join(', ') : null,
    bccAddresses: null,
    subject: s.subject ?? '',
    snippet: s.snippet ?? '',
    receivedAt: s.date ?? 0,
    flags,
    isUnread: !flags.includes('Seen'),
    isStarred: flags.includes('Flagged'),
    isImportant: hasImportanceKeyword(flags),
    hasAttachments: s.hasAttachments === true,
    isBulk: s.isBulk === true,
    isAuto: s.isAuto === true,
  };
}

// A fetched folder page is a contiguous UID range: rows inside it that it lacks are gone.
async function reconcilePage(folderId: number, summaries: readonly MessageSummary[], page: PageReconcile): Promise<void> {
  const above = page.first && answeredFirstPages.get(folderId) === page.answer;
  try {
    if (summaries.length === 0) {
      if (above) await deleteRowsMissingFromPage(folderId, 0, 0, [], true);
      return;
    }
    let low = Infinity;
    let high = -Infinity;
    const uids = summaries.map((s) => {
      if (s.uid < low) low = s.uid;
      if (s.uid > high) high = s.uid;
      return s.uid;
    });
    await deleteRowsMissingFromPage(folderId, low, high, uids, above);
  } catch (e) {
    console.warn('cache reconcile failed', e);
  }
}

export { firstPageAnswered };

export async function persistSummaries(
  accountId: number,
  folderId: number,
  folderPath: string,
  summaries: readonly MessageSummary[],
  page?: PageReconcile,
): Promise<void> {
  if (summaries.length > 0) {
    if (folderId > 0) {
      try {
        await upsertMessageSummariesBulk(summaries.map((s) => summaryRow(accountId, folderId, s)));
      } catch (e) {
        console.warn('upsertMessageSummariesBulk failed', e);
      }
    }
    try {
      await upsertSearchIndexBulk(
        summaries.map((s) => ({
          accountId,
          folderPath,
          imapUid: s.uid,
          subject: s.subject,
          fromAddress: s.from,
          toAddresses: (s.to ?? []).join(', '),
          snippet: s.snippet,
          receivedAt: s.date,
        })),
      );
    } catch {
      // the search index is best effort
    }
    // One write per sender of the page (the last seen name wins, as the writes in turn would leave it).
    const senders = new Map<string, { email: string; name: string | null | undefined }>();
    for (const s of summaries) {
      if (s.isBulk || s.isAuto || !s.from) continue;
      const parsed = parseAddress(s.from);
      if (parsed) {
        const key = parsed.email.toLowerCase();
        senders.delete(key);
        senders.set(key, parsed);
      }
    }
    for (const { email, name } of senders.values()) rememberContact(email, name).catch(() => {});
  }
  if (page && folderId > 0) await reconcilePage(folderId, summaries, page);
}

// --- new-mail detection --------------------------------------------------------------------------

function detectNewMail(
  accountId: number,
  folderId: number,
  folderPath: string,
  pageThreads: readonly Thread[],
  page: readonly MessageSummary[],
): MessageSummary[] {
  const key = folderKeyOf(accountId, folderId);
  const previous = newestSeenUid.get(key);
  let newest = 0;
  for (const t of pageThreads) if (t.id > newest) newest = t.id;
  let handled = handledUids.get(key);
  if (!handled) handledUids.set(key, (handled = new Set()));

  let fresh: Thread[] = [];
  let forRules: MessageSummary[] = [];
  if (previous !== undefined) {
    fresh = pageThreads.filter((t) => t.id > previous && t.hasUnread && !handled.has(t.id));
    forRules = page.filter((s) => s.uid > previous && !handled.has(s.uid));
  }
  for (const t of fresh) handled.add(t.id);
  // Every UID seen now counts as handled, so snoozed mail and older-dated members with higher
  // UIDs are never taken for new at a later fetch.
  for (const s of page) handled.add(s.uid);

  if (fresh.length > 0) {
    const head = fresh[0];
    const ids = new Set(fresh.map((t) => t.id));
    const wiring = mailListWiring();
    const label = wiring.notificationLabel(accountId, folderId, page.filter((s) => ids.has(s.uid)));
    const from = head.participants[0] ?? null;
    Promise.resolve()
      .then(() =>
        wiring.notifyNewMail(head.subject, from ?? 'Unknown', fresh.length, label, {
          accountId,
          folderPath,
          uid: head.id,
          subject: head.subject,
          from,
          snippet: head.snippet,
          receivedAt: Math.round(head.lastMessageAt / 1000),
        }),
      )
      .catch((e) => console.warn('sendNotification failed:', e));
  }
  if (newest > 0) newestSeenUid.set(key, newest);
  return forRules;
}

// --- the store -----------------------------------------------------------------------------------

export const mailListStore = create<MailListStore>()((set, get) => {
  const show = (threads: Thread[], key: string, extra: Partial<MailListState> = {}) => {
    const firstPageIn = key === shownViewKey ? get().firstPageIn : null;
    shownViewKey = key;
    set({ threads: keepUnchanged(get().threads, threads.filter((t) => !isHidden(t))), firstPageIn, ...extra });
  };

  const find = (id: number) => get().threads.find((t) => t.id === id);

  const patch = (id: number, change: Partial<Thread>) =>
    set({ threads: get().threads.map((t) => (t.id === id ? { ...t, ...change } : t)) });

  const remove = (ids: ReadonlySet<number>) => set({ threads: get().threads.filter((t) => !ids.has(t.id)) });

  const putBack = (restored: readonly Thread[]) => {
    const listed = new Set(get().threads.map((t) => t.id));
    const added = restored.filter((t) => !listed.has(t.id));
    set({ threads: [...get().threads, ...added].sort(byNewest) });
  };

  const fail = (action: string, label: string, e: unknown): never => {
    console.warn(`${action} failed:`, e);
    mailListWiring().notice('error', `${label} failed: ${errorText(e)}`);
    throw e;
  };

  // Moves every member, newest first, deleting each row once the server has moved it. Stops at the
  // first refusal; what stayed then comes back.
  async function moveConversation(
    thread: Thread,
    destination: string | null,
    names: { action: string; label: string; success: string },
    before?: (config: ImapConfig, path: string, uids: number[]) => Promise<void>,
  ): Promise<void> {
    const unread = thread.unreadUids.length;
    setMembersInFlight(thread, true);
    remove(new Set([thread.id]));
    adjustUnread(thread.folderId, -unread);
    const moved = new Set<number>();
    try {
      const { config, path } = await threadTarget(thread);
      const uids = membersOf(thread);
      if (before) await before(config, path, uids);
      for (const uid of uids) {
        await ipcClient.imapMoveUid(config, path, destination as string, uid);
        moved.add(uid);
        deleteRow(thread.folderId, uid);
      }
      setMembersInFlight(thread, false);
      mailListWiring().notice('success', names.success);
    } catch (e) {
      setMembersInFlight(thread, false);
      const stayed = await whatStayed(thread, moved);
      if (stayed) {
        putBack([stayed]);
        adjustUnread(thread.folderId, stayed.unreadUids.length);
      }
      fail(names.action, names.label, e);
    }
  }

  async function bulk(
    ids: readonly number[],
    kind: 'archive' | 'trash' | 'read' | 'star',
  ): Promise<void> {
    const wanted = new Set(ids);
    let taken = get().threads.filter((t) => wanted.has(t.id));
    if (kind === 'read') taken = taken.filter((t) => t.hasUnread);
    if (taken.length === 0) return;
    const takenIds = new Set(taken.map((t) => t.id));
    const target = kind === 'star' ? taken.some((t) => !t.isPinned) : false;
    const moves = kind === 'archive' || kind === 'trash';

    if (moves) {
      for (const t of taken) setMembersInFlight(t, true);
      remove(takenIds);
    } else if (kind === 'read') {
      set({ threads: get().threads.map((t) => (takenIds.has(t.id) ? { ...t, hasUnread: false, unreadUids: [] } : t)) });
    } else {
      set({ threads: get().threads.map((t) => (takenIds.has(t.id) ? { ...t, isPinned: target } : t)) });
    }
    const unreadByFolder = (list: readonly Thread[]) => {
      const sums = new Map<number, number>();
      for (const t of list) if (t.unreadUids.length > 0) sums.set(t.folderId, (sums.get(t.folderId) ?? 0) + t.unreadUids.length);
      return sums;
    };
    if (kind !== 'star') for (const [folderId, n] of unreadByFolder(taken)) adjustUnread(folderId, -n);
    // A mark shown now is held over the pages read before the server takes it.
    const markOf = (t: Thread): [number[], RowMark] =>
      kind === 'read' ? [membersOf(t), { isUnread: false }] : target ? [[t.id], { isStarred: true }] : [membersOf(t), { isStarred: false }];
    const marksEnded = new Map<number, (taken: boolean) => void>();
    if (!moves) for (const t of taken) marksEnded.set(t.id, holdMark(t.folderId, ...markOf(t)));

    const failed: Thread[] = [];
    let failures = 0;
    const label = { archive: 'archiveMany', trash: 'trashMany', read: 'markManyRead', star: 'toggleStarMany' }[kind];
    // Each account's settings are read once for the whole run (a keyring look-up each otherwise).
    const configs = new Map<number, Promise<ImapConfig>>();
    await runWithWorkers(taken, BULK_WORKERS, async (t) => {
      const moved = new Set<number>();
      try {
        const { config, path } = await threadTarget(t, configs);
        if (moves) {
          const use = kind === 'archive' ? 'archive' : 'trash';
          const dest = specialFolderPath(t.accountId, use) ?? (kind === 'archive' ? 'Archive' : 'Trash');
          for (const uid of membersOf(t)) {
            await ipcClient.imapMoveUid(config, path, dest, uid);
            moved.add(uid);
            deleteRow(t.folderId, uid);
          }
        } else {
          if (kind === 'read') await ipcClient.imapSetFlagsBulk(config, path, membersOf(t), ['\\Seen'], 'add');
          else if (target) await ipcClient.imapSetFlags(config, path, t.id, ['\\Flagged'], 'add');
          else await ipcClient.imapSetFlagsBulk(config, path, membersOf(t), ['\\Flagged'], 'remove');
          writeRows(t.folderId, ...markOf(t));
          marksEnded.get(t.id)?.(true);
        }
      } catch (e) {
        marksEnded.get(t.id)?.(false);
        // Of a move, only what stayed comes back.
        failures++;
        const stayed = moves ? await whatStayed(t, moved) : t;
        if (stayed) failed.push(stayed);
        console.warn(`${label}: thread failed:`, e);
      }
      if (moves) setMembersInFlight(t, false);
    });

    const m = taken.length;
    const notice = mailListWiring().notice;
    if (failures > 0) {
      const failedIds = new Set(failed.map((t) => t.id));
      if (moves) putBack(failed);
      else if (kind === 'read')
        set({
          threads: get().threads.map((t) => {
            const was = failed.find((f) => f.id === t.id);
            return was ? { ...t, hasUnread: true, unreadUids: was.unreadUids } : t;
          }),
        });
      else set({ threads: get().threads.map((t) => (failedIds.has(t.id) ? { ...t, isPinned: !target } : t)) });
      if (kind !== 'star') for (const [folderId, n] of unreadByFolder(failed)) adjustUnread(folderId, n);
      const what = { archive: 'Archive', trash: 'Trash', read: 'Mark read', star: 'Star' }[kind];
      notice('error', `${what} failed for ${failures} of ${m}`);
      return;
    }
    if (kind === 'archive') notice('success', m === 1 ? 'Archived' : `Archived ${m} conversations`);
    else if (kind === 'trash') notice('success', m === 1 ? 'Moved to Trash' : `Moved ${m} conversations to Trash`);
    else if (kind === 'read') notice('success', m === 1 ? 'Marked as read' : `Marked ${m} as read`);
  }

  return {
    threads: [],
    firstPageIn: null,
    loading: false,
    loadingMore: false,
    hasMore: false,
    error: null,

    async fetchFolder(accountId, folderPath, folderId, options = {}) {
      const { filter, key } = viewOf(accountId, folderId);
      wantedViewKey = key;
      const stillWanted = () => wantedViewKey === key;

      if (fetchesInFlight.has(key)) {
        if (options.serverChanged) fetchAgain.add(key);
        if (shownViewKey !== key && folderId > 0) {
          let rows: MessageRow[] = [];
          try {
            rows = await loadCachedRows(folderId, filter, CACHE_FIRST_LIMIT);
          } catch {
            rows = [];
          }
          if (stillWanted() && shownViewKey !== key) show(threadsFromRows(rows, accountId, folderId), key, { error: null });
        }
        return;
      }
      fetchesInFlight.add(key);
      pagesLoaded.set(key, 1);
      const folderKey = folderKeyOf(accountId, folderId);
      const resetsAtStart = folderResets.get(folderKey) ?? 0;
      // The account's settings are read while the cached rows are drawn (not before: the host
      // answers in turn, and the first drawing comes first).
      let configRead: Promise<ImapConfig> | null = null;
      const readConfig = () => {
        if (!configRead) {
          configRead = imapConfigOf(accountId);
          configRead.catch(() => {}); // its failure is taken where it is awaited
        }
        return configRead;
      };
      try {
        if (folderId > 0) {
          try {
            const rows = await loadCachedRows(folderId, filter, CACHE_FIRST_LIMIT);
            markPage(LIST_MARKS.cachedRows);
            void readConfig();
            // Rows read while a reset dropped them may be the old folder's.
            if ((rows.length > 0 || shownViewKey !== key) && stillWanted() && !resetSince(folderKey, resetsAtStart))
              show(threadsFromRows(rows, accountId, folderId), key, { error: null });
          } catch (e) {
            console.warn('fetchFolder: cache load failed', e);
          }
        }
        if (stillWanted()) set(options.silent ? { error: null } : { error: null, loading: true });

        try {
          const config = await readConfig();
          let viewMessages: MessageSummary[];
          let folderPage: MessageSummary[] | null;
          let hasMore: boolean;
          let pageAnswer = 0;
          if (filter?.only) {
            let more = false;
            const { only, field } = filter;
            const matched = await checkedPage(accountId, folderId, folderPath, async (uidValidity) => {
              const match = await ipcClient.imapFetchMatching(config, folderPath, [only], field, PAGE_SIZE, 0, uidValidity);
              more = match.more;
              return match.summaries;
            });
            if (readAcrossReset(matched, folderKey, resetsAtStart)) return;
            viewMessages = matched;
            hasMore = more;
            if (stillWanted())
              show(threadsFromSummaries(viewMessages.filter((s) => passesSummary(filter, s)), accountId, folderId), key, {
                hasMore,
                loading: false,
                firstPageIn: key,
              });
            try {
              folderPage = await checkedPage(accountId, folderId, folderPath, (uidValidity) =>
                ipcClient.imapFetchMessages(config, folderPath, PAGE_SIZE, 0, uidValidity),
              );
              if (folderPage !== null) pageAnswer = firstPageAnswered(folderId);
            } catch {
              folderPage = null;
            }
          } else {
            folderPage = await checkedPage(accountId, folderId, folderPath, (uidValidity) =>
              ipcClient.imapFetchMessages(config, folderPath, PAGE_SIZE, 0, uidValidity),
            );
            if (readAcrossReset(folderPage, folderKey, resetsAtStart)) return;
            pageAnswer = firstPageAnswered(folderId);
            viewMessages = folderPage;
            hasMore = folderPage.length === PAGE_SIZE;
          }
          // Read across a reset: the refetch the reset asked for (it follows this one) draws the folder.
          if (resetSince(folderKey, resetsAtStart)) return;
          const viewThreads = threadsFromSummaries(
            viewMessages.filter((s) => passesSummary(filter, s)),
            accountId,
            folderId,
          );
          const pageThreads = folderPage
            ? folderPage === viewMessages && !filter
              ? viewThreads
              : threadsFromSummaries(folderPage, accountId, folderId)
            : [];
          if (stillWanted()) set({ hasMore });

          const forRules = folderPage ? detectNewMail(accountId, folderId, folderPath, pageThreads, folderPage) : [];

          const reconcile: PageReconcile = { first: true, answer: pageAnswer };
          let pagePersisted: Promise<void>;
          if (folderPage === viewMessages) {
            pagePersisted = persistSummaries(accountId, folderId, folderPath, viewMessages, reconcile);
          } else {
            void persistSummaries(accountId, folderId, folderPath, viewMessages);
            pagePersisted = folderPage
              ? persistSummaries(accountId, folderId, folderPath, folderPage, reconcile)
              : Promise.resolve();
          }
          if (folderId > 0 && forRules.length > 0) {
            // The rules may delete rows: they start once the upsert of those rows is done.
            pagePersisted
              .then(() => mailListWiring().runRules(accountId, folderId, folderPath, forRules))
              .catch((e) => console.warn('rules engine failed', e));
          }
          if (stillWanted()) show(viewThreads, key, { loading: false, firstPageIn: key });
        } catch (e) {
          // A refused login (a password changed elsewhere) must not be tried again with the kept one.
          forgetImapConfig(accountId);
          if (!stillWanted()) return;
          if (shownViewKey !== key) show([], key, { error: errorText(e), loading: false });
          else set({ error: errorText(e), loading: false });
        }
      } finally {
        fetchesInFlight.delete(key);
        if (fetchAgain.delete(key) && stillWanted()) void get().fetchFolder(accountId, folderPath, folderId, { silent: true });
      }
    },

    async loadMore(accountId, folderPath, folderId) {
      if (get().loadingMore || !get().hasMore) return;
      const { filter, key } = viewOf(accountId, folderId);
      const pages = pagesLoaded.get(key) ?? 1;
      const offset = pages * PAGE_SIZE;
      set({ loadingMore: true });
      const folderKey = folderKeyOf(accountId, folderId);
      const resetsAtStart = folderResets.get(folderKey) ?? 0;
      try {
        const config = await imapConfigOf(accountId);
        let more = false;
        const answer = await checkedPage(accountId, folderId, folderPath, async (uidValidity) => {
          if (!filter?.only) return ipcClient.imapFetchMessages(config, folderPath, PAGE_SIZE, offset, uidValidity);
          const match = await ipcClient.imapFetchMatching(config, folderPath, [filter.only], filter.field, PAGE_SIZE, offset, uidValidity);
          more = match.more;
          return match.summaries;
        });
        if (readAcrossReset(answer, folderKey, resetsAtStart)) {
          set({ loadingMore: false });
          return;
        }
        if (filter?.only) {
          await persistSummaries(accountId, folderId, folderPath, answer);
        } else {
          more = answer.length === PAGE_SIZE;
          await persistSummaries(accountId, folderId, folderPath, answer, { first: false, answer: 0 });
        }
        if (wantedViewKey !== key) {
          set({ loadingMore: false });
        } else if (folderId > 0) {
          const rows = await loadCachedRows(folderId, filter, (pages + 1) * PAGE_SIZE * 4);
          // The read's answer, its threading and the drawing each take a task of their own.
          await nextTask();
          const threads = threadsFromRows(rows, accountId, folderId);
          await nextTask();
          if (wantedViewKey !== key || readAcrossReset(answer, folderKey, resetsAtStart)) set({ loadingMore: false });
          else show(threads, key, { loadingMore: false, hasMore: more });
        } else {
          const listed = new Set(get().threads.map((t) => t.id));
          const added = threadsFromSummaries(
            answer.filter((s) => passesSummary(filter, s)),
            accountId,
            folderId,
          ).filter((t) => !listed.has(t.id));
          show([...get().threads, ...added].sort(byNewest), key, { loadingMore: false, hasMore: more });
        }
        pagesLoaded.set(key, pages + 1);
      } catch (e) {
        forgetImapConfig(accountId);
        console.warn('loadMore failed', e);
        set({ loadingMore: false });
        mailListWiring().notice('error', `Load more failed: ${errorText(e)}`);
      }
    },

    async fetchAllUnread(accountId, folderPath, folderId) {
      if (get().loadingMore) return;
      set({ loadingMore: true });
      const { filter, key } = viewOf(accountId, folderId);
      try {
        const folderKey = folderKeyOf(accountId, folderId);
        const resetsAtStart = folderResets.get(folderKey) ?? 0;
        const config = await imapConfigOf(accountId);
        const answer = await checkedPage(accountId, folderId, folderPath, (uidValidity) =>
          ipcClient.imapFetchUnread(config, folderPath, UNREAD_LIMIT, uidValidity),
        );
        if (readAcrossReset(answer, folderKey, resetsAtStart)) {
          set({ loadingMore: false });
          return;
        }
        await persistSummaries(accountId, folderId, folderPath, answer);
        if (wantedViewKey !== key) {
          set({ loadingMore: false });
          return;
        }
        const answered = threadsFromSummaries(
          answer.filter((s) => passesSummary(filter, s)),
          accountId,
          folderId,
        );
        let base = get().threads;
        if (folderId > 0) base = threadsFromRows(await loadCachedRows(folderId, filter, UNREAD_CACHE_LIMIT), accountId, folderId);
        if (readAcrossReset(answer, folderKey, resetsAtStart)) {
          set({ loadingMore: false });
          return;
        }
        // The unread mail asked for may be older than the newest cached rows: keep it in the list.
        const listed = new Set<number>();
        for (const t of base) for (const uid of t.memberUids) listed.add(uid);
        const added = answered.filter((t) => !listed.has(t.id));
        show([...base, ...added].sort(byNewest), key, { loadingMore: false });
      } catch (e) {
        forgetImapConfig(accountId);
        console.warn('fetchAllUnread failed', e);
        set({ loadingMore: false });
        mailListWiring().notice('error', `Load unread failed: ${errorText(e)}`);
      }
    },

    ensureThread(thread) {
      if (find(thread.id)) return;
      set({ threads: [thread, ...get().threads] });
    },

    async markRead(id, options = {}) {
      const force = options.force === true;
      const thread = find(id);
      if (!thread || !thread.hasUnread) return;
      if (!force && prefsStore.getState().dontMarkReadOnOpen) return;
      frontendLog.info(`markRead: id=${id} folderId=${thread.folderId} force=${force}`);
      const counted = new Set(options.counted ?? []);
      const unread = thread.unreadUids.filter((uid) => !counted.has(uid));
      const members = membersOf(thread);
      patch(id, { hasUnread: false, unreadUids: [] });
      adjustUnread(thread.folderId, -unread.length);
      const ended = markRows(thread.folderId, members, { isUnread: false });
      try {
        const { config, path } = await threadTarget(thread);
        await ipcClient.imapSetFlagsBulk(config, path, members, ['\\Seen'], 'add');
        ended(true);
      } catch (e) {
        ended(false);
        frontendLog.error(`markRead failed on server (id=${id}):`, e);
        patch(id, { hasUnread: true, unreadUids: unread });
        adjustUnread(thread.folderId, unread.length);
        // Only the messages that were unread go back to unread.
        writeRows(thread.folderId, unread, { isUnread: true });
      }
    },

    async toggleStar(id) {
      const thread = find(id);
      if (!thread) return;
      const on = !thread.isPinned;
      const members = membersOf(thread);
      const rows = on ? [thread.id] : members;
      patch(id, { isPinned: on });
      const ended = markRows(thread.folderId, rows, { isStarred: on });
      try {
        const { config, path } = await threadTarget(thread);
        if (on) await ipcClient.imapSetFlags(config, path, thread.id, ['\\Flagged'], 'add');
        else await ipcClient.imapSetFlagsBulk(config, path, members, ['\\Flagged'], 'remove');
        ended(true);
      } catch (e) {
        ended(false);
        patch(id, { isPinned: !on });
        writeRows(thread.folderId, rows, { isStarred: !on });
        fail('toggleStar', 'Star', e);
      }
    },

    async toggleImportance(id) {
      const thread = find(id);
      if (!thread) return;
      const on = !thread.isImportant;
      const members = membersOf(thread);
      const rows = on ? [thread.id] : members;
      patch(id, { isImportant: on });
      const ended = markRows(thread.folderId, rows, { isImportant: on });
      try {
        const { config, path } = await threadTarget(thread);
        if (on) await ipcClient.imapSetFlags(config, path, thread.id, [IMPORTANT_KEYWORD], 'add');
        else await ipcClient.imapSetFlagsBulk(config, path, members, [...IMPORTANCE_KEYWORDS], 'remove');
        ended(true);
      } catch (e) {
        ended(false);
        patch(id, { isImportant: !on });
        writeRows(thread.folderId, rows, { isImportant: !on });
        fail('toggleImportance', 'Importance', e);
      }
    },

    async snoozeThread(id, until) {
      const thread = find(id);
      if (!thread) return;
      const keyword = snoozeKeyword(until);
      setMembersInFlight(thread, true);
      remove(new Set([id]));
      const ended = markRows(thread.folderId, membersOf(thread), { addKeywords: [keyword] });
      try {
        const { config, path } = await threadTarget(thread);
        await ipcClient.imapSetFlagsBulk(config, path, membersOf(thread), [keyword], 'add');
        ended(true);
        setMembersInFlight(thread, false);
        mailListWiring().notice('success', 'Snoozed');
      } catch (e) {
        ended(false);
        setMembersInFlight(thread, false);
        writeRows(thread.folderId, membersOf(thread), { removeKeywords: [keyword] });
        putBack([thread]);
        fail('snoozeThread', 'Snooze', e);
      }
    },

    async moveToFolder(id, destination) {
      const thread = find(id);
      if (!thread) return;
      if (folderById(thread.folderId)?.path === destination) return;
      const segments = destination.split(/[/.]/).filter((s) => s !== '');
      const name = segments.length > 0 ? segments[segments.length - 1] : destination;
      await moveConversation(thread, destination, { action: 'moveToFolder', label: 'Move', success: `Moved to ${name}` });
    },

    async archiveThread(id) {
      const thread = find(id);
      if (!thread) return;
      const dest = specialFolderPath(thread.accountId, 'archive') ?? 'Archive';
      await moveConversation(thread, dest, { action: 'archiveThread', label: 'Archive', success: 'Archived' });
    },

    async trashThread(id) {
      const thread = find(id);
      if (!thread) return;
      const dest = specialFolderPath(thread.accountId, 'trash') ?? 'Trash';
      await moveConversation(thread, dest, { action: 'trashThread', label: 'Trash', success: 'Moved to Trash' });
    },

    async markAsSpam(id) {
      const thread = find(id);
      if (!thread) return;
      const spam = specialFolderPath(thread.accountId, 'spam');
      if (!spam) {
        mailListWiring().notice('error', 'No Spam folder found for this account');
        return;
      }
      await moveConversation(
        thread,
        spam,
        { action: 'markAsSpam', label: 'Mark as spam', success: 'Moved to Spam' },
        async (config, path, uids) => {
          await ipcClient.imapSetFlagsBulk(config, path, uids, [JUNK_KEYWORD], 'add');
          await ipcClient.imapSetFlagsBulk(config, path, uids, [NOT_JUNK_KEYWORD], 'remove').catch(() => {});
        },
      );
    },

    async markAsNotSpam(id) {
      const thread = find(id);
      if (!thread) return;
      const inbox = specialFolderPath(thread.accountId, 'inbox') ?? 'INBOX';
      await moveConversation(
        thread,
        inbox,
        { action: 'markAsNotSpam', label: 'Mark as not spam', success: 'Moved to Inbox' },
        async (config, path, uids) => {
          await ipcClient.imapSetFlagsBulk(config, path, uids, [NOT_JUNK_KEYWORD], 'add');
          await ipcClient.imapSetFlagsBulk(config, path, uids, [JUNK_KEYWORD], 'remove').catch(() => {});
        },
      );
    },

    archiveMany: (ids) => bulk(ids, 'archive'),
    trashMany: (ids) => bulk(ids, 'trash'),
    markManyRead: (ids) => bulk(ids, 'read'),
    toggleStarMany: (ids) => bulk(ids, 'star'),

    async noteFolderStatus(accountId, folderId, folderPath, status) {
      const value = status.uidValidity;
      if (folderId <= 0 || typeof value !== 'number') return;
      // One at a time per folder: two answers of one new value read before either stored it would reset twice,
      // the second closing what was opened from the refilled list.
      const before = statusesNoting.get(folderId) ?? Promise.resolve();
      const run = before.then(() => noteUidValidity(accountId, folderId, folderPath, value));
      const tail = run.catch(() => {});
      statusesNoting.set(folderId, tail);
      try {
        await run;
      } finally {
        if (statusesNoting.get(folderId) === tail) statusesNoting.delete(folderId);
      }
    },
  };

  async function noteUidValidity(accountId: number, folderId: number, folderPath: string, value: number): Promise<void> {
    if (replacedUidValidities.get(folderId)?.has(value)) return;
    const stored = await getFolderUidValidity(folderId);
    if (stored !== null && stored !== value) {
      const replaced = replacedUidValidities.get(folderId) ?? new Set<number>();
      replaced.add(stored);
      replacedUidValidities.set(folderId, replaced);
      const key = folderKeyOf(accountId, folderId);
      folderResets.set(key, (folderResets.get(key) ?? 0) + 1);
      await deleteFolderMail(folderId, accountId, folderPath);
      newestSeenUid.delete(key);
      handledUids.delete(key);
      mailListWiring().clearBodies(accountId, folderPath);
      const shown = shownViewKey === key || shownViewKey.startsWith(`${key}:`);
      if (shown) {
        // The open message's UID may name another message now: nothing of the folder stays open.
        const selected = prefsStore.getState().selectedThreadId;
        if (selected !== null && get().threads.some((t) => t.id === selected)) prefsStore.getState().selectThread(null);
        // Loading, not an empty folder, until the refetch below draws it.
        set({ threads: [], loading: true });
      }
      await setFolderUidValidity(folderId, value);
      // The blanked list, or the view of it being drawn, is filled from the server again.
      if (wantedViewKey === key || wantedViewKey.startsWith(`${key}:`))
        void get().fetchFolder(accountId, folderPath, folderId, { silent: true, serverChanged: true });
      return;
    }
    if (stored !== value) await setFolderUidValidity(folderId, value);
  }
});

export const useMailListStore = mailListStore;
