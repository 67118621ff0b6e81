import type { Note } from "../types";

const collator = new Intl.Collator();

// The distinct subjects that are not blank, kept as written, in locale order.
export function subjectsOf(notes: readonly Pick<Note, "subject">[]): string[] {
  const names = new Set<string>();
  for (const n of notes) if (n.subject && n.subject.trim() !== "") names.add(n.subject);
  return [...names].sort(collator.compare);
}

export interface LibraryCounts {
  all: number;
  starred: number;
  bySubject: Map<string, number>;
}

// All counts in one pass; a subject counts the notes whose subject is exactly it.
export function libraryCounts(notes: readonly Pick<Note, "subject" | "starred">[]): LibraryCounts {
  const bySubject = new Map<string, number>();
  let starred = 0;
  for (const n of notes) {
    if (n.starred) starred++;
    if (n.subject != null) bySubject.set(n.subject, (bySubject.get(n.subject) ?? 0) + 1);
  }
  return { all: notes.length, starred, bySubject };
}
