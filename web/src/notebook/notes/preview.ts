// Card preview text. The stored note is hostile input: it is parsed as the
// content of a template element, whose document is inert (no script runs,
// nothing loads, no element fires events), and only its text is kept.
// (A DOMParser document still fires "error" at images, which makes the
// page try their inline handlers.)
let template: HTMLTemplateElement | null = null;

export function htmlToPlainText(html: string): string {
  template ??= document.createElement("template");
  template.innerHTML = html;
  const text = template.content.textContent ?? "";
  template.innerHTML = "";
  return text;
}

const cache = new Map<string, string>();
const CACHE_LIMIT = 20_000;

// A card's preview: the text, else the question, else "No content".
export function previewText(note: { text: string | null; question: string | null }): string {
  const source = note.text || note.question;
  if (!source) return "No content";
  let text = cache.get(source);
  if (text === undefined) {
    text = htmlToPlainText(source);
    if (cache.size >= CACHE_LIMIT) cache.clear();
    cache.set(source, text);
  }
  return text;
}
