// The first slice of the main window: open the database, show the window, draw a small shell.
import { loadDatabase } from './host/sql';
import { hide, onCloseRequested, setFocus, show } from './host/window';
import { frontendLog } from './ipc/frontendLog';
import { ipcClient } from './ipc/ipcClient';

export type DbState = 'ready' | 'failed';

export interface StartOutcome {
  dbState: DbState;
  status: string;
}

export const DB_READY_TEXT = 'Database ready';
export const DB_FAILED_PREFIX = 'Database failed: ';

// The host applies the schema migrations inside load, so a ready database is a migrated one.
async function openDatabase(): Promise<StartOutcome> {
  try {
    const url = await ipcClient.getDatabaseUrl();
    await loadDatabase(url);
    return { dbState: 'ready', status: DB_READY_TEXT };
  } catch (e) {
    frontendLog.error('database open failed:', e);
    return { dbState: 'failed', status: DB_FAILED_PREFIX + String(e) };
  }
}

// A close by the system's means hides the window; the process stays in the tray.
async function attachCloseHandling(): Promise<void> {
  try {
    await onCloseRequested(() => {
      hide().catch((e: unknown) => console.error('hide failed:', e));
    });
  } catch (e) {
    console.warn('onCloseRequested failed:', e);
  }
}

async function showMainWindow(): Promise<void> {
  try {
    await show();
  } catch (e) {
    console.warn('window.show failed', e);
  }
  try {
    await setFocus();
  } catch (e) {
    console.warn('window.setFocus failed', e);
  }
}

/** Runs the start-up; never rejects, and always ends with the window shown. */
export async function startShell(): Promise<StartOutcome> {
  await attachCloseHandling();
  const outcome = await openDatabase();
  await showMainWindow();
  return outcome;
}

const shellStyle = {
  fontFamily: 'system-ui, sans-serif',
  display: 'flex',
  flexDirection: 'column',
  gap: 8,
  padding: '18px 24px',
} as const;

export function App({ outcome }: { outcome: StartOutcome }) {
  return (
    <main style={shellStyle}>
      <h1 style={{ fontSize: 17, fontWeight: 600, margin: 0 }}>Pelory</h1>
      <p id="db-status" role="status" data-state={outcome.dbState} style={{ margin: 0, fontSize: 13 }}>
        {outcome.status}
      </p>
    </main>
  );
}
