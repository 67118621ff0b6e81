// The HTML bodies the save flow writes into notes.
import { markdownToNoteHtml } from "../../render";
import { sanitizeHtml } from "../../sanitize";
import { noteImageBlock } from "./noteImage";

const EMPTY_PARAGRAPH = "<p><br></p>";

// A text is taken as HTML when it starts with "<" and holds a ">".
export function isHtmlText(text: string): boolean {
  return text.startsWith("<") && text.includes(">");
}

// The body of a note saved from a chat: its image, then the content. Content
// that comes as HTML is a model's and goes through the sanitiser.
export function savedNoteBody(content: string, screenshot: string | null | undefined): string {
  const image = screenshot ? noteImageBlock(screenshot) : "";
  return image + (isHtmlText(content) ? sanitizeHtml(content) : markdownToNoteHtml(content));
}

// A note's body with Markdown appended: an empty paragraph between the two,
// and the image (when there is one) before it.
export function appendedNoteBody(existing: string, image: string | null | undefined, appended: string): string {
  const block = image ? noteImageBlock(image) : "";
  const head = isHtmlText(existing) ? existing : markdownToNoteHtml(existing);
  return head + block + EMPTY_PARAGRAPH + markdownToNoteHtml(appended);
}
