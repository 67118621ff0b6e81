// Records as the native commands pass them.

export interface Note {
  id: string;
  type: string;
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

export interface ChatMessage {
  id: string;
  session_id: string;
  role: string;
  content: string;
  screenshot: string | null;
  created_at: number;
  saved_note_id: string | null;
}
