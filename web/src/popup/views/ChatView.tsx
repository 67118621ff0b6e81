import { motion } from "motion/react";
import { ChatMessageList, type ChatMessageListProps } from "../../components/ChatMessageList";
import { MessageComposer } from "../../components/MessageComposer";
import type { ProviderOption } from "../../components/chatTypes";
import type { PopupStore } from "../usePopupState";
import { chatPlaceholder, useComposerBindings } from "./composerBindings";

// The save flow's callbacks on the message list.
export type ChatListActions = Pick<
  ChatMessageListProps,
  "onSaveChoice" | "onConfirmSave" | "onConfirmPressed" | "onCancelPreview" | "onEditPreview"
>;

export function ChatView({
  popup,
  providerOptions,
  onSubmit,
  listActions,
  onOpenNote,
}: {
  popup: PopupStore;
  providerOptions: ProviderOption[];
  onSubmit: () => void;
  listActions: ChatListActions;
  onOpenNote: (noteId: string) => void;
}) {
  const bindings = useComposerBindings(popup);
  return (
    <>
      <ChatMessageList
        messages={popup.messages}
        isLoading={popup.answering}
        agentSteps={popup.agentSteps}
        notes={popup.notes}
        {...listActions}
        onSelectNote={onOpenNote}
        onViewNote={onOpenNote}
        onPreviewOpenChange={popup.setListPreviewOpen}
        onContentHeight={popup.setContentHeight}
      />
      <div className="popup-chat-composer">
        <MessageComposer
          key={popup.chatKey}
          {...bindings}
          value={popup.chatText}
          onChange={popup.setChatText}
          onSend={onSubmit}
          placeholder={chatPlaceholder(popup.attachedImages.length)}
          disabled={popup.answering}
          screenshots={popup.attachedImages}
          provider={popup.provider}
          providerOptions={providerOptions}
          isChatPhase
        />
      </div>
      {popup.errorText !== "" && (
        <motion.div
          className="popup-error"
          role="alert"
          initial={{ opacity: 0, y: 10 }}
          animate={{ opacity: 1, y: 0 }}
        >
          {popup.errorText}
        </motion.div>
      )}
    </>
  );
}
