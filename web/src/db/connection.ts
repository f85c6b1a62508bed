// The page's one handle on the SQL bridge, opened on first use and kept for the page's life.
import { loadDatabase, type SqlDatabase } from '../host/sql';
import { ipcClient } from '../ipc/ipcClient';

export type { SqlDatabase };

export type DatabaseLoader = () => Promise<SqlDatabase>;

async function openFromHost(): Promise<SqlDatabase> {
  const url = await ipcClient.getDatabaseUrl();
  return loadDatabase(url);
}

let loader: DatabaseLoader = openFromHost;
// Concurrent first callers share one open; a failed open is forgotten so the next call tries again.
let pending: Promise<SqlDatabase> | null = null;

export function getDatabase(): Promise<SqlDatabase> {
  if (!pending) {
    const opening = loader();
    pending = opening;
    opening.catch(() => {
      if (pending === opening) pending = null;
    });
  }
  return pending;
}

/** Replaces how the handle is opened (tests hand in their own transport); forgets any open handle. */
export function setDatabaseLoaderForTests(next: DatabaseLoader | null): void {
  loader = next ?? openFromHost;
  pending = null;
}

/** The value that a column of the bridge answers as a text, or null. */
export function columnText(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  if (typeof value === 'string') return value;
  if (value instanceof Uint8Array) return new TextDecoder().decode(value);
  if (Array.isArray(value) && value.every((b) => typeof b === 'number')) {
    return new TextDecoder().decode(Uint8Array.from(value as number[]));
  }
  return String(value);
}

/** Empty texts are stored as NULL. */
export function emptyToNull(value: string | null | undefined): string | null {
  return value === undefined || value === null || value === '' ? null : value;
}

export function bool01(value: boolean | null | undefined): number {
  return value ? 1 : 0;
}

/** "$from, $from+1, …" for `count` placeholders. */
export function placeholders(from: number, count: number): string {
  const out: string[] = [];
  for (let i = 0; i < count; i++) out.push(`$${from + i}`);
  return out.join(', ');
}
