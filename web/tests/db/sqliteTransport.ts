// A SqlDatabase over better-sqlite3 that binds the way the host's bridge does: every "$N" by name
// from values[N-1] (a missing value fails the statement), integers as INTEGER, other numbers as
// REAL, booleans as 1/0, lists and objects as their JSON text, BLOBs answered as byte lists.
// The values travel through JSON first, as they do on the way to the host.
import Database from 'better-sqlite3';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { SqlDatabase } from '../../src/host/sql';

// By the file's folder: under a DOM environment import.meta.url is not a file URL.
export const MIGRATIONS_DIR = join(import.meta.dirname ?? dirname(fileURLToPath(import.meta.url)), '../../../migrations/');

export interface MigratedDatabase {
  db: SqlDatabase;
  raw: Database.Database;
  dir: string;
  file: string;
  /** Closes the connection and removes the temp folder. */
  dispose(): void;
}

function bindValue(value: unknown): unknown {
  if (value === null) return null;
  if (typeof value === 'boolean') return value ? 1 : 0;
  if (typeof value === 'number') return Number.isSafeInteger(value) ? BigInt(value) : value;
  if (typeof value === 'object') return JSON.stringify(value);
  return value;
}

function namedValues(values: unknown[] | undefined): Record<string, unknown> {
  if (values !== undefined && !Array.isArray(values)) throw new Error('invalid arguments: values must be a list');
  const wire = JSON.parse(JSON.stringify(values ?? [])) as unknown[];
  const named: Record<string, unknown> = {};
  wire.forEach((v, i) => {
    named[String(i + 1)] = bindValue(v);
  });
  return named;
}

// Only columns that may hold a BLOB (declared BLOB, or an expression without a declared type)
// are looked at, so wide reads pay nothing for the conversion.
function blobColumns(stmt: Database.Statement): string[] {
  return stmt
    .columns()
    .filter((c) => c.type === null || c.type.toUpperCase().includes('BLOB'))
    .map((c) => c.name);
}

function answerRows(rows: Record<string, unknown>[], blobs: string[]): Record<string, unknown>[] {
  if (blobs.length === 0) return rows;
  for (const row of rows) {
    for (const k of blobs) {
      const v = row[k];
      if (Buffer.isBuffer(v)) row[k] = [...v];
    }
  }
  return rows;
}

export function sqliteTransport(raw: Database.Database): SqlDatabase {
  return {
    async select<T>(query: string, values?: unknown[]): Promise<T[]> {
      const stmt = raw.prepare(query);
      const params = namedValues(values);
      if (!stmt.reader) {
        stmt.run(params);
        return [];
      }
      return answerRows(stmt.all(params) as Record<string, unknown>[], blobColumns(stmt)) as T[];
    },
    async execute(query: string, values?: unknown[]) {
      const info = raw.prepare(query).run(namedValues(values));
      return { rowsAffected: info.changes, lastInsertId: Number(info.lastInsertRowid) };
    },
    async close() {
      raw.close();
    },
  };
}

/** Applies the migrations, in file-name order, to a new file in a temp folder. */
export function openMigratedDatabase(): MigratedDatabase {
  const dir = mkdtempSync(join(tmpdir(), 'pelory-db-'));
  const file = join(dir, 'pelory.db');
  const raw = new Database(file);
  raw.pragma('journal_mode = WAL');
  raw.pragma('foreign_keys = ON');
  raw.pragma('busy_timeout = 5000');
  for (const name of readdirSync(MIGRATIONS_DIR).filter((f) => f.endsWith('.sql')).sort()) {
    raw.exec(readFileSync(join(MIGRATIONS_DIR, name), 'utf8'));
  }
  return {
    db: sqliteTransport(raw),
    raw,
    dir,
    file,
    dispose() {
      if (raw.open) raw.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export interface RecordedStatement {
  kind: 'select' | 'execute';
  query: string;
  values: unknown[];
}

/** Wraps a transport and keeps every statement it was given. */
export function recording(inner: SqlDatabase): SqlDatabase & { log: RecordedStatement[] } {
  const log: RecordedStatement[] = [];
  return {
    log,
    select(query, values) {
      log.push({ kind: 'select', query, values: values ?? [] });
      return inner.select(query, values);
    },
    execute(query, values) {
      log.push({ kind: 'execute', query, values: values ?? [] });
      return inner.execute(query, values);
    },
    close: () => inner.close(),
  };
}
