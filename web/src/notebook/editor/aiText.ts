// Pure text routines of the editor's insert menu and title suggestion: the
// prompts and questions sent and how a final answer is shaped before it goes
// into the note.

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
