import { useEffect, useState, type MouseEvent as ReactMouseEvent } from "react";
import { createPortal } from "react-dom";
import { imageSource } from "./imageSource";
import "./ImagePreviewViewer.css";

export interface ImagePreviewViewerProps {
  images: string[];
  initialIndex?: number;
  onClose: () => void;
}

export function wrapIndex(index: number, count: number): number {
  if (count <= 0) return 0;
  return ((index % count) + count) % count;
}

export function ImagePreviewViewer({ images, initialIndex = 0, onClose }: ImagePreviewViewerProps) {
  const [index, setIndex] = useState(initialIndex);
  const count = images.length;
  const shown = wrapIndex(index, count);
  const several = count > 1;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopImmediatePropagation();
        onClose();
      } else if (e.key === "ArrowRight" || e.key === "ArrowDown") {
        e.preventDefault();
        setIndex((i) => wrapIndex(i + 1, count));
      } else if (e.key === "ArrowLeft" || e.key === "ArrowUp") {
        e.preventDefault();
        setIndex((i) => wrapIndex(i - 1, count));
      }
    };
    // Capture phase: the viewer's Escape goes no further.
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [count, onClose]);

  const step = (delta: number) => (e: ReactMouseEvent) => {
    e.stopPropagation();
    setIndex((i) => wrapIndex(i + delta, count));
  };

  const card = typeof document !== "undefined" ? document.querySelector(".window") : null;
  const host = card ?? document.body;
  if (count === 0) return null;

  return createPortal(
    <div
      className={card ? "preview-viewer in-card" : "preview-viewer"}
      role="dialog"
      aria-label="Image preview"
      onMouseDown={(e) => e.stopPropagation()}
      onClick={(e) => {
        e.stopPropagation();
        onClose();
      }}
    >
      {several && (
        <div className="preview-viewer-counter">
          {shown + 1} / {count}
        </div>
      )}
      <div className={several ? "preview-image-wrapper preview-viewer-image several" : "preview-image-wrapper preview-viewer-image"}>
        <img src={imageSource(images[shown])} alt={`Screenshot ${shown + 1}`} draggable={false} />
        <div className="preview-image-overlay" />
      </div>
      {several && (
        <>
          <button type="button" className="preview-viewer-nav prev" aria-label="Previous image" onClick={step(-1)}>
            ‹
          </button>
          <button type="button" className="preview-viewer-nav next" aria-label="Next image" onClick={step(1)}>
            ›
          </button>
        </>
      )}
      <div className="preview-viewer-hint">
        Click or press Esc to close{several ? " · ← → to navigate" : ""}
      </div>
    </div>,
    host,
  );
}
