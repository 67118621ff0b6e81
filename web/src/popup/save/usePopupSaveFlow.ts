import { useMemo, useRef } from "react";
import type { AttachedImage } from "../../components/chatTypes";
import type { Note } from "../../components/records";
import { invoke } from "../../native";
import type { PopupStore } from "../usePopupState";
import type { PreviewField } from "./previewState";
import { SaveFlow } from "./saveFlow";

const TOAST_MS = 3000;

export interface PopupSaveFlow {
  flow: SaveFlow;
  // The save branch of the submit of either composer: `text` is the trimmed
  // composer text, the images are the ones attached now.
  submit: (text: string) => Promise<void>;
  onSaveChoice: (option: string, messageId: string) => void;
  onConfirmSave: (messageId: string) => Promise<{ ok: true } | { ok: false; error: string }>;
  onConfirmPressed: (messageId: string) => void;
  onCancelPreview: (messageId: string) => void;
  onEditPreview: (messageId: string, field: PreviewField, value: string) => void;
}

// The save flow on the popup's state, one flow for the popup's life.
export function usePopupSaveFlow(popup: PopupStore): PopupSaveFlow {
  const store = useRef(popup);
  store.current = popup;
  return useMemo(() => {
    const p = () => store.current;
    const flow = new SaveFlow({
      invoke: (cmd, args) => invoke(cmd, args),
      messages: () => p().latest.current.messages,
      updateMessages: (update) =>
        p().setMessages(update),
      sessionId: () => p().sessionOnScreen.current,
      setSessionId: (id) => p().changeSession(id),
      settings: () => {
        const v = p().latest.current;
        return {
          provider: v.provider,
          claudeKey: v.claudeKey,
          geminiKey: v.geminiKey,
          geminiModel: v.geminiModel,
          openrouterKey: v.openrouterKey,
          openrouterModel: v.openrouterModel,
        };
      },
      notes: () => p().latest.current.notes,
      reloadNotes: () => {
        invoke<Note[]>("get_notes")
          .then((n) => p().setNotes(Array.isArray(n) ? n : []))
          .catch((err) => console.error("Failed to load notes", err));
      },
      showToast: (text) => p().toast.show(text, TOAST_MS),
      setErrorText: (text) => p().setErrorText(text),
      setAgentSteps: (steps) => p().setAgentSteps(steps),
      newId: () => crypto.randomUUID(),
    });
    return {
      flow,
      submit: (text) => {
        const popup = p();
        const images: AttachedImage[] = popup.latest.current.attachedImages;
        if (popup.latest.current.view === "asking") {
          popup.setView("chat");
          popup.setAskText("");
        } else {
          popup.setChatText("");
        }
        popup.setAttachedImages([]);
        return flow.submit(text, images);
      },
      onSaveChoice: (option, messageId) => void flow.onSaveChoice(option, messageId, p().latest.current.attachedImages),
      onConfirmSave: (messageId) => flow.onConfirmSave(messageId),
      onConfirmPressed: (messageId) => flow.onConfirmPressed(messageId),
      onCancelPreview: (messageId) => flow.onCancelPreview(messageId),
      onEditPreview: (messageId, field, value) => flow.onEditPreview(messageId, field, value),
    };
  }, []);
}
