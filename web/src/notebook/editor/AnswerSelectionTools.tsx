// The notebook's answer selection tools: the shared toolkit's reduced
// toolbar on the conversation pane's answers and note-preview cards.
import { useMemo, type RefObject } from "react";
import { invoke } from "../../native";
import { AnswerSelectionLayer } from "../../selection/AnswerSelectionLayer";
import type { AiSettings } from "../../selection/aiSettings";
import { NOTEBOOK_PLACEMENT } from "../../selection/placement";
import type { AnswerMessage, AnswerSurface } from "../../selection/useAnswerSelection";

export interface AnswerSelectionToolsProps {
  // The area holding the answers (bodies of class "chat-message-assistant-body"
  // with their message id in "data-message-id").
  rootRef: RefObject<HTMLElement>;
  findMessage: (id: string) => AnswerMessage | undefined;
  // Shows `content` in place of the stored answer while an edit runs; null
  // shows the stored content again.
  showContent: (messageId: string, content: string | null) => void;
  // The pane's own copy of a message after its edit was stored (or refused):
  // later changes from the store show through again.
  settleContent: (messageId: string, content: string) => void;
  // A preview card's typed text, taken in as its content.
  takeInCard: (messageId: string, markdown: string) => void;
  ai: AiSettings;
}

export function AnswerSelectionTools({ rootRef, findMessage, showContent, settleContent, takeInCard, ai }: AnswerSelectionToolsProps) {
  const surface = useMemo<AnswerSurface>(
    () => ({
      active: true,
      root: () => rootRef.current,
      findMessage,
      showContent,
      takeInCard,
      store: async (id, content) => {
        try {
          await invoke("update_chat_message", { messageId: id, content });
        } finally {
          settleContent(id, content);
        }
      },
      ai,
      placement: NOTEBOOK_PLACEMENT,
      submitNeedsKey: true,
    }),
    [rootRef, findMessage, showContent, settleContent, takeInCard, ai],
  );
  return <AnswerSelectionLayer surface={surface} />;
}
