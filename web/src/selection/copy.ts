// Copying: the highlighted selection as plain text and HTML (plain text
// alone when the clipboard refuses both), and an answer as plain text.

export function copyText(text: string): Promise<void> {
  return navigator.clipboard.writeText(text).catch((err) => console.error("Failed to copy:", err));
}

export async function copySelection(text: string, html: string): Promise<void> {
  // A copy event run inside the key press carries both at once.
  let written = false;
  const onCopy = (e: ClipboardEvent) => {
    if (!e.clipboardData) return;
    e.clipboardData.setData("text/plain", text);
    e.clipboardData.setData("text/html", html);
    e.preventDefault();
    written = true;
  };
  document.addEventListener("copy", onCopy, true);
  try {
    document.execCommand("copy");
  } catch {
    // falls back below
  } finally {
    document.removeEventListener("copy", onCopy, true);
  }
  if (written) return;
  try {
    await navigator.clipboard.write([
      new ClipboardItem({
        "text/plain": new Blob([text], { type: "text/plain" }),
        "text/html": new Blob([html], { type: "text/html" }),
      }),
    ]);
  } catch {
    await copyText(text);
  }
}

// Ctrl+C or Cmd+C that belongs to the selection tools: not when a text field
// has a selection of its own.
export function isSelectionCopyKey(e: KeyboardEvent): boolean {
  if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== "c") return false;
  const f = document.activeElement as HTMLInputElement | HTMLTextAreaElement | null;
  if (f && (f.tagName === "TEXTAREA" || f.tagName === "INPUT") && f.selectionStart !== f.selectionEnd) return false;
  return true;
}
