// The selected message's body is asked for as the selection changes, before the reader draws (the reader asks
// again once drawn; the store answers both with one fetch). Only while the reader is on screen: beside the list,
// not under the settings or a docked composer.
import { accountsStore } from './accountsStore';
import { bodyStore } from './bodyStore';
import { composeStore } from './composeStore';
import { prefsStore } from './prefsStore';

function readerShown(): boolean {
  const prefs = prefsStore.getState();
  const compose = composeStore.getState();
  const docked = compose.open && !compose.minimized && !compose.poppedOut;
  return prefs.readingPane === 'right' && !prefs.settingsOpen && !docked;
}

export function fetchBodyOnSelect(): () => void {
  return prefsStore.subscribe((s, before) => {
    const uid = s.selectedThreadId;
    if (uid === null || uid === before.selectedThreadId || !readerShown()) return;
    const { activeAccountId, activeFolderId, folders } = accountsStore.getState();
    const folder = folders.find((f) => f.id === activeFolderId);
    if (activeAccountId === null || !folder) return;
    void bodyStore.getState().fetchBody(activeAccountId, folder.path, uid);
  });
}
