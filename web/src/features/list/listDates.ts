// Date and sender texts of the message list (the reader uses them too): local time, the user's locale.

const DAY_MS = 86_400_000;

// A language the engine cannot take as a locale (a "C" locale, say) falls back to its default.
let checkedLanguage: string | null = null;
let checkedLocale: string | undefined;
function locale(): string | undefined {
  const language = typeof navigator !== 'undefined' && navigator.language ? navigator.language : '';
  if (language !== checkedLanguage) {
    checkedLanguage = language;
    try {
      checkedLocale = language ? Intl.getCanonicalLocales(language)[0] : undefined;
    } catch {
      checkedLocale = undefined;
    }
  }
  return checkedLocale;
}

const formats = new Map<string, Intl.DateTimeFormat>();
function format(key: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const id = `${locale() ?? ''}|${key}`;
  let f = formats.get(id);
  if (!f) formats.set(id, (f = new Intl.DateTimeFormat(locale(), options)));
  return f;
}

const timeText = (d: Date) => format('time', { hour: 'numeric', minute: '2-digit' }).format(d);

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export interface ListDateText {
  primary: string;
  secondary: string | null;
}

export function listDate(t: number, now: number): ListDateText {
  if (t === 0) return { primary: '', secondary: null };
  const d = new Date(t);
  const n = new Date(now);
  if (sameDay(d, n)) return { primary: timeText(d), secondary: null };
  return { primary: dayText(d, t, now, n), secondary: timeText(d) };
}

function dayText(d: Date, t: number, now: number, n: Date): string {
  if (Math.floor((now - t) / DAY_MS) < 7) return format('weekday', { weekday: 'short' }).format(d);
  if (d.getFullYear() === n.getFullYear()) return format('monthDay', { month: 'short', day: 'numeric' }).format(d);
  return format('monthDayYear', { month: 'short', day: 'numeric', year: 'numeric' }).format(d);
}

/** The primary text of `listDate`; a zero time is formatted like any other. */
export function shortDate(t: number, now: number): string {
  const d = new Date(t);
  const n = new Date(now);
  return sameDay(d, n) ? timeText(d) : dayText(d, t, now, n);
}

function midnight(d: Date, daysBack = 0): number {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() - daysBack).getTime();
}

function weekStart(d: Date, firstDay: number): number {
  return midnight(d, (d.getDay() - firstDay + 7) % 7);
}

export function dateGroupTitle(t: number, now: number, firstDay: number): string {
  const d = new Date(t);
  const n = new Date(now);
  const day = midnight(d);
  if (day === midnight(n)) return 'Today';
  if (day === midnight(n, 1)) return 'Yesterday';
  const start = weekStart(d, firstDay);
  if (start === weekStart(n, firstDay)) return 'This week';
  const weekAgo = new Date(n.getFullYear(), n.getMonth(), n.getDate() - 7);
  if (start === weekStart(weekAgo, firstDay)) return 'Last week';
  if (d.getFullYear() === n.getFullYear() && d.getMonth() === n.getMonth()) return 'Earlier this month';
  if (d.getFullYear() === n.getFullYear()) return format('month', { month: 'long' }).format(d);
  return format('monthYear', { month: 'long', year: 'numeric' }).format(d);
}

interface WeekInfoLocale {
  weekInfo?: { firstDay?: number };
  getWeekInfo?: () => { firstDay?: number };
}

/** 0 = Sunday … 6 = Saturday. JavaScriptCore and V8 expose the week differently; Monday when neither does. */
export function firstDayOfWeek(): number {
  try {
    const loc = new Intl.Locale(locale() ?? new Intl.DateTimeFormat().resolvedOptions().locale) as unknown as WeekInfoLocale;
    const info = typeof loc.getWeekInfo === 'function' ? loc.getWeekInfo() : loc.weekInfo;
    const first = info?.firstDay;
    if (typeof first === 'number' && Number.isFinite(first)) return first % 7;
  } catch {
    // no week information on this engine
  }
  return 1;
}

export interface DateGroup<T> {
  title: string;
  items: T[];
}

export function groupByDate<T>(items: readonly T[], dateOf: (item: T) => number, now: number): DateGroup<T>[] {
  const firstDay = firstDayOfWeek();
  const groups: DateGroup<T>[] = [];
  // A title depends only on the local day: consecutive items of one day reuse it without a Date.
  let dayFrom = 0;
  let dayTo = -1;
  let dayTitle = '';
  for (const item of items) {
    const t = dateOf(item);
    if (t < dayFrom || t >= dayTo) {
      const d = new Date(t);
      dayFrom = midnight(d);
      dayTo = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
      dayTitle = dateGroupTitle(t, now, firstDay);
    }
    const title = dayTitle;
    const last = groups[groups.length - 1];
    if (last && last.title === title) last.items.push(item);
    else groups.push({ title, items: [item] });
  }
  return groups;
}

/** The name before an address in angle brackets, without quotes; else the whole text. */
export function displayNameOf(text: string): string {
  if (text === '') return '';
  const m = /^(.*?)\s*<[^<>]*>\s*$/s.exec(text);
  if (m) {
    const name = m[1].replace(/"/g, '').trim();
    if (name !== '') return name;
  }
  return text.trim();
}
