// The narrow faces of the stores that the shell's shortcuts, the move palette, the account-changes
// poll, "Index now" and the Outbox's "Edit" act through. Each store is plugged in once, by one
// line in app/plugs.ts (`plugMailList(mailListStore)` and so on). Until a store is plugged, what depends on it does
// nothing at all: no key acts on threads, the palette stays closed, the poll leaves the change rows alone. So a
// line lost in a merge is not silent, start-up logs every seam still unplugged (`unpluggedSeams`).
//
// A zustand store whose state has these fields fits a seam as it is: a seam is `getState` and
// `subscribe`, nothing more.

export interface Seam<S> {
  getState(): S;
  subscribe(listener: () => void): () => void;
}

/** What the shell reads of one conversation (the mail list's `Thread` fits it). */
export interface SeamThread {
  id: number;
  accountId: number;
  folderId: number;
  hasUnread: boolean;
  /** A starred conversation. */
  isPinned: boolean;
  /** "people", "newsletters" or "notifications"; null for a stub. */
  category: string | null;
}

/** The mail list store: the loaded conversations and the actions the keys and the palette call. */
export interface MailListSeam {
  threads: readonly SeamThread[];
  archiveThread(id: number): unknown;
  archiveMany(ids: number[]): unknown;
  trashThread(id: number): unknown;
  trashMany(ids: number[]): unknown;
  toggleStar(id: number): unknown;
  toggleStarMany(ids: number[]): unknown;
  toggleImportance(id: number): unknown;
  moveToFolder(threadId: number, folderPath: string): unknown;
}

export interface SeamAccount {
  id: number;
  email: string;
  signatureHtml: string | null;
}

export interface SeamFolder {
  id: number;
  accountId: number;
  name: string;
  path: string;
}

/** The accounts store: accounts, folders (per account in sidebar order) and the active ones. */
export interface AccountsSeam {
  accounts: readonly SeamAccount[];
  folders: readonly SeamFolder[];
  activeAccountId: number | null;
  activeFolderId: number | null;
  /** Start-up's first step after the window is drawn. */
  loadAccounts(): Promise<unknown>;
  reloadAddressViews(): Promise<unknown>;
  refreshAccountDetails(): Promise<unknown>;
}

/** The compose store: whether the composer covers the keys, and the ways the keys open it. */
export interface ComposeSeam {
  /** Open and not minimised: single keys go to the composer, not to the list. */
  composerShown: boolean;
  /** Shown in the reader column (not popped out): the shell draws `#compose-dock` for it. */
  composerDocked: boolean;
  composeFromActive(): unknown;
  openReply(thread: SeamThread, html: string | null, text: string | null, signature: string | null): unknown;
  openReplyAll(
    thread: SeamThread,
    html: string | null,
    text: string | null,
    ownEmail: string,
    signature: string | null,
  ): unknown;
  openForward(thread: SeamThread, html: string | null, text: string | null, signature: string | null): unknown;
  /** The Outbox's "Edit" opens the composer with a queued message's content. */
  openComposeWith(prefill: unknown): unknown;
}

export interface CachedBody {
  html: string | null;
  text: string | null;
}

/** What a body fetch came to: the body, or the text of its failure. */
export interface BodyOutcome {
  entry: CachedBody | null;
  error: string | null;
}

/** The body store: a message's body (memory, then the database, then the server), and the storing "Index now" runs. */
export interface BodiesSeam {
  /** Never rejects: a failure is the outcome's error. */
  fetchBody(accountId: number, folderPath: string, uid: number): Promise<BodyOutcome>;
  /** Rejects, with the failure's text, unless the body is in its message row when it answers. */
  storeBody(accountId: number, folderPath: string, uid: number): Promise<unknown>;
}

const plugged: {
  mailList: Seam<MailListSeam> | null;
  accounts: Seam<AccountsSeam> | null;
  compose: Seam<ComposeSeam> | null;
  bodies: BodiesSeam | null;
} = { mailList: null, accounts: null, compose: null, bodies: null };

const listeners = new Set<() => void>();
let version = 0;

function changed(): void {
  version++;
  for (const listener of [...listeners]) listener();
}

export function plugMailList(store: Seam<MailListSeam> | null): void {
  plugged.mailList = store;
  changed();
}
export function plugAccounts(store: Seam<AccountsSeam> | null): void {
  plugged.accounts = store;
  changed();
}
export function plugCompose(store: Seam<ComposeSeam> | null): void {
  plugged.compose = store;
  changed();
}
export function plugBodies(store: BodiesSeam | null): void {
  plugged.bodies = store;
  changed();
}

/** The seams nothing is plugged into, by name; start-up reports them. */
export function unpluggedSeams(): string[] {
  return Object.entries(plugged)
    .filter(([, store]) => store === null)
    .map(([name]) => name);
}

export const mailListSeam = (): Seam<MailListSeam> | null => plugged.mailList;
export const accountsSeam = (): Seam<AccountsSeam> | null => plugged.accounts;
export const composeSeam = (): Seam<ComposeSeam> | null => plugged.compose;
export const bodiesSeam = (): BodiesSeam | null => plugged.bodies;

/** Tells when a store is plugged or unplugged (views re-read their seams then). */
export function subscribeSeams(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
export const seamsVersion = (): number => version;

/** The body key of one message: account id, folder path and UID joined by colons. */
export function bodyKey(accountId: number, folderPath: string, uid: number): string {
  return `${accountId}:${folderPath}:${uid}`;
}

/** Before-exit hooks: the composer registers its draft flush here. */
export { registerBeforeExit, BEFORE_EXIT_LIMIT_MS } from '../ipc/beforeExit';
