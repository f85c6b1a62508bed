// Text rows of the `settings` table: preferences and the page's structured settings (JSON texts).
import { getDatabase, placeholders } from './connection';

export async function getSettings(keys: readonly string[]): Promise<Record<string, string | null>> {
  const out: Record<string, string | null> = {};
  if (keys.length === 0) return out;
  const db = await getDatabase();
  const rows = await db.select<{ key: string; value: string | null }>(
    `SELECT key, value FROM settings WHERE key IN (${placeholders(1, keys.length)})`,
    [...keys],
  );
  for (const key of keys) out[key] = null;
  for (const row of rows) out[row.key] = row.value ?? null;
  return out;
}

export async function getSetting(key: string): Promise<string | null> {
  const db = await getDatabase();
  const rows = await db.select<{ value: string | null }>('SELECT value FROM settings WHERE key = $1', [key]);
  return rows.length ? (rows[0].value ?? null) : null;
}

export async function setSetting(key: string, value: string): Promise<void> {
  const db = await getDatabase();
  await db.execute(
    'INSERT INTO settings (key, value, updated_at) VALUES ($1, $2, unixepoch()) ' +
      'ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = unixepoch()',
    [key, value],
  );
}

/** Fire and forget: the interface keeps the new value for this run even when the write fails. */
export function saveSetting(key: string, value: string): void {
  setSetting(key, value).catch(() => {});
}

/** Reads a JSON setting leniently: absent, empty or malformed reads as undefined. */
export function parseJsonSetting(text: string | null | undefined): unknown {
  if (!text) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return Object.prototype.toString.call(value) === '[object Object]';
}
