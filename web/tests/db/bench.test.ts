import { describe, expect, it } from 'vitest';
import { benchRatios, buildFixtureSummaries, formatBenchReport, runDataLayerBench } from '../../bench/dataLayerBench';
import { useTestDatabase } from './harness';

const ctx = useTestDatabase();

describe('data-layer bench', () => {
  it('builds distinct newest-first summaries', () => {
    const rows = buildFixtureSummaries(30, 1, 2);
    expect(new Set(rows.map((r) => r.imapUid)).size).toBe(30);
    expect(rows.map((r) => r.receivedAt)).toEqual([...rows.map((r) => r.receivedAt)].sort((a, b) => b - a));
  });

  it('runs its phases on a throw-away account and removes it', async () => {
    const report = await runDataLayerBench({ db: ctx.m.db, transport: 'test', rows: 81, readRounds: 1 });
    expect(report.phases.map((p) => [p.phase, p.statements])).toEqual([
      ['upsertMessageSummariesBulk (insert)', 3],
      ['upsertMessageSummariesBulk (refresh)', 3],
      ['listMessages (limit 81)', 1],
      ['listMessages (limit 50)', 10],
    ]);
    expect(ctx.m.raw.prepare('SELECT COUNT(*) AS n FROM accounts').get()).toEqual({ n: 0 });
    expect(ctx.m.raw.prepare('SELECT COUNT(*) AS n FROM messages').get()).toEqual({ n: 0 });
    expect(formatBenchReport(report)).toContain('listMessages (limit 81)');
    expect(benchRatios(report, report)).toContain('1.00x');
  });
});
