import { describe, expect, it } from 'vitest';
import { readSnoozeAnswer, snoozeDefaultAnswer } from '../../../src/domain/reader/snoozePrompt';
import { unsubscribeFrom, unsubscribeLabel, unsubscribeRoute } from '../../../src/domain/reader/unsubscribe';

describe('the custom snooze prompt', () => {
  const now = new Date(2026, 11, 27, 9, 30, 15);

  it('offers one hour from now, and that answer snoozes for about an hour', () => {
    const answer = snoozeDefaultAnswer(now);
    expect(answer).toBe('2026-12-27 10:30');
    const read = readSnoozeAnswer(answer, now);
    expect(read).toEqual({ kind: 'ok', seconds: new Date(2026, 11, 27, 10, 30).getTime() / 1000 });
  });

  it.each([
    [null, { kind: 'none' }],
    ['', { kind: 'none' }],
    ['tomorrow', { kind: 'error', text: 'Invalid date — expected YYYY-MM-DD HH:MM' }],
    ['2026-13-01 10:00', { kind: 'error', text: 'Invalid date — expected YYYY-MM-DD HH:MM' }],
    ['2026-12-27 09:30', { kind: 'error', text: 'Snooze time must be in the future' }],
    ['2025-01-01 00:00', { kind: 'error', text: 'Snooze time must be in the future' }],
    ['  2026-12-28 07:05 ', { kind: 'ok', seconds: new Date(2026, 11, 28, 7, 5).getTime() / 1000 }],
  ])('%j', (answer, out) => expect(readSnoozeAnswer(answer, now)).toEqual(out));
});

describe('the unsubscribe bar', () => {
  it.each([
    [{ mailto: 'mailto:l@x.test', http: 'https://x.test/u', oneClick: true }, { kind: 'oneClick', url: 'https://x.test/u' }, 'Unsubscribe'],
    [{ mailto: 'mailto:l@x.test', http: null, oneClick: true }, { kind: 'mailto', target: 'mailto:l@x.test' }, 'Unsubscribe'],
    [{ mailto: null, http: 'https://x.test/u', oneClick: false }, { kind: 'browser', url: 'https://x.test/u' }, 'Unsubscribe in browser'],
    [{ mailto: 'mailto:l@x.test', http: 'http://x.test/u', oneClick: true }, { kind: 'mailto', target: 'mailto:l@x.test' }, 'Unsubscribe by email'],
    [{ mailto: null, http: 'http://x.test/u', oneClick: true }, { kind: 'browser', url: 'http://x.test/u' }, 'Unsubscribe in browser'],
    [{ mailto: 'mailto:l@x.test', http: 'https://x.test/u', oneClick: false }, { kind: 'mailto', target: 'mailto:l@x.test' }, 'Unsubscribe by email'],
  ])('%j', (info, route, label) => {
    expect(unsubscribeRoute(info)).toEqual(route);
    expect(unsubscribeLabel(info, false)).toBe(label);
    expect(unsubscribeLabel(info, true)).toBe('Unsubscribing…');
  });

  it.each([
    ['the own address received it', 'Me <me@x.test>, alias@x.test', 'alias@x.test', null],
    ['an identity received it', '"Team" <TEAM@x.test>; other@y.test', null, 'team@x.test'],
    ['the preferred identity comes first', 'team@x.test, alias@x.test', 'alias@x.test', 'alias@x.test'],
    ['none received it: the preferred one', 'list@z.test', 'alias@x.test', 'alias@x.test'],
    ['none received it and none preferred', 'list@z.test', null, null],
  ])('From when %s', (_name, text, preferred, from) => {
    expect(unsubscribeFrom('me@x.test', ['team@x.test', 'alias@x.test'], preferred, text)).toBe(from);
  });
});
