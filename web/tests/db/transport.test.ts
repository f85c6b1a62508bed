import { afterEach, describe, expect, it } from 'vitest';
import { openMigratedDatabase, type MigratedDatabase } from './sqliteTransport';

describe('test transport binds like the host bridge', () => {
  let m: MigratedDatabase;
  afterEach(() => m.dispose());

  it('binds $N by name, in any order and repeated, and refuses a missing value', async () => {
    m = openMigratedDatabase();
    expect(await m.db.select('SELECT $2 AS b, $1 AS a, $2 AS b2', ['x', 'y'])).toEqual([{ b: 'y', a: 'x', b2: 'y' }]);
    await expect(m.db.select('SELECT $1 AS a, $2 AS b', ['only one'])).rejects.toThrow();
  });

  it('sends integers as INTEGER, booleans as 1/0 and lists as JSON text', async () => {
    m = openMigratedDatabase();
    const [row] = await m.db.select<Record<string, unknown>>(
      'SELECT typeof($1) AS t1, typeof($2) AS t2, $3 AS b, $4 AS j',
      [5, 5.5, true, ['Seen']],
    );
    expect(row).toEqual({ t1: 'integer', t2: 'real', b: 1, j: '["Seen"]' });
  });

  it('gives a new file the seeded settings', async () => {
    m = openMigratedDatabase();
    const rows = await m.db.select<{ key: string; value: string }>('SELECT key, value FROM settings ORDER BY key');
    expect(rows.map((r) => `${r.key}=${r.value}`)).toEqual([
      'density=comfortable',
      'reading_pane=right',
      'smart_inbox_enabled=true',
      'theme=system',
    ]);
  });
});
