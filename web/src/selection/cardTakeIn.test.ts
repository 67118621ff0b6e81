// @vitest-environment jsdom
import { expect, it } from "vitest";
import { markdownToNoteHtml } from "../render";
import { sanitizeToFragment } from "../sanitize";
import { locatePassage } from "./sourceMap";
import { replacedContent } from "./rewrite";
import { typedCardContent } from "./useAnswerSelection";

function card(content: string): { body: HTMLElement; editable: HTMLElement } {
  const body = document.createElement("div");
  body.className = "chat-message-assistant-body note-preview-content";
  const editable = document.createElement("div");
  editable.className = "md-body";
  editable.setAttribute("contenteditable", "true");
  editable.append(sanitizeToFragment(markdownToNoteHtml(content), document));
  body.append(editable);
  document.body.replaceChildren(body);
  return { body, editable };
}

it("text typed into a card is taken in before a passage of it is rewritten", () => {
  const { body, editable } = card("Notes on cells.");
  expect(typedCardContent(body, "Notes on cells.")).toBeNull();
  editable.querySelector("p")!.append(" Typed words here");
  const source = typedCardContent(body, "Notes on cells.");
  expect(source).toBe("Notes on cells. Typed words here");
  const parts = locatePassage(source!, "words", 22);
  expect(replacedContent({ before: parts.prefix, old: parts.old, after: parts.suffix }, "Written")).toBe(
    "Notes on cells. Typed Written here",
  );
});
