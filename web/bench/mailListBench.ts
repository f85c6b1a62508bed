// The conversation engine's own work, timed in the page: threading cached rows against parsing the
// same rows from JSON, and matching rules against the plainest test of the same fields.
import type { MessageRow } from '../src/db/messages';
import { compileRule, compiledRuleMatches, type Rule } from '../src/domain/rules';
import { threadsFromRows } from '../src/domain/threading';
import type { MessageSummary } from '../src/types/ipc';

const NEWEST = 1_750_000_000;
const SENDERS = ['Ada Lowe', 'Ben Ode', 'Cleo Rand', 'Dana Ray', 'Eli Stone', 'Fay Moss', 'Gus Hale'];
const TOPICS = ['Quarterly plan', 'Offsite', 'Invoice', 'Lunch?', 'Release notes', 'Weekly digest', 'Build failed'];

const idOf = (i: number) => `m${i}@example.test`;

/**
 * Rows as the cache answers them, newest first: 30% replies to an older row (one in six of those,
 * 5% of all rows, to a message the folder never had), 20% bulk.
 */
export function syntheticRows(count: number, folderId = 1): MessageRow[] {
  const rows: MessageRow[] = [];
  for (let i = 0; i < count; i++) {
    const reply = i % 10 < 3;
    const missing = i % 20 === 0;
    const parent = missing ? `gone${i}@example.test` : reply && i + 7 < count ? idOf(i + 7) : null;
    const name = SENDERS[i % SENDERS.length];
    rows.push({
      id: i + 1,
      thread_id: null,
      account_id: 1,
      folder_id: folderId,
      imap_uid: count - i,
      message_id_header: idOf(i),
      in_reply_to: parent,
      references_header: parent,
      from_address: `${name} <${name.split(' ')[0].toLowerCase()}@example.test>`,
      to_addresses: i % 4 === 0 ? 'me@example.test, team@example.test' : 'me@example.test',
      cc_addresses: null,
      bcc_addresses: null,
      subject: `${parent ? 'Re: ' : ''}${TOPICS[i % TOPICS.length]}`,
      snippet: `Message ${i} about ${TOPICS[(i + 3) % TOPICS.length].toLowerCase()}.`,
      html_body: null,
      text_body: null,
      received_at: NEWEST - i * 61,
      flags: i % 3 === 0 ? '[]' : '["Seen"]',
      is_unread: i % 3 === 0 ? 1 : 0,
      is_starred: 0,
      is_important: 0,
      has_attachments: i % 9 === 0 ? 1 : 0,
      is_bulk: i % 5 === 0 ? 1 : 0,
      is_auto: 0,
      attachments_json: null,
      body_fetched_at: null,
    });
  }
  return rows;
}

export function syntheticSummaries(count: number): MessageSummary[] {
  return syntheticRows(count).map((r) => ({
    uid: r.imap_uid,
    subject: r.subject,
    from: r.from_address ?? '',
    to: (r.to_addresses ?? '').split(', '),
    cc: [],
    date: r.received_at,
    snippet: r.snippet,
    flags: [],
    hasAttachments: r.has_attachments === 1,
    isBulk: r.is_bulk === 1,
    isAuto: false,
    messageId: r.message_id_header ?? '',
    inReplyTo: r.in_reply_to ?? '',
    references: r.references_header ? [r.references_header] : [],
  }));
}

const FIELDS = ['from', 'to', 'subject'] as const;

/** Rules that match nothing, so every message meets every rule: `regexes` of them by pattern. */
function syntheticRules(count: number, regexes: number): Rule[] {
  return Array.from({ length: count }, (_, i) => ({
    id: i + 1,
    accountId: null,
    name: `Rule ${i}`,
    enabled: true,
    sortOrder: i,
    conditions: [
      i < regexes
        ? { field: FIELDS[i % 3], op: 'regex', value: `^(?:news|alerts)-${i}[a-z]*@|invoice #\\d{5}` }
        : { field: FIELDS[i % 3], op: 'contains', value: `nothing-like-${i}` },
    ],
    actions: [{ type: 'move_to', folderPath: `Filed/${i}` }],
  }));
}

function fieldText(s: MessageSummary, field: (typeof FIELDS)[number]): string {
  return field === 'from' ? s.from : field === 'to' ? s.to.join(', ') : (s.subject ?? '');
}

let sink = 0;

/** Mean milliseconds of each task over `rounds` interleaved rounds (performance.now() is coarse). */
function timeInterleaved(rounds: number, tasks: Record<string, () => number>): Record<string, number> {
  const totals: Record<string, number> = Object.fromEntries(Object.keys(tasks).map((k) => [k, 0]));
  for (const task of Object.values(tasks)) sink += task(); // warm-up
  for (let r = 0; r < rounds; r++) {
    for (const [name, task] of Object.entries(tasks)) {
      const t = performance.now();
      sink += task();
      totals[name] += performance.now() - t;
    }
  }
  return Object.fromEntries(Object.entries(totals).map(([k, v]) => [k, v / rounds]));
}

export interface MailListBenchResult {
  threading: { rows10k: number; parse10k: number; rows50k: number; parse50k: number; threads10k: number };
  rules: { engine: number; includes: number; rules: number; messages: number; regexes: number };
  ratios: { threadingVsParse: number; threading50kVs10k: number; rulesVsIncludes: number };
}

export function runMailListBench(options: { rounds?: number } = {}): MailListBenchResult {
  const rounds = options.rounds ?? 20;
  const rows10k = syntheticRows(10_000);
  const rows50k = syntheticRows(50_000);
  const text10k = JSON.stringify(rows10k);
  const text50k = JSON.stringify(rows50k);
  const now = NEWEST * 1000;
  const small = timeInterleaved(rounds, {
    thread: () => threadsFromRows(rows10k, 1, 1, now).length,
    parse: () => (JSON.parse(text10k) as unknown[]).length,
  });
  const large = timeInterleaved(Math.max(3, Math.ceil(rounds / 4)), {
    thread: () => threadsFromRows(rows50k, 1, 1, now).length,
    parse: () => (JSON.parse(text50k) as unknown[]).length,
  });

  const rules = syntheticRules(50, 20);
  const summaries = syntheticSummaries(100);
  const matching = timeInterleaved(rounds * 10, {
    // As one run of the engine: every rule compiled once, then every message against every rule.
    engine: () => {
      const compiled = rules.map(compileRule);
      let hits = 0;
      for (const s of summaries) for (const c of compiled) if (compiledRuleMatches(c, s)) hits++;
      return hits;
    },
    includes: () => {
      let hits = 0;
      for (const s of summaries)
        for (const r of rules) {
          const c = r.conditions[0];
          if (fieldText(s, c.field as (typeof FIELDS)[number]).toLowerCase().includes(String(c.value).toLowerCase()))
            hits++;
        }
      return hits;
    },
  });

  return {
    threading: {
      rows10k: small.thread,
      parse10k: small.parse,
      rows50k: large.thread,
      parse50k: large.parse,
      threads10k: threadsFromRows(rows10k, 1, 1, now).length + (sink & 0),
    },
    rules: { engine: matching.engine, includes: matching.includes, rules: 50, messages: 100, regexes: 20 },
    ratios: {
      threadingVsParse: small.thread / small.parse,
      threading50kVs10k: large.thread / small.thread,
      rulesVsIncludes: matching.engine / matching.includes,
    },
  };
}
