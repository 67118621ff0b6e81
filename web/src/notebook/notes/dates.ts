// Day arithmetic of the lists, in the local time zone. Day boundaries are
// calendar midnights, so a day of 23 or 25 hours (a daylight-saving change)
// still starts and ends where the clock says.

export const DAY_MS = 86_400_000;

// Start of the local day `daysBack` days before the day of `now`.
export function localMidnight(now: number, daysBack = 0): number {
  const d = new Date(now);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() - daysBack).getTime();
}

// One formatter per form and locale: building a formatter costs far more
// than formatting with it, and the lists format thousands of dates.
const FORMS = {
  day: { month: "long", day: "numeric" },
  shortDay: { month: "short", day: "numeric" },
  time: { hour: "2-digit", minute: "2-digit" },
  longDate: { day: "numeric", month: "long", year: "numeric" },
} satisfies Record<string, Intl.DateTimeFormatOptions>;
const formatters = new Map<string, Intl.DateTimeFormat>();

function format(ms: number, form: keyof typeof FORMS, locale?: string): string {
  const key = `${form} ${locale ?? ""}`;
  let f = formatters.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(locale, FORMS[form]);
    formatters.set(key, f);
  }
  return f.format(ms);
}

export type DayLabel = "Today" | "Yesterday" | string;

export function dayLabel(createdAt: number, now: number, locale?: string): DayLabel {
  if (createdAt >= localMidnight(now)) return "Today";
  if (createdAt >= localMidnight(now, 1)) return "Yesterday";
  return format(createdAt, "day", locale);
}

export interface Group<T> {
  label: string;
  items: T[];
}

// Consecutive items with the same label form one group, in the given order.
export function groupConsecutive<T>(items: readonly T[], labelOf: (item: T) => string): Group<T>[] {
  const groups: Group<T>[] = [];
  let last: Group<T> | null = null;
  for (const item of items) {
    const label = labelOf(item);
    if (!last || last.label !== label) {
      last = { label, items: [] };
      groups.push(last);
    }
    last.items.push(item);
  }
  return groups;
}

export function groupNotesByDay<T extends { created_at: number }>(notes: readonly T[], now: number, locale?: string): Group<T>[] {
  const today = localMidnight(now);
  // The day of the note before: a note within it takes its label without any
  // date arithmetic (neighbours in the list are mostly of the same day).
  let dayStart = today;
  let dayEnd = Infinity;
  let label = "Today";
  return groupConsecutive(notes, (n) => {
    const t = n.created_at;
    if (t >= dayStart && t < dayEnd) return label;
    if (t >= today) {
      dayStart = today;
      dayEnd = Infinity;
      label = "Today";
    } else {
      dayStart = localMidnight(t);
      const d = new Date(dayStart);
      dayEnd = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
      label = dayLabel(t, now, locale);
    }
    return label;
  });
}

export const SESSION_AGE_LABELS = ["Today", "Yesterday", "Previous 7 Days", "Older"] as const;
export type SessionAge = (typeof SESSION_AGE_LABELS)[number];

export function sessionAge(updatedAt: number, now: number): SessionAge {
  if (updatedAt >= localMidnight(now)) return "Today";
  if (updatedAt >= localMidnight(now, 1)) return "Yesterday";
  if (updatedAt >= localMidnight(now, 7)) return "Previous 7 Days";
  return "Older";
}

// The sessions in list order under the four fixed labels; empty groups left out.
export function groupSessionsByAge<T extends { updated_at: number }>(sessions: readonly T[], now: number): Group<T>[] {
  const buckets = new Map<SessionAge, T[]>(SESSION_AGE_LABELS.map((l) => [l, []]));
  for (const s of sessions) buckets.get(sessionAge(s.updated_at, now))!.push(s);
  return SESSION_AGE_LABELS.filter((l) => buckets.get(l)!.length > 0).map((l) => ({ label: l, items: buckets.get(l)! }));
}

// Time of day for today's items, else the short month and day.
export function formatCardTime(ms: number, now: number, locale?: string): string {
  return format(ms, ms >= localMidnight(now) ? "time" : "shortDay", locale);
}

// The note detail's header: "<long date> at <hh:mm>".
export function formatNoteCreated(ms: number, locale?: string): string {
  return `${format(ms, "longDate", locale)} at ${format(ms, "time", locale)}`;
}
