// The popup's answer selection tools: the shared toolkit on the chat's
// answers and note-preview cards. The note-assistant shortcut writes at a
// card's caret; edits are stored under the id the store gave the message.
import { useMemo } from "react";
import { invoke } from "../../native";
import { AnswerSelectionLayer } from "../../selection/AnswerSelectionLayer";
import type { AiSettings } from "../../selection/aiSettings";
import { POPUP_PLACEMENT } from "../../selection/placement";
import type { AnswerSurface } from "../../selection/useAnswerSelection";
import { previewState } from "../save/previewState";

export interface SelectableMessage {
  id: string;
  content: string;
}

export interface PopupSelectionToolsProps {
  // The popup shows its "chat" view.
  active: boolean;
  messages: readonly SelectableMessage[];
  // Shows a new content for a message (the popup's own message list).
  setMessageContent: (messageId: string, content: string) => void;
  ai: AiSettings;
  // The key press is the note-assistant shortcut.
  isNoteAssistantKey: (e: KeyboardEvent) => boolean;
}

export function PopupSelectionTools(props: PopupSelectionToolsProps) {
  const { active, messages, setMessageContent, ai, isNoteAssistantKey } = props;
  const surface = useMemo<AnswerSurface>(
    () => ({
      active,
      findMessage: (id) => messages.find((m) => m.id === id),
      showContent: setMessageContent,
      takeInCard: setMessageContent,
      store: async (id, content) => {
        await invoke("update_chat_message", { messageId: await previewState.storedIdOnceWritten(id), content });
      },
      ai,
      placement: POPUP_PLACEMENT,
      submitNeedsKey: false,
      isInsertKey: isNoteAssistantKey,
    }),
    [active, messages, setMessageContent, ai, isNoteAssistantKey],
  );
  return <AnswerSelectionLayer surface={surface} />;
}
