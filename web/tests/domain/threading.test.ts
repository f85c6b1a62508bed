import { describe, expect, it } from 'vitest';
import { summaryFixture } from '../summaryFixture';
import type { MessageRow } from '../../src/db/messages';
import {
  hasImportanceKeyword,
  isSnoozed,
  keepUnchanged,
  snoozeKeyword,
  snoozePresets,
  snoozedUntil,
  threadCategory,
  threadsFromRows,
  threadsFromSummaries,
} from '../../src/domain/threading';
import type { MessageSummary } from '../../src/types/ipc';

// Local times below are Berlin's, so the presets meet both DST changes.
process.env.TZ = 'Europe/Berlin';

const NOW = Date.UTC(2026, 5, 10, 12, 0, 0);

function summary(uid: number, over: Partial<MessageSummary> = {}): MessageSummary {
  return summaryFixture(uid, {
    subject: `s${uid}`,
    from: `u${uid}@example.com`,
    to: ['me@example.com'],
    date: 1_000 + uid,
    snippet: `snip ${uid}`,
    flags: ['Seen'],
    ...over,
  });
}

const groupsOf = (summaries: MessageSummary[]) =>
  threadsFromSummaries(summaries, 1, 7, NOW).map((t) => t.memberUids);

describe('grouping', () => {
  it.each<[string, MessageSummary[], number[][]]>([
    [
      'two replies to an absent parent share one conversation',
      [
        summary(3, { messageId: 'c@x', inReplyTo: 'a@x', date: 30 }),
        summary(2, { messageId: 'b@x', inReplyTo: 'a@x', date: 20 }),
      ],
      [[3, 2]],
    ],
    [
      'the same Message-ID joins',
      [summary(5, { messageId: 'dup@x', date: 50 }), summary(4, { messageId: 'dup@x', date: 40 })],
      [[5, 4]],
    ],
    [
      'the same subject without headers stays apart',
      [summary(2, { subject: 'Hi', date: 20 }), summary(1, { subject: 'Hi', date: 10 })],
      [[2], [1]],
    ],
    [
      'a missing middle is bridged by References',
      [
        summary(3, { messageId: 'c@x', inReplyTo: 'b@x', references: ['a@x', 'b@x'], date: 30 }),
        summary(1, { messageId: 'a@x', date: 10 }),
      ],
      [[3, 1]],
    ],
    [
      '"__proto__" and "constructor" are ordinary ids',
      [
        summary(3, { messageId: 'x@y', inReplyTo: '__proto__', date: 30 }),
        summary(2, { messageId: '__proto__', date: 20 }),
        summary(1, { messageId: 'constructor', date: 10 }),
      ],
      [[3, 2], [1]],
    ],
    [
      'a header naming "uid:5" does not join UID 5, which has no Message-ID',
      [summary(9, { messageId: 'z@x', inReplyTo: 'uid:5', references: ['uid:5'], date: 90 }), summary(5, { date: 50 })],
      [[9], [5]],
    ],
    [
      'a late reply joins two groups that started apart',
      [
        summary(1, { messageId: 'a@x', date: 10 }),
        summary(2, { messageId: 'b@x', date: 20 }),
        summary(3, { messageId: 'c@x', references: ['a@x', 'b@x'], date: 30 }),
      ],
      [[3, 2, 1]],
    ],
  ])('%s', (_name, input, expected) => {
    expect(groupsOf(input)).toEqual(expected);
  });

  it('takes the latest date as head, the first in input on a tie, and sorts conversations by it', () => {
    const threads = threadsFromSummaries(
      [
        summary(10, { messageId: 'a@x', date: 100 }),
        summary(20, { messageId: 'b@x', inReplyTo: 'a@x', date: 50 }),
        summary(30, { messageId: 'c@x', date: 200 }),
        summary(31, { messageId: 'd@x', inReplyTo: 'c@x', date: 200 }),
      ],
      1,
      7,
      NOW,
    );
    expect(threads.map((t) => [t.id, t.memberUids])).toEqual([
      [30, [30, 31]],
      [10, [10, 20]],
    ]);
    expect(threads[0].lastMessageAt).toBe(200_000);
  });

  it('fills the record: unread members, marks, snippet of the head, participants capped at 10', () => {
    const many = Array.from({ length: 15 }, (_, i) => `r${i}@example.com`);
    const [t] = threadsFromSummaries(
      [
        summary(8, { messageId: 'b@x', inReplyTo: 'a@x', flags: [], to: many.slice(0, 5), snippet: null, date: 80 }),
        summary(7, { messageId: 'a@x', flags: ['Seen', 'Flagged', 'Dwen-Important'], from: 'U8@EXAMPLE.com', to: many, date: 70 }),
        summary(6, { messageId: 'c@x', inReplyTo: 'a@x', flags: [], hasAttachments: true, date: 60 }),
      ],
      1,
      7,
      NOW,
    );
    expect(t).toMatchObject({
      id: 8,
      unreadUids: [8, 6],
      hasUnread: true,
      isPinned: true,
      isImportant: true,
      hasAttachments: true,
      messageCount: 3,
      snippet: '',
      subject: 's8',
    });
    expect(t.participants).toEqual(['u8@example.com', ...many.slice(0, 9)]);
  });

  it('drops snoozed messages before grouping, so the next message heads', () => {
    const future = snoozeKeyword(NOW / 1000 + 3600);
    const threads = threadsFromSummaries(
      [
        summary(3, { messageId: 'c@x', inReplyTo: 'a@x', flags: [future], date: 30 }),
        summary(2, { messageId: 'b@x', inReplyTo: 'a@x', date: 20 }),
        summary(1, { messageId: 'a@x', date: 10 }),
      ],
      1,
      7,
      NOW,
    );
    expect(threads.map((t) => t.memberUids)).toEqual([[2, 1]]);
  });

  it('reads cached rows: lists split, bad flags as none, a row without flags never hidden', () => {
    const row = (uid: number, over: Partial<MessageRow>): MessageRow =>
      ({
        id: uid,
        imap_uid: uid,
        account_id: 1,
        folder_id: 7,
        message_id_header: null,
        in_reply_to: null,
        references_header: null,
        from_address: null,
        to_addresses: 'a@x, b@x',
        subject: null,
        snippet: null,
        received_at: null,
        flags: '["Seen"]',
        has_attachments: 0,
        is_bulk: 0,
        is_auto: 0,
        ...over,
      }) as MessageRow;
    const threads = threadsFromRows(
      [
        row(4, { message_id_header: 'd@x', references_header: '  a@x\tb@x  ', received_at: 40, flags: 'not json' }),
        row(1, { message_id_header: 'a@x', received_at: 10, flags: '{"Seen":1}' }),
        row(2, { flags: null, received_at: 5 }),
        row(3, { flags: JSON.stringify(['Seen', snoozeKeyword(NOW / 1000 + 60)]) }),
      ],
      1,
      7,
      NOW,
    );
    expect(threads.map((t) => [t.id, t.memberUids, t.hasUnread])).toEqual([
      [4, [4, 1], true],
      [2, [2], true],
    ]);
    expect(threads[0]).toMatchObject({ subject: '(no subject)', participants: ['Unknown', 'a@x', 'b@x'] });
  });
});

describe('categories', () => {
  it.each<[boolean, boolean, string, string]>([
    [false, false, 'Jane Friendly <No-Reply@shop.example>', 'notifications'],
    [false, false, 'Jane <jane@example.com>', 'people'],
    [true, false, 'noreply@list.example', 'newsletters'],
    [false, true, 'jane@example.com', 'notifications'],
    [false, false, 'noreplyx@x.example', 'people'],
    [false, false, 'do_not_reply@x.example', 'notifications'],
    [false, false, 'alerts', 'notifications'],
    [false, false, 'support-team@x.example', 'people'],
    [false, false, '@x.example', 'people'],
  ])('bulk %s auto %s from %s → %s', (bulk, auto, from, expected) => {
    expect(threadCategory(bulk, auto, from)).toBe(expected);
  });
});

describe('snooze and importance', () => {
  const past = Math.floor(NOW / 1000) - 60;
  const future = Math.floor(NOW / 1000) + 60;
  it.each<[string, string[], number | null, boolean]>([
    ['past then future', [`Pelory-SnoozedUntil:${past}`, `Pelory-SnoozedUntil:${future}`], future, true],
    ['future then past', [`Pelory-SnoozedUntil:${future}`, `Pelory-SnoozedUntil:${past}`], future, true],
    ['legacy prefix', [`Dwen-SnoozedUntil:${future}`], future, true],
    ['empty rest reads 0', ['Pelory-SnoozedUntil:'], 0, false],
    ['no number is ignored', ['Pelory-SnoozedUntil:soon', 'Seen'], null, false],
    ['fractional rest', [`Pelory-SnoozedUntil:${future}.5`], future + 0.5, true],
  ])('%s', (_name, flags, until, hidden) => {
    expect(snoozedUntil(flags)).toBe(until);
    expect(isSnoozed(flags, NOW)).toBe(hidden);
  });

  it('writes whole seconds and knows both importance keywords', () => {
    expect(snoozeKeyword(1_700_000_000.9)).toBe('Pelory-SnoozedUntil:1700000000');
    expect(hasImportanceKeyword(['Dwen-Important'])).toBe(true);
    expect(hasImportanceKeyword(['pelory-important'])).toBe(false);
  });
});

describe('snooze presets', () => {
  const at = (iso: string) => new Date(iso);
  const local = (d: Date) =>
    `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')} ` +
    `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
  const run = (label: string, now: Date) =>
    local(new Date(snoozePresets.find((p) => p.label === label)!.computeUnix(now) * 1000));

  it('keeps its order', () => {
    expect(snoozePresets.map((p) => p.label)).toEqual(['Later today', 'Tomorrow morning', 'This weekend', 'Next week']);
  });

  // 2026-06-07 is a Sunday.
  it.each<[string, string, string]>([
    ['2026-06-07T10:15:42', '2026-06-13 08:00', '2026-06-08 08:00'],
    ['2026-06-08T10:15:42', '2026-06-13 08:00', '2026-06-15 08:00'],
    ['2026-06-10T23:59:00', '2026-06-13 08:00', '2026-06-15 08:00'],
    ['2026-06-12T07:00:00', '2026-06-13 08:00', '2026-06-15 08:00'],
    ['2026-06-13T09:00:00', '2026-06-20 08:00', '2026-06-15 08:00'],
  ])('on %s: weekend %s, next week %s', (now, weekend, nextWeek) => {
    expect(run('This weekend', at(now))).toBe(weekend);
    expect(run('Next week', at(now))).toBe(nextWeek);
  });

  it('later today floors to the minute and may cross midnight; tomorrow is 08:00 across a DST change', () => {
    expect(run('Later today', at('2026-06-10T22:30:59'))).toBe('2026-06-11 01:30');
    // Europe/Berlin leaves summer time in the night to 2026-10-25.
    expect(run('Tomorrow morning', at('2026-10-24T21:00:00'))).toBe('2026-10-25 08:00');
    expect(run('Tomorrow morning', at('2026-03-28T21:00:00'))).toBe('2026-03-29 08:00');
    const later = snoozePresets[0].computeUnix(at('2026-10-25T01:30:20'));
    expect(later - Math.floor(at('2026-10-25T01:30:00').getTime() / 1000)).toBe(10_800);
  });
});

describe('keeping unchanged conversations', () => {
  // A first page: 3 alone, 1 and 2 one conversation (2 answers 1).
  const page = [summary(3), summary(2, { inReplyTo: '<m1@x>' }), summary(1, { messageId: '<m1@x>' })];
  const before = threadsFromSummaries(page, 1, 7, NOW);

  it.each([
    ['nothing changed', page, [true, true]],
    ['a member turns unread', [summary(3), summary(2, { inReplyTo: '<m1@x>', flags: [] }), summary(1, { messageId: '<m1@x>' })], [true, false]],
    ['an older page adds a member', [...page, summary(0, { inReplyTo: '<m1@x>' })], [true, false]],
    ['the head is starred', [summary(3, { flags: ['Seen', 'Flagged'] }), ...page.slice(1)], [false, true]],
  ])('%s', (_name, after, kept) => {
    const next = keepUnchanged(before, threadsFromSummaries(after, 1, 7, NOW));
    expect(next.map((t) => t.id)).toEqual([3, 2]);
    expect(next.map((t, i) => t === before[i])).toEqual(kept);
  });

  it('never takes a conversation of another folder for one of this', () => {
    const other = threadsFromSummaries(page, 1, 8, NOW);
    expect(keepUnchanged(before, other).some((t, i) => t === before[i])).toBe(false);
  });
});
