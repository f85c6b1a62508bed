#!/usr/bin/env node
// Runs the data-layer bench in Node over better-sqlite3, by default on a migrated temp file.
//   node bench/run-data-layer-bench.mjs [--db FILE] [--rows N] [--rounds N] [--json out.json]
// (from web/). --db runs on an existing database the app has already created and migrated (for
// example a copy of its pelory.db), opened with the app's connection settings; the bench's
// account is removed again at the end. The TypeScript sources are loaded through Vite's module
// runner.
import { existsSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import Database from 'better-sqlite3';
import { runnerImport } from 'vite';

const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  if (i < 0) return undefined;
  if (i + 1 >= args.length) throw new Error(`${name} needs a value`);
  return args[i + 1];
};
const here = (p) => fileURLToPath(new URL(p, import.meta.url));

const { module: bench } = await runnerImport(here('./dataLayerBench.ts'));
const { module: transport } = await runnerImport(here('../tests/db/sqliteTransport.ts'));

/** The app's file, as the host opens it: WAL, foreign keys, a busy timeout. Never creates one. */
function openExisting(file) {
  if (!existsSync(file)) throw new Error(`no database file at ${file}`);
  const raw = new Database(file, { fileMustExist: true });
  raw.pragma('journal_mode = WAL');
  raw.pragma('foreign_keys = ON');
  raw.pragma('busy_timeout = 5000');
  const migrated = raw.prepare("SELECT count(*) AS n FROM sqlite_master WHERE name = 'messages'").get();
  if (migrated.n !== 1) {
    raw.close();
    throw new Error(`${file} has no messages table: not a migrated database`);
  }
  return { db: transport.sqliteTransport(raw), file, dispose: () => raw.open && raw.close() };
}

const dbFile = opt('--db');
const m = dbFile ? openExisting(dbFile) : transport.openMigratedDatabase();
try {
  const report = await bench.runDataLayerBench({
    db: m.db,
    transport: 'node better-sqlite3',
    rows: opt('--rows') ? Number(opt('--rows')) : undefined,
    readRounds: opt('--rounds') ? Number(opt('--rounds')) : undefined,
  });
  report.file = m.file;
  report.sqliteVersion = new Database(':memory:').prepare('SELECT sqlite_version() AS v').get().v;
  console.log(bench.formatBenchReport(report));
  const out = opt('--json');
  if (out) writeFileSync(out, JSON.stringify(report, null, 2));
} finally {
  m.dispose();
}
