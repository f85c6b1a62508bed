// Imported first by the main script: marks its start on the page's timeline (for the start-up
// bench) and starts opening the database, which the host does while the rest of the script loads.
import { getDatabase } from '../db/connection';

export const START_MARKS = {
  scriptStart: 'pelory:script-start',
  /** The main script's modules have run; start-up begins. */
  startUp: 'pelory:start-up',
  preferencesLoaded: 'pelory:preferences-loaded',
  windowShown: 'pelory:window-shown',
  /** The interface is committed to the document. */
  drawn: 'pelory:drawn',
  firstFrame: 'pelory:first-frame',
} as const;

performance.mark(START_MARKS.scriptStart);
// The first query awaits this same open; a failure is reported there.
getDatabase().catch(() => {});

export function markStart(name: (typeof START_MARKS)[keyof typeof START_MARKS]): void {
  performance.mark(name);
}
