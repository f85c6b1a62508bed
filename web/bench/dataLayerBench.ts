// Times the data layer's own statements on a folder of 10,000 summaries: the batched upsert
// (first insert and a refresh of the same rows) and the folder reads. The same functions run in
// Node over better-sqlite3 (run-data-layer-bench.mjs) and in the page over the host's bridge, so
// the two reports compare statement for statement.
import { getDatabase, setDatabaseLoaderForTests, type SqlDatabase } from '../src/db/connection';
import { upsertFolder } from '../src/db/folderRows';
import { listMessages, upsertMessageSummariesBulk, type MessageRowInput } from '../src/db/messages';

export const BENCH_ROWS = 10_000;

const FIRST = ['Ann', 'Bob', 'Chen', 'Dana', 'Eli', 'Fatima', 'Goran', 'Hiro', 'Ines', 'Jonas'];
const LAST = ['Smith', 'Okafor', 'Li', 'Novak', 'Garcia', 'Haddad', 'Ivanov', 'Sato', 'Silva', 'Berg'];
const TOPICS = ['Quarterly report', 'Lunch on Friday?', 'Invoice 2024-', 'Re: build failure', 'Your order has shipped', 'Meeting notes', 'Weekly digest'];

/** Deterministic summaries of one folder, newest first, shaped like what a fetch writes. */
export function buildFixtureSummaries(count: number, accountId: number, folderId: number): MessageRowInput[] {
  const rows: MessageRowInput[] = [];
  const newest = 1_750_000_000;
  for (let i = 0; i < count; i++) {
    const uid = count - i;
    const first = FIRST[i % FIRST.length];
    const last = LAST[(i * 7) % LAST.length];
    const sender = `${first.toLowerCase()}.${last.toLowerCase()}@example.com`;
    const thread = Math.floor(i / 3);
    const isReply = i % 3 !== 0;
    rows.push({
      accountId,
      folderId,
      imapUid: uid,
      messageIdHeader: `msg-${uid}.${thread}@mail.example.com`,
      inReplyTo: isReply ? `msg-${uid + 1}.${thread}@mail.example.com` : null,
      referencesHeader: isReply ? `msg-${uid + 2}.${thread}@mail.example.com msg-${uid + 1}.${thread}@mail.example.com` : null,
      fromAddress: `${first} ${last} <${sender}>`,
      toAddresses: i % 5 === 0 ? 'me@example.com, team@example.com' : 'me@example.com',
      ccAddresses: i % 4 === 0 ? `${FIRST[(i + 3) % 10]} <cc${i % 13}@example.com>` : null,
      bccAddresses: null,
      subject: `${TOPICS[i % TOPICS.length]}${i % TOPICS.length === 2 ? uid : ''}`,
      snippet: `Hello, this is message ${uid} about ${TOPICS[(i + 1) % TOPICS.length].toLowerCase()}; see below for details.`,
      receivedAt: newest - i * 97,
      flags: i % 2 === 0 ? ['Seen'] : i % 11 === 0 ? ['Seen', 'Flagged', 'Pelory-Important'] : [],
      isUnread: i % 2 !== 0 && i % 11 !== 0,
      isStarred: i % 11 === 0,
      isImportant: i % 11 === 0,
      hasAttachments: i % 9 === 0,
      isBulk: i % 6 === 0,
      isAuto: i % 17 === 0,
    });
  }
  return rows;
}

export interface StatementFigures {
  phase: string;
  statements: number;
  rows: number;
  totalMs: number;
  meanMs: number;
  p50Ms: number;
  p95Ms: number;
  maxMs: number;
}

export interface BenchReport {
  transport: string;
  rows: number;
  phases: StatementFigures[];
}

function figures(phase: string, rows: number, times: number[]): StatementFigures {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? 0;
  const total = times.reduce((a, b) => a + b, 0);
  return {
    phase,
    statements: times.length,
    rows,
    totalMs: total,
    meanMs: times.length ? total / times.length : 0,
    p50Ms: at(0.5),
    p95Ms: at(0.95),
    maxMs: sorted.at(-1) ?? 0,
  };
}

/** Wraps a handle and times every statement that goes through it. */
function timed(inner: SqlDatabase, sink: { times: number[] }): SqlDatabase {
  return {
    async select(query, values) {
      const t0 = performance.now();
      try {
        return await inner.select(query, values);
      } finally {
        sink.times.push(performance.now() - t0);
      }
    },
    async execute(query, values) {
      const t0 = performance.now();
      try {
        return await inner.execute(query, values);
      } finally {
        sink.times.push(performance.now() - t0);
      }
    },
    close: () => inner.close(),
  };
}

export interface BenchOptions {
  /** The handle to run on; the page passes none and runs over its own bridge handle. */
  db?: SqlDatabase;
  transport?: string;
  rows?: number;
  /** Repetitions of each folder read. */
  readRounds?: number;
}

/**
 * Runs the phases on a throw-away account (its row and folder are removed at the end; the
 * cascade takes the messages). Leaves the layer's handle as it found it.
 */
export async function runDataLayerBench(options: BenchOptions = {}): Promise<BenchReport> {
  const rows = options.rows ?? BENCH_ROWS;
  const rounds = options.readRounds ?? 20;
  const base = options.db ?? (await getDatabase());
  const sink = { times: [] as number[] };
  setDatabaseLoaderForTests(async () => timed(base, sink));
  const take = () => sink.times.splice(0, sink.times.length);
  const email = `bench-${Date.now()}-${Math.floor(Math.random() * 1e6)}@bench.invalid`;
  let accountId = 0;
  try {
    const created = await base.execute(
      'INSERT INTO accounts (email, imap_host, imap_port, imap_security, imap_password_enc) ' +
        "VALUES ($1, 'imap.bench.invalid', 993, 'ssl', '__keychain__')",
      [email],
    );
    accountId = Number(created.lastInsertId);
    const folderId = await upsertFolder({ accountId, path: 'INBOX', name: 'Inbox', delimiter: '/', specialUse: 'inbox' });
    const summaries = buildFixtureSummaries(rows, accountId, folderId);
    const phases: StatementFigures[] = [];
    take();

    await upsertMessageSummariesBulk(summaries);
    phases.push(figures('upsertMessageSummariesBulk (insert)', rows, take()));
    await upsertMessageSummariesBulk(summaries);
    phases.push(figures('upsertMessageSummariesBulk (refresh)', rows, take()));

    for (let i = 0; i < rounds; i++) {
      const got = await listMessages(folderId, rows);
      if (got.length !== rows) throw new Error(`listMessages answered ${got.length} rows, not ${rows}`);
    }
    phases.push(figures(`listMessages (limit ${rows})`, rows, take()));
    for (let i = 0; i < rounds * 10; i++) await listMessages(folderId, 50);
    phases.push(figures('listMessages (limit 50)', 50, take()));

    return { transport: options.transport ?? 'page bridge', rows, phases };
  } finally {
    if (accountId) await base.execute('DELETE FROM accounts WHERE id = $1', [accountId]).catch(() => {});
    // Back to the untimed handle: the page keeps the one it had opened, no second open.
    setDatabaseLoaderForTests(async () => base);
  }
}

const ms = (n: number) => n.toFixed(3).padStart(10);

export function formatBenchReport(report: BenchReport): string {
  const lines = [
    `data layer on ${report.transport}, ${report.rows} summaries`,
    `${'phase'.padEnd(40)} ${'stmts'.padStart(6)} ${'total ms'.padStart(10)} ${'mean ms'.padStart(10)} ${'p50 ms'.padStart(10)} ${'p95 ms'.padStart(10)} ${'max ms'.padStart(10)}`,
  ];
  for (const p of report.phases) {
    lines.push(
      `${p.phase.padEnd(40)} ${String(p.statements).padStart(6)} ${ms(p.totalMs)} ${ms(p.meanMs)} ${ms(p.p50Ms)} ${ms(p.p95Ms)} ${ms(p.maxMs)}`,
    );
  }
  return lines.join('\n');
}

/** Per phase, how many times slower `other` is than `base` (mean time per statement). */
export function benchRatios(base: BenchReport, other: BenchReport): string {
  const lines = [`${other.transport} / ${base.transport} (mean per statement)`];
  for (const p of other.phases) {
    const b = base.phases.find((x) => x.phase === p.phase);
    if (!b || b.meanMs === 0) continue;
    lines.push(`${p.phase.padEnd(40)} ${(p.meanMs / b.meanMs).toFixed(2).padStart(8)}x`);
  }
  return lines.join('\n');
}
