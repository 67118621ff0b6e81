const INTERACTIVE_TAGS = new Set([
  "BUTTON", "TEXTAREA", "INPUT", "SELECT", "OPTION", "A", "P", "SPAN", "LI", "UL", "OL", "PRE", "CODE",
  "H1", "H2", "H3", "H4", "H5", "H6", "MARK", "STRONG", "EM", "U", "B", "I", "BLOCKQUOTE", "TABLE",
  "THEAD", "TBODY", "TR", "TH", "TD", "IMG",
]);
const INTERACTIVE_ROLES = new Set(["button", "link", "checkbox", "radio", "textbox", "tab", "dialog", "menuitem"]);
const INTERACTIVE_CLASSES = [
  "chat-message-assistant-body", "chat-message-user-body", "md-body", "ai-sel-toolbar", "ai-sel-answer",
  "ai-insert-menu", "selection-toolbar", "nc-ai", "nc-q", "nc-ss", "thumbnail-wrapper",
];
const INTERACTIVE_CURSORS = new Set([
  "pointer", "text", "zoom-in", "zoom-out", "col-resize", "row-resize", "text-select", "wait", "move",
]);

// Whether a press on `el` (inside `root`) lands on something the user works
// with, so that it must not start a window drag.
export function isInteractive(el: Element | null, root: Element): boolean {
  for (let node = el; node && node !== root; node = node.parentElement) {
    if (node.classList.contains("nd-placeholder")) return false;
    if (INTERACTIVE_TAGS.has(node.tagName.toUpperCase())) return true;
    const role = node.getAttribute("role");
    if (role && INTERACTIVE_ROLES.has(role)) return true;
    if (INTERACTIVE_CLASSES.some((c) => node.classList.contains(c))) return true;
    if (INTERACTIVE_CURSORS.has(window.getComputedStyle(node).cursor)) return true;
  }
  return false;
}
