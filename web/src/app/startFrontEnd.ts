// The page's start-up, once per load: preferences, the window where it was left, the interface,
// then the work that needs no waiting.
import { createElement, StrictMode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { getDatabase } from '../db/connection';
import { backfillContacts } from '../db/contacts';
import { frontendLog } from '../ipc/frontendLog';
import { loadPreferences } from '../stores/prefsStore';
import { App } from './App';
import { accountsSeam, unpluggedSeams } from './seams';
import { markStart } from './startMarks';
import { attachWindowPersistence, restoreWindowState, startGeometryReads } from './windowState';
import { attachCloseHandling, startAccountChangesPoll, syncLaunchAtLogin } from './windowLife';

export type DbState = 'ready' | 'failed';

/** The root element's mark that the interface is drawn and how the database opened. */
export async function markReadiness(): Promise<DbState> {
  const state: DbState = await getDatabase().then(
    () => 'ready',
    (e: unknown) => {
      frontendLog.error('database open failed:', e);
      return 'failed';
    },
  );
  document.documentElement.dataset.dbState = state;
  return state;
}

export async function startFrontEnd(container: HTMLElement): Promise<void> {
  markStart('pelory:start-up');
  // The window's rows and the monitors are read while the preferences load; nothing acts on them before.
  const geometry = startGeometryReads();
  await loadPreferences();
  markStart('pelory:preferences-loaded');
  await restoreWindowState(undefined, geometry);
  markStart('pelory:window-shown');

  const root = createRoot(container);
  flushSync(() => root.render(createElement(StrictMode, null, createElement(App))));
  markStart('pelory:drawn');
  // The second callback runs once the frame holding the first drawing has been produced.
  requestAnimationFrame(() => requestAnimationFrame(() => markStart('pelory:first-frame')));
  void markReadiness();

  // The stores are plugged as the interface's modules load; one still unplugged is a line lost, and what
  // depends on it would do nothing at all.
  const unplugged = unpluggedSeams();
  if (unplugged.length > 0) frontendLog.error(`seams not plugged: ${unplugged.join(', ')}`);
  void accountsSeam()?.getState().loadAccounts().catch(() => {});
  startAccountChangesPoll();
  void attachWindowPersistence();
  syncLaunchAtLogin();
  void attachCloseHandling();
  backfillContacts().catch((e: unknown) => console.warn('contacts backfill failed:', e));
}
