import type { LibrarySelection, Note } from "../types";

type Searchable = Pick<Note, "title" | "text" | "question">;
type Listed = Searchable & Pick<Note, "starred" | "subject">;

// A note is searched by its title; without one, by its (listed) HTML text;
// without that, by its question.
export function searchKey(note: Searchable): string {
  if (note.title) return note.title;
  if (note.text) return note.text;
  return note.question ?? "";
}

export function matchesSearch(note: Searchable, search: string): boolean {
  if (search === "") return true;
  return searchKey(note).toLowerCase().includes(search.toLowerCase());
}

export function inSelection(note: Pick<Note, "starred" | "subject">, selection: LibrarySelection): boolean {
  if (selection === "all") return true;
  if (selection === "starred") return note.starred;
  if (selection === "chats") return false;
  return note.subject === selection.subject;
}

export function visibleNotes<T extends Listed>(notes: readonly T[], selection: LibrarySelection, search: string): T[] {
  const needle = search.toLowerCase();
  return notes.filter((n) => inSelection(n, selection) && (needle === "" || searchKey(n).toLowerCase().includes(needle)));
}
