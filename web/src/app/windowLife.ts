// The window's close request, the start-at-login entry and the poll of outside account changes.
import { drainAccountChanges } from '../db/accountChanges';
import { autostart, hostWindow, tray } from '../host';
import { ipcClient } from '../ipc/ipcClient';
import { prefsStore } from '../stores/prefsStore';
import { accountsSeam } from './seams';

export const ACCOUNT_CHANGES_POLL_MS = 5000;

/** Hides the window where the tray icon can bring it back. With no tray shown (a desktop whose panel shows no
 * tray icons), a hidden window could only come back by starting the program again: the app quits instead. */
export async function hideToTray(): Promise<void> {
  const canComeBack = await tray.shown().then(
    (shown) => shown === true,
    () => true,
  );
  if (canComeBack) await hostWindow.hide().catch((e: unknown) => console.error('hide failed:', e));
  else await ipcClient.appQuit().catch(() => {});
}

/** A close by the system's means: to the tray with close-to-tray on, else quit. */
export async function attachCloseHandling(): Promise<void> {
  try {
    await hostWindow.onCloseRequested(() => {
      if (prefsStore.getState().closeToTray) void hideToTray();
      else ipcClient.appQuit().catch(() => {});
    });
  } catch (e) {
    console.warn('onCloseRequested failed:', e);
  }
}

/** Makes the start entry follow the preference now and on every change of it. */
export function syncLaunchAtLogin(): void {
  let remembered = prefsStore.getState().launchAtLogin;
  void (async () => {
    try {
      const enabled = await autostart.isEnabled();
      if (remembered) await autostart.enable();
      else if (enabled) await autostart.disable();
    } catch (e) {
      console.warn('autostart initial sync failed:', e);
    }
  })();
  prefsStore.subscribe((state) => {
    if (state.launchAtLogin === remembered) return;
    remembered = state.launchAtLogin;
    (remembered ? autostart.enable() : autostart.disable()).catch((e: unknown) =>
      console.warn('autostart toggle failed:', e),
    );
  });
}

/**
 * One run of the poll: drain the change rows and, when some came, reload what they touch. Until
 * the accounts store is plugged the rows stay where they are for the first run after it.
 */
export async function pollAccountChangesOnce(): Promise<void> {
  const seam = accountsSeam();
  if (!seam) return;
  const emails = await drainAccountChanges();
  if (emails.length === 0) return;
  const accounts = seam.getState();
  await accounts.reloadAddressViews();
  await accounts.refreshAccountDetails();
}

export function startAccountChangesPoll(): () => void {
  let busy = false;
  const timer = setInterval(() => {
    if (busy) return;
    busy = true;
    pollAccountChangesOnce()
      .catch(() => {})
      .finally(() => {
        busy = false;
      });
  }, ACCOUNT_CHANGES_POLL_MS);
  return () => clearInterval(timer);
}
