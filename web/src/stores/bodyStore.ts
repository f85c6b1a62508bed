// Message bodies for the page's run: memory first, then the local database, then the server. At most
// BODY_CACHE_LIMIT bodies stay in memory (least recently used out, never one on screen).
import { create } from 'zustand';
import { getMessageBody, setMessageBody } from '../db/messages';
import { setSearchIndexBody } from '../db/search';
import { markPage, OPEN_MARKS } from '../domain/pageMarks';
import { bodySearchText } from '../domain/reader/readerText';
import { ipcClient } from '../ipc/ipcClient';
import type { AttachmentInfo, ImapConfig, UnsubscribeInfo } from '../types/ipc';
import { accountsStore } from './accountsStore';
import { forgetImapConfig, imapConfigFor } from './imapConfigs';
import { mailListStore } from './mailListStore';

export interface BodyEntry {
  html: string | null;
  text: string | null;
  attachments: AttachmentInfo[];
  unsubscribe: UnsubscribeInfo | null;
}

export interface BodyFields {
  bodies: Record<string, BodyEntry>;
  /** The keys whose server fetch runs; a finished fetch leaves. */
  loading: Record<string, boolean>;
  /** The text of a key's last failed fetch; a new attempt removes it. */
  errors: Record<string, string | null>;
  /** Advanced by `clear`: a view showing a body fetches it again when its entry went with a clear. */
  generation: number;
}

/** What a fetch came to: the body, or the text of its failure. */
export interface BodyOutcome {
  entry: BodyEntry | null;
  error: string | null;
}

export interface BodyActions {
  /**
   * Never rejects: a failure is its outcome's error (and the key's entry in `errors`). `stored: false` (the list's
   * row had no body) goes to the server without asking the database first.
   */
  fetchBody(accountId: number, folderPath: string, uid: number, hint?: { stored?: boolean }): Promise<BodyOutcome>;
  /** Has the body in its message row (fetching it if need be); rejects with the failure's text. */
  storeBody(accountId: number, folderPath: string, uid: number): Promise<void>;
  clear(): void;
  /** The keys the reader shows now; they are never evicted. */
  setOnScreen(keys: readonly string[]): void;
}

export type BodyState = BodyFields & BodyActions;

export const BODY_CACHE_LIMIT = 200;

export function bodyKey(accountId: number, folderPath: string, uid: number): string {
  return `${accountId}:${folderPath}:${uid}`;
}

function readAttachments(json: string | null): AttachmentInfo[] {
  if (!json) return [];
  try {
    const parsed: unknown = JSON.parse(json);
    return Array.isArray(parsed) ? (parsed as AttachmentInfo[]) : [];
  } catch {
    return [];
  }
}

function storedFolderId(accountId: number, folderPath: string): number | null {
  const folder = accountsStore.getState().folders.find((f) => f.accountId === accountId && f.path === folderPath);
  return folder && folder.id > 0 ? folder.id : null;
}

export function accountImapConfigFor(accountId: number) {
  return imapConfigFor(accountId);
}

// A refusal whose response code says the server failed for now (one repairing its index answers SERVERBUG to
// the first SELECT of a folder made anew, and again if asked at once): the fetch is asked once more, a moment
// later, before the reader shows it.
const TRANSIENT_REFUSAL = /\b(?:no|bad) response: \[(?:SERVERBUG|UNAVAILABLE)\]/i;
export const TRANSIENT_RETRY_MS = 500;

/** The rejection as the page shows it: texts as they are, the page's own errors as "Error: …". */
export function errorText(e: unknown): string {
  return String(e);
}

// Recency of the keys in `bodies`, oldest first; a hit moves a key to the end.
const recency = new Set<string>();
let onScreen = new Set<string>();
// One fetch per key at a time; a second caller waits for the first.
const inFlight = new Map<string, Promise<Fetched>>();
// `clear` and `clearFolderBodies` start a new generation: an answer fetched before it (perhaps with an account's
// old settings, or of a UID that now names another message) is dropped. `clear` cuts every key, a folder's
// drop only that folder's keys.
let generation = 0;
let clearedAt = 0;
const folderClearedAt = new Map<string, number>();

const folderPartOf = (key: string) => key.slice(0, key.lastIndexOf(':') + 1);

function isCurrent(key: string, ofGeneration: number): boolean {
  return ofGeneration >= clearedAt && ofGeneration >= (folderClearedAt.get(folderPartOf(key)) ?? 0);
}

function touch(key: string) {
  recency.delete(key);
  recency.add(key);
}

function withEvicted(bodies: Record<string, BodyEntry>): Record<string, BodyEntry> {
  if (recency.size <= BODY_CACHE_LIMIT) return bodies;
  const next = { ...bodies };
  for (const key of recency) {
    if (recency.size <= BODY_CACHE_LIMIT) break;
    if (onScreen.has(key)) continue;
    recency.delete(key);
    delete next[key];
  }
  return next;
}

// `loading` holds only the fetches running and `errors` only failures (the newest BODY_CACHE_LIMIT of them, and
// those on screen): both are copied on every change, and a folder's run of "Index now" makes thousands.
function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

function withError(errors: Record<string, string | null>, key: string, text: string): Record<string, string | null> {
  const next = { ...errors };
  delete next[key];
  next[key] = text;
  let excess = Object.keys(next).length - BODY_CACHE_LIMIT;
  for (const old of Object.keys(next)) {
    if (excess <= 0) break;
    if (old === key || onScreen.has(old)) continue;
    delete next[old];
    excess--;
  }
  return next;
}

// What one fetch came to inside the store: where the body came from, and the database write it started.
interface Fetched extends BodyOutcome {
  source: 'memory' | 'database' | 'server' | 'dropped';
  written: Promise<void> | null;
}

const DROPPED: Fetched = { entry: null, error: 'the message bodies were cleared meanwhile', source: 'dropped', written: null };

/** Writes a body to its row (when the folder is stored) and its text to the search index; answers the row's write. */
// The list's row, read before the write, said the body was not stored: it is now.
function noteStored(folderId: number, uid: number): void {
  const { threads } = mailListStore.getState();
  if (!threads.some((t) => t.id === uid && t.folderId === folderId && t.bodyStored === false)) return;
  mailListStore.setState({
    threads: threads.map((t) => (t.id === uid && t.folderId === folderId ? { ...t, bodyStored: true } : t)),
  });
}

function writeBack(folderId: number | null, accountId: number, folderPath: string, uid: number, entry: BodyEntry): Promise<void> | null {
  let written: Promise<void> | null = null;
  if (folderId !== null) {
    const json = entry.attachments.length > 0 ? JSON.stringify(entry.attachments) : null;
    written = setMessageBody(folderId, uid, entry.html, entry.text, json).then(() => noteStored(folderId, uid));
  }
  const search = bodySearchText(entry.text, entry.html);
  if (search) setSearchIndexBody(accountId, folderPath, uid, search).catch(() => undefined);
  return written;
}

export const bodyStore = create<BodyState>()((set, get) => {
  const put = (key: string, entry: BodyEntry, extra: Partial<BodyFields> = {}) => {
    touch(key);
    set({ ...extra, bodies: withEvicted({ ...get().bodies, [key]: entry }) });
  };

  const fetchFromServer = async (
    key: string,
    accountId: number,
    folderPath: string,
    uid: number,
    folderId: number | null,
    account: Promise<ImapConfig>,
    ofGeneration: number,
  ): Promise<Fetched> => {
    set({ loading: { ...get().loading, [key]: true }, errors: without(get().errors, key) });
    let entry: BodyEntry;
    try {
      const config = await account;
      markPage(OPEN_MARKS.account);
      const fetch = () => ipcClient.imapFetchMessageBody(config, folderPath, uid);
      const body = await fetch()
        .catch((e: unknown) => {
          if (!TRANSIENT_REFUSAL.test(errorText(e))) throw e;
          return new Promise((resolve) => setTimeout(resolve, TRANSIENT_RETRY_MS)).then(() => {
            if (!isCurrent(key, ofGeneration)) throw e;
            return fetch();
          });
        })
        .catch((e: unknown) => {
          forgetImapConfig(accountId);
          throw e;
        });
      if (!isCurrent(key, ofGeneration)) return DROPPED;
      markPage(OPEN_MARKS.server);
      entry = {
        html: body.html ?? null,
        text: body.text ?? null,
        attachments: body.attachments ?? [],
        unsubscribe: body.unsubscribe ?? null,
      };
      put(key, entry, { loading: without(get().loading, key) });
    } catch (e) {
      if (!isCurrent(key, ofGeneration)) return DROPPED;
      const error = errorText(e);
      set({ loading: without(get().loading, key), errors: withError(get().errors, key, error) });
      return { entry: null, error, source: 'server', written: null };
    }
    const written = writeBack(folderId, accountId, folderPath, uid, entry);
    written?.catch((e: unknown) => console.warn('setMessageBody failed', e));
    return { entry, error: null, source: 'server', written };
  };

  // Memory, then the database, then the server; one run per key at a time (a second caller joins it).
  const obtain = async (accountId: number, folderPath: string, uid: number, stored?: boolean): Promise<Fetched> => {
    const key = bodyKey(accountId, folderPath, uid);
    const held = get().bodies[key];
    if (held) {
      touch(key);
      return { entry: held, error: null, source: 'memory', written: null };
    }
    const running = inFlight.get(key);
    if (running) return running;
    const ofGeneration = generation;
    const work = (async (): Promise<Fetched> => {
      markPage(OPEN_MARKS.requested);
      const folderId = storedFolderId(accountId, folderPath);
      // The account's settings are read beside the database (once, then kept): a body the database lacks
      // goes to the server at once.
      const account = imapConfigFor(accountId);
      account.catch(() => undefined);
      if (folderId !== null && stored !== false) {
        try {
          const row = await getMessageBody(folderId, uid);
          if (!isCurrent(key, ofGeneration)) return DROPPED;
          markPage(OPEN_MARKS.database);
          if (row) {
            const entry = { html: row.html, text: row.text, attachments: readAttachments(row.attachments), unsubscribe: null };
            put(key, entry);
            return { entry, error: null, source: 'database', written: null };
          }
        } catch (e) {
          console.warn('getMessageBody failed', e);
        }
      }
      // An answer from before `clear` asks the server nothing with the old settings and marks nothing loading.
      if (!isCurrent(key, ofGeneration)) return DROPPED;
      return fetchFromServer(key, accountId, folderPath, uid, folderId, account, ofGeneration);
    })();
    inFlight.set(key, work);
    try {
      return await work;
    } finally {
      if (inFlight.get(key) === work) inFlight.delete(key);
    }
  };

  return {
    bodies: {},
    loading: {},
    errors: {},
    generation: 0,

    async fetchBody(accountId, folderPath, uid, hint) {
      const { entry, error } = await obtain(accountId, folderPath, uid, hint?.stored);
      return { entry, error };
    },

    async storeBody(accountId, folderPath, uid) {
      const folderId = storedFolderId(accountId, folderPath);
      if (folderId === null) throw `folder ${folderPath} is not stored yet`;
      const fetched = await obtain(accountId, folderPath, uid);
      if (!fetched.entry) throw fetched.error ?? 'no body';
      if (fetched.source === 'database') return;
      // A body held in memory (read while its folder was not stored yet) or fetched before its folder was.
      await (fetched.written ?? writeBack(folderId, accountId, folderPath, uid, fetched.entry));
    },

    clear() {
      clearedAt = ++generation;
      folderClearedAt.clear();
      recency.clear();
      inFlight.clear();
      set({ bodies: {}, loading: {}, errors: {}, generation });
    },

    setOnScreen(keys) {
      onScreen = new Set(keys);
    },
  };
});

/** The store's face in the shell's seam (app/seams.ts): the fetch, and the fetch that stores. */
export const bodiesFace = {
  fetchBody: (accountId: number, folderPath: string, uid: number): Promise<BodyOutcome> =>
    bodyStore.getState().fetchBody(accountId, folderPath, uid),
  storeBody: (accountId: number, folderPath: string, uid: number): Promise<void> =>
    bodyStore.getState().storeBody(accountId, folderPath, uid),
};

export const useBodyStore = bodyStore;

/** The cached body of the thread's newest member; never fetches. */
export function cachedBodyForThread(thread: { accountId: number; folderId: number; id: number }): BodyEntry | null {
  const folder = accountsStore.getState().folders.find((f) => f.id === thread.folderId);
  if (!folder) return null;
  return bodyStore.getState().bodies[bodyKey(thread.accountId, folder.path, thread.id)] ?? null;
}

export function accountSignature(accountId: number): string | null {
  return accountsStore.getState().accounts.find((a) => a.id === accountId)?.signatureHtml ?? null;
}

/** Drops the bodies of one folder held in memory (its UIDs now name other messages). */
export function clearFolderBodies(accountId: number, folderPath: string): void {
  const prefix = `${accountId}:${folderPath}:`;
  // The rest of a key of this folder is its UID alone: a folder whose path goes on after a colon keeps its own.
  const ofFolder = (key: string) => key.startsWith(prefix) && /^\d+$/.test(key.slice(prefix.length));
  const without = <T,>(record: Record<string, T>) =>
    Object.fromEntries(Object.entries(record).filter(([key]) => !ofFolder(key)));
  for (const key of [...recency]) if (ofFolder(key)) recency.delete(key);
  // A fetch of the folder still running is orphaned: its answer is the old message, and the next fetch of
  // its key starts afresh.
  folderClearedAt.set(prefix, ++generation);
  for (const key of [...inFlight.keys()]) if (ofFolder(key)) inFlight.delete(key);
  const { bodies, loading, errors } = bodyStore.getState();
  bodyStore.setState({ bodies: without(bodies), loading: without(loading), errors: without(errors) });
}

export function resetBodyStoreForTests(): void {
  clearedAt = ++generation;
  folderClearedAt.clear();
  recency.clear();
  onScreen = new Set();
  inFlight.clear();
  forgetImapConfig();
  bodyStore.setState({ bodies: {}, loading: {}, errors: {}, generation });
}
