// Records as the notebook receives them from the note and chat commands.

export type NoteType = "screenshot" | "text" | "ai_answer" | string;

export interface Note {
  id: string;
  type: NoteType;
  screenshot: string | null;
  text: string | null;
  question: string | null;
  subject: string | null;
  source_app: string | null;
  created_at: number;
  starred: boolean;
  title: string | null;
  tags: string | null;
  format: string | null;
  answer: string | null;
  related_notes: string | null;
}

export interface ChatSession {
  id: string;
  title: string | null;
  created_at: number;
  updated_at: number;
}

// The sidebar's choice: a fixed section or a subject's name.
export type LibrarySelection = "all" | "starred" | "chats" | { subject: string };

export function isSubjectSelection(sel: LibrarySelection, name?: string): sel is { subject: string } {
  return typeof sel === "object" && (name === undefined || sel.subject === name);
}
