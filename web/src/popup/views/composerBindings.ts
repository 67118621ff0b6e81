import { useCallback } from "react";
import { invoke, isInsideShell } from "../../native";
import type { PopupStore } from "../usePopupState";

// The composer callbacks shared by the "asking" and "chat" views.
export function useComposerBindings(popup: PopupStore) {
  const { setAttachedImages, setInputHeight, setComposerPreviewOpen, setProvider, chatOnScreen, chatKey } = popup;
  // A pasted or uploaded image is re-encoded before it arrives; by then the
  // user may have left the chat it was added in (a composer that leaves with
  // its view lives on through the view's exit). It joins only its own chat.
  const onUploadImage = useCallback(
    (imageB64: string) => {
      if (chatOnScreen.current !== chatKey) return;
      setAttachedImages((list) => [...list, { imageB64, width: 0, height: 0 }]);
    },
    [setAttachedImages, chatOnScreen, chatKey],
  );
  const onRemoveScreenshotAtIndex = useCallback(
    (index: number) => setAttachedImages((list) => list.filter((_, i) => i !== index)),
    [setAttachedImages],
  );
  const onCapture = useCallback(() => {
    if (isInsideShell()) invoke("show_overlay_cmd").catch(() => {});
  }, []);
  return {
    onUploadImage,
    onRemoveScreenshotAtIndex,
    onCapture,
    onHeightChange: setInputHeight,
    onPreviewOpenChange: setComposerPreviewOpen,
    onProviderChange: setProvider,
  };
}

export function askingPlaceholder(imageCount: number): string {
  if (imageCount === 0) return "Ask me anything…";
  if (imageCount === 1) return "Ask anything about this screenshot…";
  return `Ask anything about these ${imageCount} screenshots…`;
}

export function chatPlaceholder(imageCount: number): string {
  return imageCount > 0 ? "Ask about this screenshot…" : "Ask a follow-up or say 'save this'…";
}
