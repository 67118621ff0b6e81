import type { Group } from "./dates";

// The note list drawn as one flat run of rows, so that only the rows in view
// need to exist: each group's day label, then its cards.
export type ListRow<T> = { kind: "day"; key: string; label: string } | { kind: "note"; key: string; note: T };

export function listRows<T extends { id: string }>(groups: readonly Group<T>[]): ListRow<T>[] {
  const rows: ListRow<T>[] = [];
  groups.forEach((g, i) => {
    // Two runs with the same label (the same day of two years) are two groups.
    rows.push({ kind: "day", key: `day:${i}:${g.label}`, label: g.label });
    for (const note of g.items) rows.push({ kind: "note", key: `note:${note.id}`, note });
  });
  return rows;
}

// The row of a note, or -1 when it is not listed.
export function rowOfNote<T extends { id: string }>(rows: readonly ListRow<T>[], id: string | null): number {
  if (id === null) return -1;
  return rows.findIndex((r) => r.kind === "note" && r.note.id === id);
}
