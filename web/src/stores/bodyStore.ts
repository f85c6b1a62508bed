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

export interface BodyEntry {
  html: string | null;
  text: string | null;
  attachments: AttachmentInfo[];
  unsubscribe: UnsubscribeInfo | null;
}

export interface BodyFields {
  bodies: Record<string, BodyEntry>;
  loading: Record<string, boolean>;
  errors: Record<string, string | null>;
}

export interface BodyActions {
  fetchBody(accountId: number, folderPath: string, uid: number): Promise<void>;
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

/** The rejection as the page shows it: texts as they are, the page's own errors as "Error: …". */
export function errorText(e: unknown): string {
  return String(e);
}

// Recency of the keys in `bodies`, oldest first; a hit moves a key to the end.
const recency = new Set<string>();
let onScreen = new Set<string>();
// One server fetch per key at a time; a second caller waits for the first.
const inFlight = new Map<string, Promise<void>>();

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
  ) => {
    set({ loading: { ...get().loading, [key]: true }, errors: { ...get().errors, [key]: null } });
    let entry: BodyEntry;
    try {
      const config = await account;
      markPage(OPEN_MARKS.account);
      const body = await ipcClient.imapFetchMessageBody(config, folderPath, uid).catch((e: unknown) => {
        forgetImapConfig(accountId);
        throw e;
      });
      markPage(OPEN_MARKS.server);
      entry = {
        html: body.html ?? null,
        text: body.text ?? null,
        attachments: body.attachments ?? [],
        unsubscribe: body.unsubscribe ?? null,
      };
      put(key, entry, { loading: { ...get().loading, [key]: false } });
    } catch (e) {
      set({ loading: { ...get().loading, [key]: false }, errors: { ...get().errors, [key]: errorText(e) } });
      return;
    }
    if (folderId !== null) {
      const json = entry.attachments.length > 0 ? JSON.stringify(entry.attachments) : null;
      setMessageBody(folderId, uid, entry.html, entry.text, json).catch((e: unknown) =>
        console.warn('setMessageBody failed', e),
      );
    }
    const search = bodySearchText(entry.text, entry.html);
    if (search) setSearchIndexBody(accountId, folderPath, uid, search).catch(() => undefined);
  };

  return {
    bodies: {},
    loading: {},
    errors: {},

    async fetchBody(accountId, folderPath, uid) {
      const key = bodyKey(accountId, folderPath, uid);
      if (get().bodies[key]) {
        touch(key);
        return;
      }
      const running = inFlight.get(key);
      if (running) return running;
      const work = (async () => {
        markPage(OPEN_MARKS.requested);
        const folderId = storedFolderId(accountId, folderPath);
        // The account's settings are read beside the database (once, then kept): a body the database lacks
        // goes to the server at once.
        const account = imapConfigFor(accountId);
        account.catch(() => undefined);
        if (folderId !== null) {
          try {
            const row = await getMessageBody(folderId, uid);
            markPage(OPEN_MARKS.database);
            if (row) {
              put(key, { html: row.html, text: row.text, attachments: readAttachments(row.attachments), unsubscribe: null });
              return;
            }
          } catch (e) {
            console.warn('getMessageBody failed', e);
          }
        }
        await fetchFromServer(key, accountId, folderPath, uid, folderId, account);
      })();
      inFlight.set(key, work);
      try {
        await work;
      } finally {
        inFlight.delete(key);
      }
    },

    clear() {
      recency.clear();
      set({ bodies: {}, loading: {}, errors: {} });
    },

    setOnScreen(keys) {
      onScreen = new Set(keys);
    },
  };
});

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

export function resetBodyStoreForTests(): void {
  recency.clear();
  onScreen = new Set();
  inFlight.clear();
  forgetImapConfig();
  bodyStore.setState({ bodies: {}, loading: {}, errors: {} });
}
