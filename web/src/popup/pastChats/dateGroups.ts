import type { ChatSession } from "../../components/records";

export interface SessionDateGroups {
  today: ChatSession[];
  yesterday: ChatSession[];
  thisWeek: ChatSession[];
  older: ChatSession[];
}

// Local midnight `days` calendar days before the day of `now`. Counting in
// calendar days keeps the boundaries on midnight across a daylight-saving
// change, where a day is 23 or 25 hours long.
export function localMidnight(now: number, daysBefore = 0): number {
  const d = new Date(now);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() - daysBefore).getTime();
}

export function groupSessionsByDate(sessions: ChatSession[], now: number): SessionDateGroups {
  const today = localMidnight(now);
  const yesterday = localMidnight(now, 1);
  const weekAgo = localMidnight(now, 7);
  const groups: SessionDateGroups = { today: [], yesterday: [], thisWeek: [], older: [] };
  for (const s of sessions) {
    const u = s.updated_at;
    if (u >= today) groups.today.push(s);
    else if (u >= yesterday) groups.yesterday.push(s);
    else if (u >= weekAgo) groups.thisWeek.push(s);
    else groups.older.push(s);
  }
  return groups;
}

export function sessionTimeLabel(updatedAt: number, now: number, locale?: string): string {
  const date = new Date(updatedAt);
  if (updatedAt >= localMidnight(now)) return date.toLocaleTimeString(locale, { hour: "numeric", minute: "2-digit" });
  if (updatedAt >= localMidnight(now, 1)) return "Yesterday";
  if (updatedAt > localMidnight(now, 6)) return date.toLocaleDateString(locale, { weekday: "short" });
  return date.toLocaleDateString(locale, { month: "short", day: "numeric" });
}

export function filterSessions(sessions: ChatSession[], search: string): ChatSession[] {
  const needle = search.toLowerCase();
  return sessions.filter((s) => (s.title ?? "").toLowerCase().includes(needle));
}
