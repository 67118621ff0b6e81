// The machine-readable lines an answer may end with: the notes it drew on
// and a proposed system action. They are cut off for display only.
export interface AnswerAction {
  type: string;
  payload: string;
}

export interface AnswerTrailers {
  text: string;
  sources: string[];
  action: AnswerAction | null;
}

const SOURCES = /\{"__sources__":\s*\[[^\]]*\]\}\s*$/;
// Type and payload are JSON strings: escaped characters are allowed in them
// and read back unescaped.
const ACTION = /\{"__action__":\s*"((?:[^"\\\n]|\\.)+)",\s*"payload":\s*"((?:[^"\\\n]|\\.)+)"\}\s*$/;

function jsonString(body: string): string | null {
  try {
    const v: unknown = JSON.parse(`"${body}"`);
    return typeof v === "string" ? v : null;
  } catch {
    return null;
  }
}

export function extractTrailers(content: string): AnswerTrailers {
  let rest = content ?? "";
  let sources: string[] = [];
  const s = SOURCES.exec(rest);
  if (s) {
    rest = rest.slice(0, s.index).trimEnd();
    try {
      const parsed = JSON.parse(s[0].trim()) as { __sources__?: unknown };
      const list = parsed.__sources__;
      sources = Array.isArray(list) ? list.filter((id): id is string => typeof id === "string") : [];
    } catch (err) {
      console.error("Failed to parse sources JSON:", err);
    }
  }
  let action: AnswerAction | null = null;
  const a = ACTION.exec(rest);
  if (a) {
    const type = jsonString(a[1]);
    const payload = jsonString(a[2]);
    if (type && payload) {
      action = { type, payload };
      rest = rest.slice(0, a.index).trimEnd();
    }
  }
  return { text: rest, sources, action };
}

const ACTION_LABELS: Record<string, string> = {
  open_url: "Open link ↗",
  search_web: "Search Google →",
  open_file: "Open file →",
  open_folder: "Open folder →",
  open_in_vscode: "Open in VS Code →",
};

export function actionLabel(type: string): string {
  return Object.prototype.hasOwnProperty.call(ACTION_LABELS, type) ? ACTION_LABELS[type] : "Execute →";
}
