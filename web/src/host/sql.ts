// The host's SQL bridge. Placeholders are numbered ($1, $2 …) and bound from `values`.
import { invoke } from './bridge';

export interface SqlDatabase {
  select<T = Record<string, unknown>>(query: string, values?: unknown[]): Promise<T[]>;
  execute(query: string, values?: unknown[]): Promise<{ rowsAffected: number; lastInsertId: number }>;
  close(): Promise<void>;
}

class BridgeDatabase implements SqlDatabase {
  // The text the host answered to load; it names the database in every later call.
  constructor(private readonly db: string) {}

  select<T = Record<string, unknown>>(query: string, values: unknown[] = []): Promise<T[]> {
    return invoke<T[]>('host:sql|select', { db: this.db, query, values });
  }

  async execute(query: string, values: unknown[] = []): Promise<{ rowsAffected: number; lastInsertId: number }> {
    const [rowsAffected, lastInsertId] = await invoke<[number, number]>('host:sql|execute', {
      db: this.db,
      query,
      values,
    });
    return { rowsAffected, lastInsertId };
  }

  async close(): Promise<void> {
    await invoke<null>('host:sql|close', { db: this.db });
  }
}

/**
 * Opens the database at the URL that `get_database_url` answers. The host creates it when
 * missing and applies the schema migrations before it answers.
 */
export async function loadDatabase(url: string): Promise<SqlDatabase> {
  const db = await invoke<string>('host:sql|load', { db: url });
  return new BridgeDatabase(db);
}
