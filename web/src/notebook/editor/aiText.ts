// Pure text routines of the editor's AI tools: telling edits from questions,
// the prompts and questions sent, the erase timing, how a final answer is
// shaped before it goes into the note, and the answer-edit helpers.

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

export const HEADING_PROMPT = [
  "You are a precise note editor. Generate a short, descriptive heading/title for the content that follows. Rules:",
  "1. Return ONLY the heading text — no markdown fences, no explanation, no preamble",
  "2. Keep it concise (3-8 words)",
  "3. Match the language of the content",
].join("\n");
export const SUMMARY_PROMPT = [
  "You are a precise note editor. Write a brief summary or short note about the content above. Rules:",
  "1. Return ONLY the summary text — no markdown fences, no explanation, no preamble",
  "2. Keep it to 1-2 sentences",
  "3. Match the language and style of the original content",
].join("\n");
export const INSERTION_PROMPT = [
  "You are a precise note editor. The user wants to insert new content between two blocks in their notes. Rules:",
  "1. Return ONLY the content to insert — no markdown fences, no explanation, no preamble",
  "2. Match the formatting style and language of the surrounding content",
  "3. Be concise unless the user asks for detail",
  "4. If any images are attached, they represent the visual context. Read, extract, or refer to the content in the attached images to fulfill the user's instruction (e.g. converting a table in the image to text/markdown).",
].join("\n");
export const INSERT_ASK_PROMPT =
  "You are Zelu, an AI assistant. Answer the user's question concisely based on the context (including any attached images/screenshots).";
export const TITLE_GENERATOR_PROMPT = [
  "You are a note title generator. Given the content of a note, generate a short, concise, descriptive title (3-8 words max). Rules:",
  "1. Return ONLY the title text — no quotes, no explanations, no punctuation at the end",
  "2. Make it descriptive but brief",
  "3. Capitalize like a title (Title Case)",
  "4. Match the language of the content",
].join("\n");

export type InsertKind = "title" | "summary" | "custom";

export interface InsertContext {
  noteTitle: string;
  above: string;
  below: string;
  hasImages: boolean;
}

export function insertRequest(kind: InsertKind, instruction: string, ctx: InsertContext): { question: string; systemPrompt: string } {
  const title = `Note Title: ${ctx.noteTitle || "Untitled"}`;
  if (kind === "title") {
    return {
      question: [title, "", "Generate a title heading for this content:", "", ctx.below || ctx.above].join("\n"),
      systemPrompt: HEADING_PROMPT,
    };
  }
  if (kind === "summary") {
    return { question: [title, "", "Summarize the following content concisely:", "", ctx.above].join("\n"), systemPrompt: SUMMARY_PROMPT };
  }
  const question = ctx.hasImages
    ? `User instruction: ${instruction}`
    : [
        title,
        "",
        `Content above: ${ctx.above || "(beginning of note)"}`,
        "",
        `Content below: ${ctx.below || "(end of note)"}`,
        "",
        `User instruction: ${instruction}`,
      ].join("\n");
  return { question, systemPrompt: INSERTION_PROMPT };
}

export function insertAskQuestion(question: string, ctx: InsertContext): string {
  if (ctx.hasImages) return `User question: ${question}`;
  return [
    "Context around insert position:",
    "",
    `Above: ${ctx.above || "(none)"}`,
    "",
    `Below: ${ctx.below || "(none)"}`,
    "",
    `User question: ${question}`,
  ].join("\n");
}

export const titleQuestion = (content: string) => `Generate a title for this note content:\n\n${content.slice(0, 1500)}`;

// The suggested title: trimmed, one pair-less leading and trailing straight
// quote removed, then one trailing full stop.
export function cleanSuggestedTitle(text: string): string {
  let t = text.trim();
  if (t.startsWith('"') || t.startsWith("'")) t = t.slice(1);
  if (t.endsWith('"') || t.endsWith("'")) t = t.slice(0, -1);
  if (t.endsWith(".")) t = t.slice(0, -1);
  return t;
}

const escapeHtml = (s: string) =>
  s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

// Shapes the converted answer (`markdownToNoteHtml` of the full text) for
// placing. An edit's single paragraph loses its tags; an answer without block
// structure goes into a briefly highlighted span (edit) or a paragraph
// (insertion); a title insertion without a heading becomes an h3.
export function shapeFinalHtml(html: string, fullText: string, mode: "edit" | InsertKind): string {
  if (mode === "edit") {
    let out = html;
    if (out.startsWith("<p>") && out.endsWith("</p>") && !out.slice(3).includes("<p>")) out = out.slice(3, -4);
    if (!out.includes("<ul") && !out.includes("<ol") && !out.includes("<p>")) out = `<span class="ai-edit-complete">${out}</span>`;
    return out;
  }
  let out = html;
  if (mode === "title" && !out.includes("<h")) out = `<h3>${escapeHtml(fullText.replace(/^#+\s*/, "").trim())}</h3>`;
  if (!out.includes("<ul") && !out.includes("<ol") && !out.includes("<p>") && !out.includes("<h")) {
    out = `<p class="ai-edit-complete">${out}</p>`;
  }
  return out;
}

// Trims bold markers a model put around a replacement that the original
// passage did not have.
export function trimBoldMarkers(typed: string, old: string): string {
  let t = typed;
  if (!old.startsWith("*")) t = t.replace(/^\*{1,2}(?=[^\s*])/, "");
  if (!old.endsWith("*")) t = t.replace(/(?<=[^\s*])\*{1,2}$/, "");
  return t;
}

export function repairBoldMarkers(text: string): string {
  return text
    .split("\n")
    .map((line) => {
      const count = line.split("**").length - 1;
      if (count % 2 === 0) return line;
      const m = /^(\s*(?:(?:\d+\.|[*+-])\s*)?)\*\*([^*:]+):(.*)$/.exec(line);
      if (m) return `${m[1]}**${m[2].trim()}**: ${m[3].trim()}`;
      return line.split("**").join("");
    })
    .join("\n");
}

// Repairs only the replaced passage: the lines it touches inside
// prefix + replacement + suffix, so a stray marker elsewhere in the answer
// stays as the model wrote it.
export function repairReplacedPassage(prefix: string, replacement: string, suffix: string): string {
  const lineStart = prefix.lastIndexOf("\n") + 1;
  const nl = suffix.indexOf("\n");
  const lineEnd = nl < 0 ? suffix.length : nl;
  const before = prefix.slice(0, lineStart);
  const after = suffix.slice(lineEnd);
  const touched = prefix.slice(lineStart) + replacement + suffix.slice(0, lineEnd);
  return before + repairBoldMarkers(touched) + after;
}

export function locateSelectionInMarkdown(source: string, selection: string, hint: number): [number, number] {
  const projected: string[] = [];
  const map: number[] = [];
  let i = 0;
  let lineStart = true;
  while (i < source.length) {
    if (lineStart) {
      lineStart = false;
      while (source[i] === "#") i++;
      if ((source[i] === "-" || source[i] === "*" || source[i] === "+") && source[i + 1] === " ") i += 2;
      const num = /^\d+\. /.exec(source.slice(i));
      if (num) i += num[0].length;
      continue;
    }
    const c = source[i];
    if (c === "\n") {
      projected.push(c);
      map.push(i);
      i++;
      lineStart = true;
      continue;
    }
    if (c === "*" || c === "_" || c === "`") {
      i++;
      continue;
    }
    if (c === "[") {
      const close = source.indexOf("]", i + 1);
      if (close > 0 && source[close + 1] === "(") {
        const paren = source.indexOf(")", close + 2);
        if (paren > 0) {
          for (let k = i + 1; k < close; k++) {
            if (source[k] !== "*" && source[k] !== "_") {
              projected.push(source[k]);
              map.push(k);
            }
          }
          i = paren + 1;
          continue;
        }
      }
    }
    projected.push(c);
    map.push(i);
    i++;
  }
  const proj = projected.join("");
  const occurrences = (hay: string, needle: string) => {
    const out: number[] = [];
    if (!needle) return out;
    for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + 1)) out.push(at);
    return out;
  };
  let found = occurrences(proj, selection);
  if (found.length === 0) found = occurrences(proj.toLowerCase(), selection.toLowerCase());
  const direct = (): [number, number] => {
    const at = selection ? source.indexOf(selection) : -1;
    return at < 0 ? [-1, -1] : [at, at + selection.length];
  };
  if (found.length === 0) return direct();
  let best = found[0];
  for (const at of found) if (Math.abs(at - hint) < Math.abs(best - hint)) best = at;
  const start = map[best];
  const last = map[best + selection.length - 1];
  if (start === undefined || last === undefined) return direct();
  return [start, last + 1];
}
