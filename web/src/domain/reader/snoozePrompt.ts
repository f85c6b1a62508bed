// The custom snooze time: a prompt answered as "YYYY-MM-DD HH:MM" in local time.

export const SNOOZE_PROMPT_TEXT = 'Snooze until (YYYY-MM-DD HH:MM, local time):';
export const SNOOZE_INVALID_TEXT = 'Invalid date — expected YYYY-MM-DD HH:MM';
export const SNOOZE_PAST_TEXT = 'Snooze time must be in the future';

const pad = (n: number) => String(n).padStart(2, '0');

/** One hour from now, as the prompt's default answer. */
export function snoozeDefaultAnswer(now: Date): string {
  const t = new Date(now.getTime() + 3600_000);
  return `${t.getFullYear()}-${pad(t.getMonth() + 1)}-${pad(t.getDate())} ${pad(t.getHours())}:${pad(t.getMinutes())}`;
}

export type SnoozeAnswer = { kind: 'none' } | { kind: 'error'; text: string } | { kind: 'ok'; seconds: number };

export function readSnoozeAnswer(answer: string | null, now: Date): SnoozeAnswer {
  if (answer === null || answer === '') return { kind: 'none' };
  const text = answer.trim().replace(' ', 'T');
  // A date-time form without an offset reads as local time.
  const ms = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2})?$/.test(text) ? new Date(text).getTime() : NaN;
  if (Number.isNaN(ms)) return { kind: 'error', text: SNOOZE_INVALID_TEXT };
  if (ms <= now.getTime()) return { kind: 'error', text: SNOOZE_PAST_TEXT };
  return { kind: 'ok', seconds: Math.floor(ms / 1000) };
}
