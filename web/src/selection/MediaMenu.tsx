// "Add Media" with "Take Screenshot" and "Upload Image", and the thumbnails
// of the images attached to an AI request.
import { useEffect, useRef } from "react";

export function ToolbarMediaMenu(props: {
  open: boolean;
  onToggle: () => void;
  onScreenshot: () => void;
  onUpload: (file: File) => void;
  onClose?: () => void;
}) {
  const fileRef = useRef<HTMLInputElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const { open, onClose } = props;
  useEffect(() => {
    if (!open || !onClose) return;
    const onDown = (e: MouseEvent) => {
      if (!boxRef.current?.contains(e.target as Node)) onClose();
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open, onClose]);
  return (
    <div className="ai-media" ref={boxRef}>
      <button type="button" className="ai-media-btn" title="Add Media" onClick={props.onToggle}>
        +
      </button>
      {open && (
        <div className="ai-media-menu">
          <button type="button" onClick={props.onScreenshot}>
            Take Screenshot
          </button>
          <button type="button" onClick={() => fileRef.current?.click()}>
            Upload Image
          </button>
        </div>
      )}
      <input
        ref={fileRef}
        type="file"
        accept="image/*"
        hidden
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = "";
          if (file) props.onUpload(file);
        }}
      />
    </div>
  );
}

export function MediaThumbs({ media, onRemove, alt }: { media: string[]; onRemove: (index: number) => void; alt?: string }) {
  if (media.length === 0) return null;
  return (
    <div className="ai-media-thumbs">
      {media.map((b64, i) => (
        <span className="ai-thumb" key={i}>
          <img src={`data:image/png;base64,${b64}`} alt={alt ? `${alt}${i + 1}` : ""} />
          <button type="button" onClick={() => onRemove(i)}>
            ×
          </button>
        </span>
      ))}
    </div>
  );
}
