// New mail outside the window: the desktop notification, opening the notified message, and the
// unread count on the dock badge.
import { badgeTotal, entryLabel, inQuietHours, labelEntry, newMailBody, newMailTitle, type BadgeFolder, type LabelEntry } from '../domain/notifications';
import type { Thread } from '../domain/threading';
import * as notification from '../host/notification';
import { ipcClient } from '../ipc/ipcClient';
import type { MessageSummary, NotificationExtra } from '../types/ipc';
import { mailListStore } from './mailListStore';
import { prefsStore } from './prefsStore';

export interface NotifierFolder extends BadgeFolder {
  id: number;
  accountId: number;
}

/** What the notifier reads and calls of the accounts store. */
export interface NotifierAccounts {
  hasAccount(accountId: number): boolean;
  folders(): readonly NotifierFolder[];
  /** The account's own entry first, then its per-address entries. */
  sidebarEntries(accountId: number): LabelEntry[];
  /** The account shows per-address entries (for its inbox). */
  hasAddressEntries(accountId: number): boolean;
  entryForMessage(accountId: number, folderId: number, uid: number): string | null;
  setActiveAccount(accountId: number, address?: string | null): void;
  setActiveFolder(folderId: number): void;
  /** Calls back on every change of the accounts store; answers the unsubscribe. */
  subscribe(listener: () => void): () => void;
}

let accounts: NotifierAccounts = {
  hasAccount: () => false,
  folders: () => [],
  sidebarEntries: () => [],
  hasAddressEntries: () => false,
  entryForMessage: () => null,
  setActiveAccount: () => {},
  setActiveFolder: () => {},
  subscribe: () => () => {},
};

export function wireNotifier(bound: NotifierAccounts): void {
  accounts = bound;
}

// --- permission ----------------------------------------------------------------------------------

let permission: Promise<boolean> | null = null;

export function resetNotifierForTests(): void {
  permission = null;
  lastBadge = -1;
}

async function askPermission(): Promise<boolean> {
  try {
    const state = typeof Notification !== 'undefined' ? Notification.permission : 'default';
    const granted = state !== 'default' ? state === 'granted' : await notification.isPermissionGranted();
    if (granted) return true;
    return (await notification.requestPermission()) === 'granted';
  } catch {
    return false;
  }
}

/** Asked once per page life; later callers share the answer, also a refusal. */
export function notificationPermission(): Promise<boolean> {
  if (!permission) permission = askPermission();
  return permission;
}

// --- the notification ----------------------------------------------------------------------------

function windowInFront(): boolean {
  if (typeof document === 'undefined') return false;
  return !document.hidden && document.hasFocus();
}

export async function notifyNewMail(
  subject: string,
  from: string,
  count: number,
  label: string | null,
  extra: NotificationExtra | null,
): Promise<void> {
  try {
    const prefs = prefsStore.getState();
    if (!prefs.notificationsEnabled) return;
    if (prefs.quietHoursEnabled && inQuietHours(prefs.quietHoursStart, prefs.quietHoursEnd, new Date())) return;
    if (windowInFront()) return;
    if (!(await notificationPermission())) return;
    await notification.sendNotification({
      title: newMailTitle(count, label),
      body: newMailBody(from, subject),
      extra: extra ? { ...extra } : null,
    });
  } catch (e) {
    console.warn('sendNotification failed:', e);
  }
}

export function notificationLabel(
  accountId: number,
  folderId: number,
  summaries: readonly MessageSummary[],
): string | null {
  if (!accounts.hasAccount(accountId)) return null;
  const folder = accounts.folders().find((f) => f.id === folderId);
  const entries = accounts.sidebarEntries(accountId);
  if (entries.length === 0) return null;
  const perAddress = folder?.specialUse === 'inbox' && accounts.hasAddressEntries(accountId);
  return entryLabel(labelEntry(entries, perAddress, summaries));
}

// --- opening the notified message ----------------------------------------------------------------

export function openFromNotification(payload: unknown): void {
  if (typeof payload !== 'object' || payload === null) return;
  const p = payload as Record<string, unknown>;
  if (typeof p.accountId !== 'number' || typeof p.folderPath !== 'string' || typeof p.uid !== 'number') return;
  const text = (v: unknown) => (typeof v === 'string' ? v : null);
  const subject = text(p.subject);
  const from = text(p.from);
  const snippet = text(p.snippet);
  const receivedAt = typeof p.receivedAt === 'number' ? p.receivedAt : null;
  const { accountId, folderPath, uid } = p;

  const prefs = prefsStore.getState();
  if (prefs.settingsOpen) prefs.closeSettings();
  if (prefs.searchOpen) prefs.closeSearch();

  const folder = accounts.folders().find((f) => f.accountId === accountId && f.path === folderPath);
  if (folder) {
    accounts.setActiveAccount(accountId, accounts.entryForMessage(accountId, folder.id, uid));
    accounts.setActiveFolder(folder.id);
    // The stub counts as unread, so that opening it marks the message read.
    const stub: Thread = {
      id: uid,
      memberUids: [uid],
      unreadUids: [uid],
      accountId,
      folderId: folder.id,
      subject: subject ?? '(no subject)',
      snippet: snippet ?? '',
      participants: [from ?? 'Unknown'],
      messageCount: 1,
      hasUnread: true,
      isPinned: false,
      isImportant: false,
      hasAttachments: false,
      lastMessageAt: (receivedAt ?? 0) * 1000,
      category: null,
    };
    mailListStore.getState().ensureThread(stub);
  } else {
    accounts.setActiveAccount(accountId);
  }
  prefsStore.getState().selectThread(uid);
}

// --- the badge -----------------------------------------------------------------------------------

let lastBadge = -1;

function publishBadge(): void {
  const total = badgeTotal(accounts.folders());
  const count = prefsStore.getState().taskbarBadgeEnabled ? total : 0;
  if (count === lastBadge) return;
  lastBadge = count;
  console.info('[badge] publish total=', count);
  ipcClient.windowSetUnreadBadge(count).then(
    () => console.info('[badge] ok', count),
    (e) => console.warn('[badge] failed', count, e),
  );
}

/** Publishes now and on every change of the accounts or the preferences; answers the stop. */
export function startBadgePublisher(): () => void {
  publishBadge();
  const offAccounts = accounts.subscribe(publishBadge);
  const offPrefs = prefsStore.subscribe(publishBadge);
  return () => {
    offAccounts();
    offPrefs();
  };
}
