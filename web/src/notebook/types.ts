// Records as the notebook receives them from the note and chat commands.
export type { ChatSession, Note } from "../components/records";

// The sidebar's choice: a fixed section or a subject's name.
export type LibrarySelection = "all" | "starred" | "chats" | { subject: string };

export function isSubjectSelection(sel: LibrarySelection, name?: string): sel is { subject: string } {
  return typeof sel === "object" && (name === undefined || sel.subject === name);
}
