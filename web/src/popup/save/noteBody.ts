// The HTML bodies the save flow writes into notes.
import { markdownToNoteHtml } from "../../render";
import { sanitizeHtml } from "../../sanitize";
import { noteImageBlock } from "./noteImage";

const EMPTY_PARAGRAPH = "<p><br></p>";

// A text is taken as HTML when it starts with "<" and holds a ">".
export function isHtmlText(text: string): boolean {
  return text.startsWith("<") && text.includes(">");
}

// Content as note HTML: HTML as it is, Markdown converted. Either way it came
// from a model or from the store and goes through the sanitiser; only the
// image block, written here from bare base64, does not need to.
function noteHtml(text: string): string {
  return sanitizeHtml(isHtmlText(text) ? text : markdownToNoteHtml(text));
}

// The body of a note saved from a chat: its image, then the content.
export function savedNoteBody(content: string, screenshot: string | null | undefined): string {
  const image = screenshot ? noteImageBlock(screenshot) : "";
  return image + noteHtml(content);
}

// A note's body with Markdown appended: an empty paragraph between the two,
// and the image (when there is one) before it.
export function appendedNoteBody(existing: string, image: string | null | undefined, appended: string): string {
  const block = image ? noteImageBlock(image) : "";
  return noteHtml(existing) + block + EMPTY_PARAGRAPH + sanitizeHtml(markdownToNoteHtml(appended));
}
