// Keeps the mail view alive without the user: server pushes, the IDLE watch of the open folder,
// refresh timers, inbox counts, the snooze sweep, the Outbox worker and the notified message's
// opening. Renders nothing.
import { useEffect, useRef } from 'react';
import { accountImapConfig, getAccount } from '../db/accountRows';
import { listRowsWithKeyword } from '../db/messages';
import { loadAccountSecrets } from '../db/secrets';
import { LEGACY_SNOOZE_PREFIX, SNOOZE_PREFIX, isSnoozeKeyword, parseFlagsColumn, snoozedUntil } from '../domain/threading';
import { onImapUpdate, onNotificationOpen, type UnlistenFn } from '../host/events';
import { ipcClient } from '../ipc/ipcClient';
import { accountsStore } from '../stores/accountsStore';
import { mailListStore } from '../stores/mailListStore';
import { mountCloudSync } from '../stores/cloudStore';
import { openFromNotification, startBadgePublisher } from '../stores/newMailNotifier';
import { mountOutboxWorker } from '../stores/outboxStore';
import { prefsStore } from '../stores/prefsStore';
import { writeMark } from '../stores/rowMarks';
import { composeSeam } from './seams';

export const INBOX_COUNTS_MS = 30_000;
export const SNOOZE_SWEEP_MS = 60_000;
const SWEEP_ROWS = 500;

async function configOf(accountId: number) {
  const row = await getAccount(accountId);
  if (!row) return null;
  return accountImapConfig(row, await loadAccountSecrets(accountId));
}

const composerUp = () => composeSeam()?.getState().composerShown === true;
const visibleNow = () => typeof document === 'undefined' || document.visibilityState === 'visible';

function activeFolder() {
  const s = accountsStore.getState();
  if (s.activeAccountId === null || s.activeFolderId === null) return null;
  const folder = s.folders.find((f) => f.id === s.activeFolderId);
  return folder ? { accountId: s.activeAccountId, folder } : null;
}

function refreshActiveFolder(): void {
  const prefs = prefsStore.getState();
  if (composerUp() || prefs.settingsOpen || prefs.searchOpen) return;
  const open = activeFolder();
  if (open) void mailListStore.getState().fetchFolder(open.accountId, open.folder.path, open.folder.id, { silent: true });
}

/** The inbox counts of every account at once; a new UIDVALIDITY drops the folder's cache. */
export async function refreshInboxCounts(cancelled: () => boolean): Promise<void> {
  if (cancelled()) return;
  const inboxes = accountsStore.getState().folders.filter((f) => f.specialUse === 'inbox' && f.id > 0);
  if (inboxes.length === 0 || composerUp() || prefsStore.getState().settingsOpen) return;
  await Promise.all(
    inboxes.map(async (folder) => {
      try {
        const config = await configOf(folder.accountId);
        if (!config) return;
        const status = await ipcClient.imapFolderStatus(config, folder.path);
        if (cancelled()) return;
        await mailListStore.getState().noteFolderStatus(folder.accountId, folder.id, folder.path, status);
        accountsStore.setState((s) => ({
          folders: s.folders.map((f) => (f.id === folder.id ? { ...f, unreadCount: status.unseen } : f)),
        }));
      } catch {
        // this folder keeps its count
      }
    }),
  );
  if (cancelled()) return;
  const accountIds = [...new Set(accountsStore.getState().accounts.map((a) => a.id))];
  await Promise.all(accountIds.map((id) => accountsStore.getState().refreshAddressUnread(id, { ifChanged: true })));
}

/** Takes every snooze keyword off snoozed inbox messages whose time has passed, one message at a time. */
export async function expireSnoozes(cancelled: () => boolean, nowMs: () => number = Date.now): Promise<void> {
  try {
    for (const folder of accountsStore.getState().folders) {
      if (cancelled()) return;
      if (folder.id <= 0 || folder.specialUse !== 'inbox') continue;
      const rows = await listRowsWithKeyword(folder.id, [SNOOZE_PREFIX, LEGACY_SNOOZE_PREFIX], SWEEP_ROWS);
      for (const row of rows) {
        if (cancelled()) return;
        if (row.flags === null) continue;
        let flags: string[];
        try {
          const parsed: unknown = JSON.parse(row.flags);
          if (!Array.isArray(parsed)) continue;
          flags = parseFlagsColumn(row.flags);
        } catch {
          continue;
        }
        const until = snoozedUntil(flags);
        if (until === null || until * 1000 > nowMs()) continue;
        const keywords = flags.filter(isSnoozeKeyword);
        try {
          const config = await configOf(folder.accountId);
          if (!config) continue;
          await ipcClient.imapSetFlagsBulk(config, folder.path, [row.imap_uid], keywords, 'remove');
        } catch (e) {
          console.warn('snooze checker: IMAP unset failed', e);
          continue;
        }
        // Only the keywords go: the row may hold newer flags than those read above.
        try {
          await writeMark(folder.id, row.imap_uid, { removeKeywords: keywords });
        } catch (e) {
          console.warn('snooze checker: local flag clear failed', e);
        }
      }
    }
  } catch (e) {
    console.warn('snooze checker tick failed', e);
  }
}

/** Registers an event listener; one registered after unmount is released at once. */
function useHostListener(register: () => Promise<UnlistenFn>): void {
  useEffect(() => {
    let gone = false;
    let release: UnlistenFn | null = null;
    register().then(
      (unlisten) => {
        if (gone) unlisten();
        else release = unlisten;
      },
      () => {},
    );
    return () => {
      gone = true;
      release?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

export function BackgroundLoops(): null {
  // A push ignored while the composer or the settings were up: one silent refresh once both close.
  const missedPush = useRef(false);

  useEffect(() => startBadgePublisher(), []);

  // 1. Selecting a conversation marks it read (the store honours the preference).
  useEffect(
    () =>
      prefsStore.subscribe((s, before) => {
        if (s.selectedThreadId !== null && s.selectedThreadId !== before.selectedThreadId)
          mailListStore.getState().markRead(s.selectedThreadId).catch(() => {});
      }),
    [],
  );

  // 2. A click on a notification opens its message.
  useHostListener(() =>
    onNotificationOpen((payload) => {
      openFromNotification(payload).catch((e) => console.warn('opening the notified message failed:', e));
    }),
  );

  // 3. Server pushes refresh the open folder.
  useHostListener(() =>
    onImapUpdate(({ accountId, folder }) => {
      if (composerUp() || prefsStore.getState().settingsOpen) {
        missedPush.current = true;
        return;
      }
      const s = accountsStore.getState();
      const found = s.folders.find((f) => f.accountId === accountId && f.path === folder);
      if (!found || s.activeAccountId !== accountId || s.activeFolderId !== found.id) return;
      void mailListStore.getState().fetchFolder(accountId, found.path, found.id, { silent: true, serverChanged: true });
    }),
  );
  useEffect(() => {
    const check = () => {
      if (!missedPush.current || composerUp() || prefsStore.getState().settingsOpen) return;
      missedPush.current = false;
      const open = activeFolder();
      if (open) void mailListStore.getState().fetchFolder(open.accountId, open.folder.path, open.folder.id, { silent: true });
    };
    const offPrefs = prefsStore.subscribe(check);
    const offCompose = composeSeam()?.subscribe(check);
    return () => {
      offPrefs();
      offCompose?.();
    };
  }, []);

  // 4. The IDLE watch follows the open folder and the account's pause.
  useEffect(() => {
    let watch: { accountId: number; path: string; cancelled: boolean } | null = null;
    let key = '';
    let followTimer: ReturnType<typeof setTimeout> | null = null;
    // A task later than the change: the list's read of the folder just opened goes to the host first.
    const followSoon = () => {
      if (followTimer === null) followTimer = setTimeout(follow, 0);
    };
    const follow = () => {
      followTimer = null;
      const s = accountsStore.getState();
      const open = activeFolder();
      const paused = s.activeAccountId !== null && s.pausedIds.includes(s.activeAccountId);
      const next = `${s.activeAccountId}|${s.activeFolderId}|${paused}|${open ? open.folder.path : ''}`;
      if (next === key) return;
      key = next;
      if (watch) {
        watch.cancelled = true;
        ipcClient.imapIdleStop(watch.accountId, watch.path).catch(() => {});
        watch = null;
      }
      if (!open || paused) return;
      const current = { accountId: open.accountId, path: open.folder.path, cancelled: false };
      watch = current;
      void (async () => {
        try {
          const row = await getAccount(current.accountId);
          if (!row || current.cancelled) return;
          const secrets = await loadAccountSecrets(current.accountId);
          if (current.cancelled) return;
          await ipcClient.imapIdleStart(current.accountId, accountImapConfig(row, secrets), current.path);
        } catch (e) {
          console.warn('imap_idle_start failed:', e);
        }
      })();
    };
    follow();
    const off = accountsStore.subscribe(followSoon);
    return () => {
      off();
      if (followTimer !== null) clearTimeout(followTimer);
      if (watch) {
        watch.cancelled = true;
        ipcClient.imapIdleStop(watch.accountId, watch.path).catch(() => {});
      }
    };
  }, []);

  // 5. Refresh of the open folder: the interval (visible only), visibility back, network back.
  useEffect(() => {
    let timer: ReturnType<typeof setInterval> | null = null;
    let period = -1;
    const setUp = () => {
      const ms = prefsStore.getState().syncIntervalMs;
      if (ms === period) return;
      period = ms;
      if (timer) clearInterval(timer);
      timer = ms > 0 ? setInterval(() => visibleNow() && refreshActiveFolder(), ms) : null;
    };
    setUp();
    const off = prefsStore.subscribe(setUp);
    const onVisible = () => visibleNow() && refreshActiveFolder();
    const onOnline = () => refreshActiveFolder();
    document.addEventListener('visibilitychange', onVisible);
    window.addEventListener('online', onOnline);
    return () => {
      off();
      if (timer) clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisible);
      window.removeEventListener('online', onOnline);
    };
  }, []);

  // 6. Inbox counts: at mount, every 30 s while visible, visibility back, network back.
  // 7. The snooze sweep: at mount and every minute; a tick during another is skipped.
  useEffect(() => {
    let cancelled = false;
    const isCancelled = () => cancelled;
    const counts = () => void refreshInboxCounts(isCancelled);
    let sweeping = false;
    const sweep = () => {
      if (sweeping) return;
      sweeping = true;
      void expireSnoozes(isCancelled).finally(() => (sweeping = false));
    };
    counts();
    sweep();
    const countTimer = setInterval(() => visibleNow() && counts(), INBOX_COUNTS_MS);
    const sweepTimer = setInterval(sweep, SNOOZE_SWEEP_MS);
    const onVisible = () => visibleNow() && counts();
    document.addEventListener('visibilitychange', onVisible);
    window.addEventListener('online', onVisible);
    return () => {
      cancelled = true;
      clearInterval(countTimer);
      clearInterval(sweepTimer);
      document.removeEventListener('visibilitychange', onVisible);
      window.removeEventListener('online', onVisible);
    };
  }, []);

  // 8. The Outbox worker: at mount, every minute, network back and whenever the composer queues a
  // message; one tick at a time with at most one queued behind it.
  useEffect(() => mountOutboxWorker(), []);
  useEffect(() => mountCloudSync(), []);

  return null;
}
