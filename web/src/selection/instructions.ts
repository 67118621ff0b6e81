// What the selection tools send: telling edits from questions, the prompts
// and questions of edits and asks, and the erase pace of a note edit.

const ASK_PREFIXES = [
  "what", "why", "how", "when", "where", "who", "which", "explain", "tell me", "describe", "give me", "can you",
  "is this", "does this", "what does", "what is", "what are", "i don't understand", "i dont understand",
  "help me understand", "define",
];
const EDIT_PREFIXES = [
  "make", "change", "replace", "rewrite", "fix", "improve", "shorten", "lengthen", "expand", "rephrase", "translate",
  "remove", "add", "update", "convert", "correct", "simplify", "formalize", "capitalize", "lowercase", "bold",
  "italicize", "turn", "format", "summarize", "summarise", "condense", "restructure", "reorganize", "bullet", "number",
];
const EDIT_PHRASES = [
  "make it", "change it", "rewrite", "rephrase", "fix this", "improve this", "shorten this", "expand this",
  "translate this", "remove this", "update this", "turn this",
];

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const PHRASE_RE = new RegExp(`\\b(?:${EDIT_PHRASES.map(escapeRe).join("|")})\\b`);

export function classifyInstruction(instruction: string): "ask" | "edit" {
  const t = instruction.trim().toLowerCase();
  if (ASK_PREFIXES.some((p) => t.startsWith(p)) || t.includes("?")) return "ask";
  if (EDIT_PREFIXES.some((p) => t.startsWith(p)) || PHRASE_RE.test(t) || t.length < 60) return "edit";
  return "ask";
}

// The erase animation of a note edit: every `delay` ms the last `step`
// characters go.
export function eraseSchedule(length: number): { step: number; delay: number } {
  const step = Math.max(1, Math.ceil(length / 35));
  const delay = Math.max(8, Math.min(20, Math.floor(450 / (length / step))));
  return { step, delay };
}

export const NOTE_EDIT_PROMPT = [
  "You are a precise text editor. The user has selected a portion of their notes and wants you to edit it based on their instruction.",
  "",
  "Rules:",
  '1. Return ONLY the rewritten text — no explanations, no markdown fences wrapping the entire output, no preamble like "Here is the edited text:"',
  "2. The output directly replaces the selected text in the note",
  "3. Preserve the original formatting style (markdown) unless the user asks to change it",
  '4. If the user asks to "add bullet points", convert the text to a bullet list',
  '5. If the user asks to "make shorter", condense while keeping key information',
  '6. If the user asks to "expand", add more detail and explanation',
  "7. Match the language of the original text",
  "8. If any images are attached, they represent the visual context of the selected text or the user's instructions. Read, extract, or refer to their content to fulfill the editing request.",
].join("\n");

export const ANSWER_EDIT_PROMPT = [
  "You are a precise text editor. The user has selected a portion of an AI chat response and wants you to edit it based on their instruction.",
  "",
  "Rules:",
  '1. Return ONLY the rewritten text — no explanations, no markdown fences wrapping the entire output, no preamble like "Here is the edited text:"',
  "2. The output directly replaces the selected text in the response",
  "3. Preserve the original formatting style (markdown) unless the user asks to change it",
  "4. Match the language of the original text",
  "5. CRITICAL: DO NOT wrap your output in **bold** or *italic* tags! Just output the plain replacement text directly.",
].join("\n");

export const NOTE_ASK_PROMPT = "You are Zelu, an AI assistant. Answer the user's question about the selected text concisely.";
export const ANSWER_ASK_PROMPT =
  "You are Zelu, an AI assistant. Answer the user's question about the selected text concisely and helpfully.";

export const editQuestion = (text: string, instruction: string) =>
  ["## Selected text to edit:", text, "", "## Instruction:", instruction].join("\n");
export const noteAskQuestion = (text: string, instruction: string) =>
  ["The user has selected this text from their notes:", "", `"${text}"`, "", `Their question: ${instruction}`].join("\n");
export const answerAskQuestion = (text: string, instruction: string) =>
  ["The user has selected this text from an AI chat response:", "", `"${text}"`, "", `Their question: ${instruction}`].join("\n");
