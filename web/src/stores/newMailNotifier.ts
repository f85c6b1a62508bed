// New mail outside the window: the desktop notification, opening the notified message, and the
// unread count on the dock badge.
import { hasAddressEntries, sidebarEntriesOf } from '../domain/addressViews';
import { badgeTotal, entryLabel, inQuietHours, labelEntry, newMailBody, newMailTitle } from '../domain/notifications';
import type { Thread } from '../domain/threading';
import * as notification from '../host/notification';
import { ipcClient } from '../ipc/ipcClient';
import type { MessageSummary, NotificationExtra } from '../types/ipc';
import { accountsStore } from './accountsStore';
import { mailListStore } from './mailListStore';
import { prefsStore } from './prefsStore';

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
  const s = accountsStore.getState();
  const account = s.accounts.find((a) => a.id === accountId);
  if (!account) return null;
  const folder = s.folders.find((f) => f.id === folderId);
  const entries = sidebarEntriesOf(account, s.addressViews, s.accounts);
  if (entries.length === 0) return null;
  const perAddress = folder?.specialUse === 'inbox' && hasAddressEntries(account, s.addressViews);
  return entryLabel(labelEntry(entries, perAddress, summaries));
}

// --- opening the notified message ----------------------------------------------------------------

// The stub stands in the list until the folder's fetch brings the real conversation. Its other unread members
// were never marked (the selection did not change), so they are marked as a selection would mark them, once.
let stopWatchingStub: (() => void) | null = null;

function markWhenStubReplaced(uid: number): void {
  stopWatchingStub?.();
  // The stub's own mark lowered the count for its message already; a page read before the server took that
  // mark still lists it unread.
  const stubRead = (threads: readonly Thread[]) => threads.some((t) => t.id === uid && t.category === null && !t.hasUnread);
  let counted = stubRead(mailListStore.getState().threads);
  const off = mailListStore.subscribe((s) => {
    if (prefsStore.getState().selectedThreadId !== uid) return stop();
    const thread = s.threads.find((t) => t.id === uid);
    if (!thread) return;
    if (thread.category === null) {
      counted ||= stubRead(s.threads);
      return;
    }
    stop();
    if (thread.hasUnread) mailListStore.getState().markRead(uid, { counted: counted ? [uid] : [] }).catch(() => {});
  });
  const stop = () => {
    off();
    if (stopWatchingStub === stop) stopWatchingStub = null;
  };
  stopWatchingStub = stop;
}

export async function openFromNotification(payload: unknown): Promise<void> {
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

  const store = accountsStore.getState();
  const folder = store.folders.find((f) => f.accountId === accountId && f.path === folderPath);
  if (folder) {
    const address = await store.entryForMessage(accountId, folder.id, uid);
    accountsStore.getState().setActiveAccount(accountId, address);
    accountsStore.getState().setActiveFolder(folder.id);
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
    const listed = mailListStore.getState().threads.some((t) => t.id === uid);
    mailListStore.getState().ensureThread(stub);
    prefsStore.getState().selectThread(uid);
    if (!listed) markWhenStubReplaced(uid);
    return;
  }
  store.setActiveAccount(accountId);
  prefsStore.getState().selectThread(uid);
}

// --- the badge -----------------------------------------------------------------------------------

let lastBadge = -1;
let badgeTimer: ReturnType<typeof setTimeout> | null = null;

function publishBadge(): void {
  badgeTimer = null;
  const total = badgeTotal(accountsStore.getState().folders);
  const count = prefsStore.getState().taskbarBadgeEnabled ? total : 0;
  if (count === lastBadge) return;
  lastBadge = count;
  ipcClient.windowSetUnreadBadge(count).catch((e: unknown) => console.warn('[badge] failed', count, e));
}

// Store changes come in bursts (a listing's counts, a bulk action): one publish after each burst,
// off the path of the change that caused it.
function publishBadgeSoon(): void {
  if (badgeTimer === null) badgeTimer = setTimeout(publishBadge, 0);
}

/** Publishes now and on every change of the accounts or the preferences; answers the stop. */
export function startBadgePublisher(): () => void {
  publishBadge();
  const offAccounts = accountsStore.subscribe(publishBadgeSoon);
  const offPrefs = prefsStore.subscribe(publishBadgeSoon);
  return () => {
    offAccounts();
    offPrefs();
    if (badgeTimer !== null) clearTimeout(badgeTimer);
    badgeTimer = null;
  };
}
