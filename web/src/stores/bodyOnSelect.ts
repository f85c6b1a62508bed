// The selected message's body is asked for as the selection changes, before the reader draws (the reader asks
// again once drawn; the store answers both with one fetch), with what the list's row knows of it. Only while the reader is on screen: beside the list,
// not under the settings or a docked composer.
import { accountsStore } from './accountsStore';
import { bodyStore } from './bodyStore';
import { composeStore } from './composeStore';
import { mailListStore } from './mailListStore';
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
    // A row read without its body sends the open straight to the server.
    const thread = mailListStore.getState().threads.find((t) => t.id === uid && t.folderId === folder.id);
    void bodyStore.getState().fetchBody(activeAccountId, folder.path, uid, { stored: thread?.bodyStored });
  });
}
