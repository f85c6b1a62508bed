// What the cloud store and its sync use of the rest of the page, as one object: the real page wires the IPC
// client, the database layer and the accounts store; tests hand in fakes of the same shape.
import * as db from '../db';
import type { AccountChangeListener, AccountRow, AccountsExport, AccountInput, ExportOptions, WriteOptions } from '../db';
import { colouredAddresses, type AddressEntries } from '../domain/addressViews';
import type { SidebarSlot } from '../domain/entryOrder';
import type { SyncEntry } from '../domain/sync';
import { ipcClient } from '../ipc/ipcClient';
import { frontendLog } from '../ipc/frontendLog';
import type { CloudResponse, CloudSignInAnswer } from '../types/ipc';
import { accountsStore } from './accountsStore';

export interface CloudHost {
  cloudRequest(method: string, path: string, body: unknown, auth: boolean): Promise<CloudResponse>;
  cloudForgetSession(): Promise<unknown>;
  cloudBrowserSignIn(provider: string): Promise<CloudSignInAnswer>;
  cloudCancelSignIn(): Promise<unknown>;
}

export interface CloudData {
  getSettings(keys: readonly string[]): Promise<Record<string, string | null>>;
  setSetting(key: string, value: string | null): Promise<void>;
  listAccounts(): Promise<AccountRow[]>;
  getPausedAccountIds(): Promise<number[]>;
  buildAccountsExport(ids: readonly number[], options: ExportOptions): Promise<AccountsExport>;
  insertAccount(input: AccountInput, options: WriteOptions): Promise<number>;
  updateAccount(id: number, input: AccountInput, options: WriteOptions): Promise<void>;
  deleteAccountRow(id: number, options: WriteOptions): Promise<void>;
  reorderAccounts(ids: readonly number[], options: WriteOptions): Promise<void>;
  updateAccountColors(id: number, change: { addressColors?: unknown }, options: WriteOptions): Promise<void>;
  markAccountPaused(id: number, paused: boolean, options: WriteOptions): Promise<void>;
  countLocalMail(accountId: number): Promise<{ outbox: number; drafts: number }>;
  setAccountChangeListener(listener: AccountChangeListener | null): void;
  drainAccountChanges(): Promise<string[]>;
  /** This installation's key for the base's secrets hashes, from the credential store (created on first use). */
  syncHashKey(): Promise<string>;
}

/** The accounts store's side: per-address entries, the sidebar order and the reload. */
export interface CloudAccounts {
  loadAccounts(): Promise<void>;
  addressEntriesFor(accountId: number): AddressEntries | null;
  takeAddressEntries(accountId: number, entries: AddressEntries): void;
  sidebarSlots(): SidebarSlot[];
  sidebarOrderAt(): number;
  takeSidebarOrder(slots: unknown, at: unknown): Promise<void>;
  followAccountOrder(): void;
  /** The address colours an incoming account colour needs so the other addresses keep the old one; null: none. */
  recolouredAddresses(entry: SyncEntry): Record<string, string> | null;
}

export interface CloudClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  /** Calls `run` on each focus of the window; answers the way to stop. */
  onFocus(run: () => void): () => void;
}

export interface CloudDeps {
  host: CloudHost;
  data: CloudData;
  accounts: CloudAccounts;
  clock: CloudClock;
  log(message: string, error?: unknown): void;
}

const pageAccounts: CloudAccounts = {
  loadAccounts: () => accountsStore.getState().loadAccounts(),
  addressEntriesFor: (id) => accountsStore.getState().addressEntriesFor(id),
  takeAddressEntries: (id, entries) => accountsStore.getState().takeAddressEntries(id, entries),
  sidebarSlots: () => accountsStore.getState().sidebarSlots(),
  sidebarOrderAt: () => accountsStore.getState().sidebarOrderAt(),
  takeSidebarOrder: (slots, at) => accountsStore.getState().takeSidebarOrder(slots, at),
  followAccountOrder: () => accountsStore.getState().followAccountOrder(),
  recolouredAddresses(entry) {
    const { accounts, addressViews } = accountsStore.getState();
    const key = entry.email.trim().toLowerCase();
    const account = accounts.find((a) => a.email.trim().toLowerCase() === key);
    if (!account || typeof entry.color !== 'string' || entry.color.trim() === '') return null;
    const oldColour = (account.color ?? db.DEFAULT_ACCOUNT_COLOR).trim().toUpperCase();
    if (entry.color.trim().toUpperCase() === oldColour) return null;
    const start = db.isPlainObject(entry.addressColors) ? entry.addressColors : account.addressColors;
    const before = db.normaliseAddressColors(start);
    const next = db.recolourEntries(
      { ...account, addressColors: before },
      accounts,
      colouredAddresses(account, addressViews, accounts),
      [null],
      entry.color,
    );
    return Object.keys(next.addressColors).length > Object.keys(before).length ? next.addressColors : null;
  },
};

const pageClock: CloudClock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (run, ms) => setInterval(run, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
  onFocus(run) {
    window.addEventListener('focus', run);
    return () => window.removeEventListener('focus', run);
  },
};

export const pageCloudDeps: CloudDeps = {
  host: {
    cloudRequest: (method, path, body, auth) => ipcClient.cloudRequest(method, path, body, auth),
    cloudForgetSession: () => ipcClient.cloudForgetSession(),
    cloudBrowserSignIn: (provider) => ipcClient.cloudBrowserSignIn(provider),
    cloudCancelSignIn: () => ipcClient.cloudCancelSignIn(),
  },
  data: {
    getSettings: db.getSettings,
    // A null value marks "nobody signed in" in cloud.user; the column takes it.
    setSetting: (key, value) => db.setSetting(key, value as string),
    listAccounts: db.listAccounts,
    getPausedAccountIds: db.getPausedAccountIds,
    buildAccountsExport: db.buildAccountsExport,
    insertAccount: db.insertAccount,
    updateAccount: db.updateAccount,
    deleteAccountRow: db.deleteAccountRow,
    reorderAccounts: db.reorderAccounts,
    updateAccountColors: db.updateAccountColors,
    markAccountPaused: db.markAccountPaused,
    countLocalMail: db.countLocalMail,
    setAccountChangeListener: db.setAccountChangeListener,
    drainAccountChanges: db.drainAccountChanges,
    syncHashKey: db.syncHashKey,
  },
  accounts: pageAccounts,
  clock: pageClock,
  log: (message, error) => (error === undefined ? frontendLog.warn(message) : frontendLog.warn(message, error)),
};
