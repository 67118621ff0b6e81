// Reading a chat message as a request to save: whether it is one, whether it
// asks to add to the note saved last, and the names and wishes in its wording.

const SAVE_WORDS =
  /\b(save|note this|keep this|remember this|bookmark|add to notes?|add to notebook|store this|log this|record this|add this|save this|save to|add to|note name|save as|call it|name it|put this in|add it to)\b/;

// The same words without the three bare "add" phrases, which also read as
// ordinary questions ("what should I add to this sum?").
const UNAMBIGUOUS_SAVE_WORDS =
  /\b(save|note this|keep this|remember this|bookmark|add to notes?|add to notebook|store this|log this|record this|save this|save to|note name|save as|call it|name it|put this in)\b/;

const NOTEBOOK_WORDS = /\b(notes?|notebook|folder|subject)\b/;

const APPEND_WORDS =
  /\b(add (this|it) to (the |that )?(same|previous|last|existing|old) note|append (this|it) to|add to (the |that )?(same|previous|last|existing|old) note|(same|previous|last|existing) note|update (the |that )?(same|previous|last|existing|old) note|append to note)\b/;

// A question whose only save words are "add this", "add to" or "add it to"
// and which names no note, notebook, folder or subject is answered, not saved.
export function isSaveRequest(text: string): boolean {
  const t = text.trim().toLowerCase();
  if (t === "") return false;
  if (!SAVE_WORDS.test(t)) return false;
  if (UNAMBIGUOUS_SAVE_WORDS.test(t)) return true;
  const isQuestion = t.endsWith("?");
  return !isQuestion || NOTEBOOK_WORDS.test(t);
}

export function isAppendRequest(text: string): boolean {
  return APPEND_WORDS.test(text.trim().toLowerCase());
}

export interface SaveHints {
  mentionedNames: string[];
  wantsVerbatim: boolean;
}

const QUOTED_NAME = /["'][^"']{1,30}["']/g;
const CAPITALISED_NAME =
  /(?:to|in|as|name|named|called|folder|subject|under|into)\s+([A-Z][A-Za-z0-9 ]{0,29}?)(?:\s|$|,|\.)/g;
const ACRONYM = /\b([A-Z]{2,6})\b/g;
const NOT_ACRONYMS = new Set(["TO", "IN", "AS", "OR", "AN", "THE", "AND", "BUT", "FOR", "ADD", "NOT"]);
const VERBATIM =
  /\b(exact(ly)?|verbatim|same response|as is|don'?t (clean|change|modify|edit)|keep (it )?same|no (changes?|edits?|cleanup|clean up))\b/i;

export function extractSaveHints(text: string): SaveHints {
  const t = text.trim();
  const names: string[] = [];
  for (const m of t.matchAll(QUOTED_NAME)) {
    names.push(m[0].replace(/["']/g, "").trim());
  }
  for (const m of t.matchAll(CAPITALISED_NAME)) {
    const name = m[1].trim();
    if (name !== "" && !names.includes(name)) names.push(name);
  }
  for (const m of t.matchAll(ACRONYM)) {
    const word = m[1];
    if (!NOT_ACRONYMS.has(word) && !names.includes(word)) names.push(word);
  }
  return { mentionedNames: names, wantsVerbatim: VERBATIM.test(t) };
}
