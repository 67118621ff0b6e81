// Text routines of the answer edit: the erase pace, the cleaning of the
// typed replacement, and the prompts.
import { trimBoldMarkers } from "./boldMarkers";
import { ANSWER_ASK_PROMPT, ANSWER_EDIT_PROMPT, answerAskQuestion, editQuestion } from "./instructions";

export const ERASE_INTERVAL_MS = 20;

// Characters removed from the end of what remains of the old passage, per tick.
export function eraseStep(remaining: number): number {
  return Math.max(1, Math.min(remaining, Math.ceil(remaining / 8), 5));
}

// Lengths of the old passage seen at each tick until it is gone.
export function eraseSequence(length: number): number[] {
  const out: number[] = [];
  for (let left = length; left > 0; left -= eraseStep(left)) out.push(left);
  return out;
}

const BARE_LIST_LINE = /(?:^|\n)[ \t]*(?:[-*+]|\d+\.)[ \t]*(?:\*\*)?[ \t]*$/;

// Cleans a typed (or final) replacement against what surrounds it.
export function cleanReplacement(text: string, before: string, old: string): string {
  let t = text;
  if (BARE_LIST_LINE.test(before)) t = t.replace(/^[ \t]*(?:[-*+]|\d+\.)[ \t]+/, "");
  return trimBoldMarkers(t, old);
}

export const INSERT_AT_CARET_PROMPT = [
  "You are a precise text writer. The user wants you to generate and insert new text based on their instruction.",
  "Rules:",
  "1. Return ONLY the new text — no explanations, no preamble.",
  "2. The output will be inserted at the user's cursor position.",
  "3. Match the language and formatting of the surrounding text.",
].join("\n");

export function editRequest(
  mode: "selection" | "insertion",
  instruction: string,
  parts: { before: string; old: string; after: string; selectedText: string },
): { systemPrompt: string; question: string } {
  if (mode === "insertion") {
    const context = `...${parts.before.slice(-500)}[INSERTION POINT]${parts.after.slice(0, 500)}...`;
    return {
      systemPrompt: INSERT_AT_CARET_PROMPT,
      question: `## Context around insertion point:\n${context}\n\n## Instruction:\n${instruction}`,
    };
  }
  return { systemPrompt: ANSWER_EDIT_PROMPT, question: editQuestion(parts.old || parts.selectedText, instruction) };
}

export function askRequest(selectedText: string, question: string): { systemPrompt: string; question: string } {
  return { systemPrompt: ANSWER_ASK_PROMPT, question: answerAskQuestion(selectedText, question) };
}
