// The conversation pane of the notebook's chats mode.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ChatMessageList } from "../../components/ChatMessageList";
import { MessageComposer } from "../../components/MessageComposer";
import { invoke } from "../../native";
import { AnswerSelectionTools } from "../editor/AnswerSelectionTools";
import type { ConversationPaneProps } from "../slots";
import { useConversation } from "./useConversation";
import "./ConversationPane.css";

export function ConversationPane(props: ConversationPaneProps) {
  const conv = useConversation({
    sessions: props.sessions,
    selectedSessionId: props.selectedSessionId,
    reloadSessions: props.reloadSessions,
    provider: props.provider,
    apiKey: props.apiKey,
    geminiModel: props.geminiModel,
    openrouterModel: props.openrouterModel,
    onContinueChat: (session, messages) => props.onContinueChat(session as (typeof props.sessions)[number], messages),
  });

  const { registerApi } = props;
  const openInPopup = conv.openSessionInPopup;
  useEffect(() => {
    registerApi({ openSessionInPopup: (id?: string) => void openInPopup(id) });
    return () => registerApi(null);
  }, [registerApi, openInPopup]);

  // What the answer tools show in place of a stored answer while they rewrite it.
  const [shown, setShown] = useState<Record<string, string>>({});
  useEffect(() => setShown({}), [props.selectedSessionId]);
  const messages = useMemo(
    () => conv.messages.map((m) => (shown[m.id] !== undefined ? { ...m, content: shown[m.id] } : m)),
    [conv.messages, shown],
  );
  const messagesRef = useRef(messages);
  messagesRef.current = messages;
  const findMessage = useCallback((id: string) => messagesRef.current.find((m) => m.id === id), []);
  const showContent = useCallback((id: string, content: string | null) => {
    setShown((all) => {
      const next = { ...all };
      if (content === null) delete next[id];
      else next[id] = content;
      return next;
    });
  }, []);
  const { setMessageContent } = conv;
  const settleContent = useCallback(
    (id: string, content: string) => {
      setMessageContent(id, content);
      showContent(id, null);
    },
    [setMessageContent, showContent],
  );
  const { editPreview } = conv;
  const takeInCard = useCallback((id: string, markdown: string) => editPreview(id, "content", markdown), [editPreview]);

  const listRef = useRef<HTMLDivElement>(null);
  const ai = useMemo(
    () => ({ provider: props.provider, apiKey: props.apiKey, geminiModel: props.geminiModel, openrouterModel: props.openrouterModel }),
    [props.provider, props.apiKey, props.geminiModel, props.openrouterModel],
  );

  if (props.selectedSessionId === null) return <div className="nc-empty">Select a conversation to view</div>;
  if (conv.loading) return <div className="nc-loading">Loading…</div>;

  return (
    <div className="nc-pane">
      <div className="nc-messages" ref={listRef}>
        <ChatMessageList
          messages={messages}
          isLoading={conv.sending}
          notes={props.notes}
          onSelectNote={(id) => props.onSelectNote(id)}
          onConfirmSave={conv.confirmSave}
          onCancelPreview={conv.cancelPreview}
          onEditPreview={conv.editPreview}
        />
      </div>
      <AnswerSelectionTools
        rootRef={listRef}
        findMessage={findMessage}
        showContent={showContent}
        settleContent={settleContent}
        takeInCard={takeInCard}
        ai={ai}
      />
      <div className="nc-composer">
        {conv.sendError !== "" && (
          <div className="nc-send-error" role="alert">
            {conv.sendError}
          </div>
        )}
        {props.apiKey.trim() !== "" ? (
          <MessageComposer
            value={conv.input}
            onChange={conv.setInput}
            onSend={() => void conv.sendConversationMessage()}
            placeholder="Ask a follow-up or say 'save this'..."
            disabled={conv.sending}
            screenshots={conv.pendingImages}
            onRemoveScreenshotAtIndex={conv.removeImageAt}
            onCapture={() => void invoke("show_overlay_cmd").catch(() => {})}
            onUploadImage={conv.addImage}
            provider={props.provider ?? "claude"}
            onProviderChange={props.onProviderChange}
            providerOptions={props.providerOptions}
            isChatPhase
          />
        ) : (
          <div className="nc-nokey">Please configure an API key in settings to continue chatting.</div>
        )}
      </div>
    </div>
  );
}
