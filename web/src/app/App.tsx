// The whole interface as start-up draws it.
import { useEffect, useState } from 'react';
import { getDatabase } from '../db/connection';
import { CrashBoundary } from './CrashBoundary';
import { MainWindow } from './MainWindow';

export const DB_READY_TEXT = 'Database ready';
export const DB_FAILED_PREFIX = 'Database failed: ';

/** For assistive technology (and the tests): whether the local database opened. */
function DatabaseStatus() {
  const [status, setStatus] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    getDatabase().then(
      () => live && setStatus(DB_READY_TEXT),
      (e: unknown) => live && setStatus(DB_FAILED_PREFIX + String(e)),
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <p id="db-status" role="status" className="visually-hidden">
      {status}
    </p>
  );
}

export function App() {
  return (
    <>
      <CrashBoundary>
        <MainWindow />
      </CrashBoundary>
      <DatabaseStatus />
    </>
  );
}
