#!/usr/bin/env node
// Runs the data-layer bench in Node over better-sqlite3 on a migrated temp file.
//   node bench/run-data-layer-bench.mjs [--rows N] [--rounds N] [--json out.json]
// (from web/). The TypeScript sources are loaded through Vite's module runner.
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { runnerImport } from 'vite';

const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const here = (p) => fileURLToPath(new URL(p, import.meta.url));

const { module: bench } = await runnerImport(here('./dataLayerBench.ts'));
const { module: transport } = await runnerImport(here('../tests/db/sqliteTransport.ts'));

const m = transport.openMigratedDatabase();
try {
  const report = await bench.runDataLayerBench({
    db: m.db,
    transport: 'node better-sqlite3',
    rows: opt('--rows') ? Number(opt('--rows')) : undefined,
    readRounds: opt('--rounds') ? Number(opt('--rounds')) : undefined,
  });
  console.log(bench.formatBenchReport(report));
  const out = opt('--json');
  if (out) writeFileSync(out, JSON.stringify(report, null, 2));
} finally {
  m.dispose();
}
