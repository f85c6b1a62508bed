// The choices of the Schedule send menu, in local time.

export interface SchedulePreset {
  label: string;
  at: Date;
}

function nextDayAt(now: Date, hour: number): Date {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, hour, 0, 0, 0);
}

/** The next Monday at 08:00; on a Monday, the one a week later. */
export function nextMondayMorning(now: Date): Date {
  const days = (8 - now.getDay()) % 7 || 7;
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + days, 8, 0, 0, 0);
}

export function schedulePresets(now: Date): SchedulePreset[] {
  return [
    { label: 'Tomorrow morning', at: nextDayAt(now, 8) },
    { label: 'Tomorrow afternoon', at: nextDayAt(now, 13) },
    { label: 'Monday morning', at: nextMondayMorning(now) },
  ];
}

export function presetHint(at: Date, locale?: string): string {
  return new Intl.DateTimeFormat(locale, { weekday: 'short', hour: '2-digit', minute: '2-digit' }).format(at);
}

const two = (n: number) => String(n).padStart(2, '0');

/** The custom field's first value: one hour on, on the whole hour ("2026-12-27T15:00" at 14:35). */
export function customTimeDefault(now: Date): string {
  const t = new Date(now.getTime() + 3600_000);
  return `${t.getFullYear()}-${two(t.getMonth() + 1)}-${two(t.getDate())}T${two(t.getHours())}:00`;
}

/** A local date-and-time field value as a time, or null when it is not one. */
export function parseLocalDateTime(value: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(value.trim());
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map((v) => (v === undefined ? 0 : Number(v)));
  const at = new Date(y, mo - 1, d, h, mi, s, 0);
  if (at.getFullYear() !== y || at.getMonth() !== mo - 1 || at.getDate() !== d || at.getHours() !== h) return null;
  return at;
}

export function scheduledForText(at: Date, locale?: string): string {
  return new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(at);
}
