// Image files: which dropped paths are images, reading files as data URIs,
// and putting new wrappers at a caret position.
import { createImageWrapper } from "./noteHtml";

const IMAGE_EXTENSIONS = new Set(["png", "jpg", "jpeg", "gif", "webp", "svg", "bmp", "ico", "tiff", "tif", "avif"]);

export function isImagePath(path: string): boolean {
  const dot = path.lastIndexOf(".");
  if (dot < 0) return false;
  return IMAGE_EXTENSIONS.has(path.slice(dot + 1).toLowerCase());
}

export function readFileAsDataUri(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === "string" ? resolve(reader.result) : reject(new Error("unreadable file")));
    reader.onerror = () => reject(reader.error ?? new Error("unreadable file"));
    reader.readAsDataURL(file);
  });
}

// An image uploaded for an AI request: its base64 text (after the comma of
// the data URI), or null when it cannot be read.
export async function readUploadedImage(file: Blob): Promise<string | null> {
  try {
    const uri = await readFileAsDataUri(file);
    return uri.slice(uri.indexOf(",") + 1);
  } catch (err) {
    console.error("Failed to read image:", err);
    return null;
  }
}

// The collapsed caret range at a window point, or null.
export function caretRangeAt(doc: Document, x: number, y: number): Range | null {
  const d = doc as Document & {
    caretRangeFromPoint?: (x: number, y: number) => Range | null;
    caretPositionFromPoint?: (x: number, y: number) => { offsetNode: Node; offset: number } | null;
  };
  if (typeof d.caretRangeFromPoint === "function") return d.caretRangeFromPoint(x, y);
  if (typeof d.caretPositionFromPoint === "function") {
    const pos = d.caretPositionFromPoint(x, y);
    if (!pos) return null;
    const r = doc.createRange();
    r.setStart(pos.offsetNode, pos.offset);
    r.collapse(true);
    return r;
  }
  return null;
}

// Inserts a wrapper and one space at the range (which then stands after
// them), or appends them to the editor without a range. The range is used
// only when it lies inside the editor.
export function insertImageAt(editor: HTMLElement, src: string, range: Range | null, width?: string): Range | null {
  const doc = editor.ownerDocument;
  const wrapper = createImageWrapper(doc, src, width);
  const space = doc.createTextNode(" ");
  if (range && editor.contains(range.startContainer)) {
    range.deleteContents();
    range.insertNode(space);
    range.insertNode(wrapper);
    const after = doc.createRange();
    after.setStartAfter(space);
    after.collapse(true);
    return after;
  }
  editor.append(wrapper, space);
  return null;
}
