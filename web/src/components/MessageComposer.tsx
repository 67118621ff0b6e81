import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ChangeEvent,
  type ClipboardEvent as ReactClipboardEvent,
  type KeyboardEvent as ReactKeyboardEvent,
} from "react";
import type { AttachedImage, Provider, ProviderOption } from "./chatTypes";
import { ImagePreviewViewer } from "./ImagePreviewViewer";
import { imageSource } from "./imageSource";
import { imageFileToPngBase64 } from "./pngImage";
import "./MessageComposer.css";

export const COMPOSER_MAX_HEIGHT = 160;

export interface MessageComposerProps {
  value: string;
  onChange: (text: string) => void;
  onSend: () => void;
  onCapture?: () => void;
  placeholder?: string;
  autoFocus?: boolean;
  disabled?: boolean;
  onHeightChange?: (height: number) => void;
  screenshots: AttachedImage[];
  onRemoveScreenshotAtIndex: (index: number) => void;
  provider: Provider;
  onProviderChange: (provider: Provider) => void;
  onPreviewOpenChange?: (open: boolean) => void;
  onUploadImage: (imageB64: string) => void;
  isChatPhase?: boolean;
  onMenuOpenChange?: (open: boolean) => void;
  providerOptions: ProviderOption[];
}

// Enter pressed to confirm an input-method composition is not a send.
export function isComposingEnter(e: { isComposing?: boolean; keyCode?: number }): boolean {
  return e.isComposing === true || e.keyCode === 229;
}

export function MessageComposer({
  value,
  onChange,
  onSend,
  onCapture,
  placeholder = "Ask anything...",
  autoFocus = true,
  disabled = false,
  onHeightChange,
  screenshots,
  onRemoveScreenshotAtIndex,
  provider,
  onProviderChange,
  onPreviewOpenChange,
  onUploadImage,
  isChatPhase = false,
  onMenuOpenChange,
  providerOptions,
}: MessageComposerProps) {
  const [mediaOpen, setMediaOpen] = useState(false);
  const [modelOpen, setModelOpen] = useState(false);
  const [previewIndex, setPreviewIndex] = useState<number | null>(null);
  const textRef = useRef<HTMLTextAreaElement>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const mediaRef = useRef<HTMLDivElement>(null);
  const modelRef = useRef<HTMLDivElement>(null);

  // Latest callbacks for effects that must not re-run when a parent passes a
  // new function.
  const cb = useRef({ onHeightChange, onMenuOpenChange, onPreviewOpenChange, onUploadImage });
  cb.current = { onHeightChange, onMenuOpenChange, onPreviewOpenChange, onUploadImage };

  const canSend = value.trim() !== "" || screenshots.length > 0;
  const menuOpen = mediaOpen || modelOpen;
  const previewOpen = previewIndex !== null;

  // The field follows its content up to the cap, then scrolls inside. Empty,
  // it takes the height it had empty before without measuring: emptied by a
  // send, the page is busy with the new message and a forced layout here
  // would lay it out twice.
  const emptyHeight = useRef<number | null>(null);
  useLayoutEffect(() => {
    const el = textRef.current;
    if (!el) return;
    let height = value === "" ? emptyHeight.current : null;
    if (height === null) {
      el.style.height = "auto";
      height = Math.min(el.scrollHeight, COMPOSER_MAX_HEIGHT);
      if (value === "" && height > 0) emptyHeight.current = height;
    }
    el.style.height = `${height}px`;
    cb.current.onHeightChange?.(height);
  }, [value]);

  useEffect(() => {
    if (autoFocus) textRef.current?.focus();
    // first showing only
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    cb.current.onMenuOpenChange?.(menuOpen);
  }, [menuOpen]);

  useEffect(() => {
    cb.current.onPreviewOpenChange?.(previewOpen);
  }, [previewOpen]);

  // The viewer shows the attached images: when they are taken away (a new
  // chat empties them), it closes.
  const shotCount = screenshots.length;
  useEffect(() => {
    if (previewIndex !== null && shotCount === 0) setPreviewIndex(null);
  }, [previewIndex, shotCount]);

  // A composer that goes away with a menu or its viewer open leaves neither
  // reported as open.
  const openState = useRef({ menuOpen, previewOpen });
  openState.current = { menuOpen, previewOpen };
  useEffect(
    () => () => {
      if (openState.current.menuOpen) cb.current.onMenuOpenChange?.(false);
      if (openState.current.previewOpen) cb.current.onPreviewOpenChange?.(false);
    },
    [],
  );

  // A press outside a menu's button area closes that menu.
  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node | null;
      if (mediaRef.current && !mediaRef.current.contains(target)) setMediaOpen(false);
      if (modelRef.current && !modelRef.current.contains(target)) setModelOpen(false);
    };
    document.addEventListener("mousedown", onDown, true);
    return () => document.removeEventListener("mousedown", onDown, true);
  }, [menuOpen]);

  // An image is re-encoded before it is attached. It goes to the callback of
  // the moment it was pasted or chosen, which knows the chat it belongs to
  // (the parent may have moved on to another meanwhile); a composer that has
  // gone drops it.
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const attachFiles = async (files: Blob[]) => {
    const deliver = cb.current.onUploadImage;
    for (const file of files) {
      try {
        const imageB64 = await imageFileToPngBase64(file);
        if (!mounted.current) return;
        deliver(imageB64);
      } catch (err) {
        console.error("Failed to read image:", err);
      }
    }
  };

  const onKeyDown = (e: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || e.shiftKey) return;
    if (isComposingEnter(e.nativeEvent)) return;
    e.preventDefault();
    if (canSend && !disabled) onSend();
  };

  const onPaste = (e: ReactClipboardEvent<HTMLTextAreaElement>) => {
    const items = Array.from(e.clipboardData?.items ?? []).filter((item) => item.type.includes("image"));
    if (items.length === 0) return;
    const files = items.map((item) => item.getAsFile()).filter((f): f is File => f !== null);
    if (files.length === 0) return;
    e.preventDefault();
    void attachFiles(files);
  };

  const onFileChosen = (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    if (!file) return;
    setMediaOpen(false);
    void attachFiles([file]);
    e.target.value = "";
  };

  const currentLabel = providerOptions.find((o) => o.id === provider)?.label ?? "Model";

  return (
    <div className="composer">
      {screenshots.length > 0 && (
        <div className="composer-thumbs">
          {screenshots.map((shot, index) => (
            <div
              key={index}
              className="thumbnail-wrapper composer-thumb"
              role="button"
              aria-label={`Screenshot ${index + 1}`}
              onClick={() => setPreviewIndex(index)}
            >
              <img src={imageSource(shot.imageB64)} alt={`Screenshot ${index + 1}`} draggable={false} />
              <div className="thumbnail-overlay">
                <ExpandIcon />
              </div>
              <button
                type="button"
                className="composer-thumb-remove"
                aria-label="Remove"
                onClick={(e) => {
                  e.stopPropagation();
                  onRemoveScreenshotAtIndex(index);
                }}
              >
                ✕
              </button>
            </div>
          ))}
        </div>
      )}
      <textarea
        ref={textRef}
        className="composer-input"
        rows={1}
        value={value}
        placeholder={placeholder}
        disabled={disabled}
        spellCheck={false}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
      />
      <div className="composer-row">
        {onCapture ? (
          <div className="composer-menu-anchor" ref={mediaRef}>
            <button
              type="button"
              className="composer-media-btn"
              aria-label="Add Media"
              disabled={disabled}
              onClick={() => {
                setModelOpen(false);
                setMediaOpen((open) => !open);
              }}
            >
              <svg width="14" height="14" viewBox="0 0 14 14" fill="none" stroke="currentColor" strokeWidth="1.5">
                <path d="M7 2.5v9M2.5 7h9" strokeLinecap="round" />
              </svg>
            </button>
            {mediaOpen && (
              <div className={isChatPhase ? "composer-menu composer-media-menu up" : "composer-menu composer-media-menu"} role="menu">
                <button
                  type="button"
                  role="menuitem"
                  className="composer-menu-item"
                  onClick={() => {
                    setMediaOpen(false);
                    onCapture();
                  }}
                >
                  Take Screenshot
                </button>
                <button
                  type="button"
                  role="menuitem"
                  className="composer-menu-item"
                  onClick={() => fileRef.current?.click()}
                >
                  Upload Image
                </button>
              </div>
            )}
            <input ref={fileRef} type="file" accept="image/*" hidden onChange={onFileChosen} />
          </div>
        ) : (
          <span />
        )}
        <div className="composer-row-end">
          <div className="composer-menu-anchor" ref={modelRef}>
            <button
              type="button"
              className="composer-model-btn"
              aria-haspopup="menu"
              aria-expanded={modelOpen}
              onClick={() => {
                setMediaOpen(false);
                setModelOpen((open) => !open);
              }}
            >
              <span>{currentLabel}</span>
              <svg
                className={modelOpen ? "composer-chevron open" : "composer-chevron"}
                width="9"
                height="9"
                viewBox="0 0 10 10"
                fill="none"
                stroke="currentColor"
                strokeWidth="1.5"
              >
                <path d="M2 3.5 5 6.5 8 3.5" strokeLinecap="round" strokeLinejoin="round" />
              </svg>
            </button>
            {modelOpen && (
              <div className={isChatPhase ? "composer-menu composer-model-menu up" : "composer-menu composer-model-menu"} role="menu">
                <div className="composer-menu-header">Model</div>
                {providerOptions.map((option) => (
                  <button
                    key={option.id}
                    type="button"
                    role="menuitem"
                    className="composer-menu-item"
                    onClick={() => {
                      onProviderChange(option.id);
                      setModelOpen(false);
                    }}
                  >
                    <span>{option.label}</span>
                    {option.id === provider && <span className="composer-check">✓</span>}
                  </button>
                ))}
              </div>
            )}
          </div>
          <button
            type="button"
            className={canSend ? "composer-send active" : "composer-send"}
            aria-label="Send"
            disabled={disabled || !canSend}
            onClick={() => onSend()}
          >
            <svg width="13" height="13" viewBox="0 0 14 14" fill="none" stroke="currentColor" strokeWidth="1.7">
              <path d="M7 11.5v-9M3 6.5l4-4 4 4" strokeLinecap="round" strokeLinejoin="round" />
            </svg>
          </button>
        </div>
      </div>
      {previewIndex !== null && (
        <ImagePreviewViewer
          images={screenshots.map((s) => s.imageB64)}
          initialIndex={previewIndex}
          onClose={() => setPreviewIndex(null)}
        />
      )}
    </div>
  );
}

export function ExpandIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 14 14" fill="none" stroke="currentColor" strokeWidth="1.4">
      <path d="M8.5 2.5h3v3M5.5 11.5h-3v-3M11.5 2.5 8 6M2.5 11.5 6 8" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
