// Moving an image within the note, resizing it, and dragging it out to
// another application as a file.
import { invoke, startDrag } from "../../native";
import { DROP_INDICATOR, IMAGE_GRIP, IMAGE_HANDLE, IMAGE_WRAPPER } from "./noteHtml";

export const MOVE_THRESHOLD = 8;
export const EDGE_DISTANCE = 30;

export interface ResizeRecord {
  wrapper: HTMLElement;
  startX: number;
  startWidth: number;
  right: boolean;
}

export interface MoveRecord {
  wrapper: HTMLElement;
  floating: HTMLElement | null;
  startX: number;
  startY: number;
  offsetX: number;
  offsetY: number;
  target: Element | null;
}

export const resizedWidth = (r: ResizeRecord, x: number) =>
  Math.max(50, r.startWidth + (r.right ? x - r.startX : r.startX - x));

export const isRealMove = (m: MoveRecord, x: number, y: number) =>
  m.floating !== null || Math.abs(x - m.startX) >= MOVE_THRESHOLD || Math.abs(y - m.startY) >= MOVE_THRESHOLD;

export const nearWindowEdge = (x: number, y: number, w: number, h: number) =>
  x <= EDGE_DISTANCE || y <= EDGE_DISTANCE || x >= w - EDGE_DISTANCE || y >= h - EDGE_DISTANCE;

export function makeFloatingCopy(wrapper: HTMLElement): HTMLElement {
  const rect = wrapper.getBoundingClientRect();
  const copy = wrapper.cloneNode(true) as HTMLElement;
  for (const el of Array.from(copy.querySelectorAll(`.${IMAGE_HANDLE}, .${IMAGE_GRIP}`))) el.remove();
  copy.classList.remove("is-selected");
  Object.assign(copy.style, {
    position: "fixed",
    pointerEvents: "none",
    opacity: "0.65",
    zIndex: "9999",
    width: `${rect.width}px`,
    height: `${rect.height}px`,
    borderRadius: "8px",
    boxShadow: "0 8px 32px rgba(0,0,0,0.3)",
    transition: "none",
    left: `${rect.left}px`,
    top: `${rect.top}px`,
  });
  return copy;
}

// The first top-level block whose vertical middle lies below the pointer.
export function dropTargetAt(editor: HTMLElement, clientY: number, moving: HTMLElement): Element | null {
  for (const child of Array.from(editor.children)) {
    if (child === moving || child.classList.contains(DROP_INDICATOR)) continue;
    const r = child.getBoundingClientRect();
    if (r.height === 0) continue;
    if (r.top + r.height / 2 > clientY) return child;
  }
  return null;
}

export function placeIndicator(editor: HTMLElement, target: Element | null): void {
  let indicator = editor.querySelector(`:scope > .${DROP_INDICATOR}`);
  if (!indicator) {
    indicator = editor.ownerDocument.createElement("div");
    indicator.className = `${DROP_INDICATOR} animate-in`;
    indicator.setAttribute("contenteditable", "false");
  }
  if (target) {
    if (indicator.nextElementSibling !== target || indicator.parentElement !== editor) editor.insertBefore(indicator, target);
  } else if (editor.lastElementChild !== indicator) {
    editor.append(indicator);
  }
}

export function removeIndicators(root: ParentNode): void {
  for (const el of Array.from(root.querySelectorAll(`.${DROP_INDICATOR}`))) el.remove();
}

function thumbnail(img: HTMLImageElement): string {
  const canvas = document.createElement("canvas");
  const w = img.naturalWidth || 150;
  const h = img.naturalHeight || 150;
  canvas.width = 150;
  canvas.height = Math.max(1, Math.round((h * 150) / w));
  canvas.getContext("2d")?.drawImage(img, 0, 0, canvas.width, canvas.height);
  return canvas.toDataURL("image/png");
}

const stripLongPathPrefix = (p: string) => (p.startsWith("\\\\?\\") ? p.slice(4) : p);

let draggingOut = false;

// Hands the image to the desktop's drag and drop as a file; the image stays
// in the note. `endMove` finishes the in-page move first.
export async function dragImageOut(record: MoveRecord, endMove: () => void): Promise<void> {
  if (draggingOut) return;
  const img = record.wrapper.querySelector("img");
  const src = img?.getAttribute("src");
  if (!img || !src) return;
  draggingOut = true;
  try {
    endMove();
    const icon = thumbnail(img);
    const [file, iconFile] = await Promise.all([
      invoke<string>("save_temp_image", { dataUri: src }),
      invoke<string>("save_temp_image", { dataUri: icon }),
    ]);
    await startDrag({ paths: [stripLongPathPrefix(file)], icon: stripLongPathPrefix(iconFile) });
  } catch (err) {
    console.error("OS drag-out failed:", err);
  } finally {
    draggingOut = false;
  }
}

export const selectedWrappers = (editor: HTMLElement) =>
  Array.from(editor.querySelectorAll<HTMLElement>(`.${IMAGE_WRAPPER}.is-selected`));
