// Day arithmetic of the lists, in the local time zone. Day boundaries are
// calendar midnights, so a day of 23 or 25 hours (a daylight-saving change)
// still starts and ends where the clock says.

export const DAY_MS = 86_400_000;

// Start of the local day `daysBack` days before the day of `now`.
export function localMidnight(now: number, daysBack = 0): number {
  const d = new Date(now);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() - daysBack).getTime();
}

export type DayLabel = "Today" | "Yesterday" | string;

export function dayLabel(createdAt: number, now: number, locale?: string): DayLabel {
  if (createdAt >= localMidnight(now)) return "Today";
  if (createdAt >= localMidnight(now, 1)) return "Yesterday";
  return new Date(createdAt).toLocaleDateString(locale, { month: "long", day: "numeric" });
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
  // One label per distinct day: formatting dates is the costly part.
  const cache = new Map<number, string>();
  const today = localMidnight(now);
  return groupConsecutive(notes, (n) => {
    if (n.created_at >= today) return "Today";
    const day = localMidnight(n.created_at);
    let label = cache.get(day);
    if (label === undefined) {
      label = dayLabel(n.created_at, now, locale);
      cache.set(day, label);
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
  const d = new Date(ms);
  if (ms >= localMidnight(now)) return d.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
  return d.toLocaleDateString(locale, { month: "short", day: "numeric" });
}

// The note detail's header: "<long date> at <hh:mm>".
export function formatNoteCreated(ms: number, locale?: string): string {
  const d = new Date(ms);
  const date = d.toLocaleDateString(locale, { day: "numeric", month: "long", year: "numeric" });
  const time = d.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
  return `${date} at ${time}`;
}
