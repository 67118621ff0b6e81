import { memo, useEffect, useState } from "react";
import { AssistantAnswer } from "../render/AssistantAnswer";
import { NotePreviewCard, type PreviewField } from "./save/NotePreviewCard";
import { SaveOptionsBubble } from "./save/SaveOptionsBubble";
import type { Note } from "./records";
import { ImagePreviewViewer } from "./ImagePreviewViewer";
import { ExpandIcon } from "./MessageComposer";
import { imageSource } from "./imageSource";

export type { PreviewField };

export interface ChatMessageBubbleProps {
  id: string;
  role: string;
  content: string;
  screenshot?: string | null;
  screenshots?: string[] | null;
  actionOptions?: string[] | null;
  previewTitle?: string | null;
  previewSubject?: string | null;
  previewTags?: string[] | null;
  savedNoteId?: string | null;
  onActionChoice?: (option: string, messageId: string) => void;
  onConfirmSave?: (messageId: string) => void | Promise<unknown>;
  onConfirmPressed?: (messageId: string) => void;
  onCancelPreview?: (messageId: string) => void;
  onEditPreview?: (messageId: string, field: PreviewField, value: string) => void;
  onViewNote?: (noteId: string) => void;
  notes?: Note[];
  onSelectNote?: (noteId: string) => void;
  onPreviewOpenChange?: (open: boolean, messageId: string) => void;
}

// The images of a user message: its list when it has one, else its one image.
export function userImages(screenshots?: string[] | null, screenshot?: string | null): string[] {
  if (screenshots && screenshots.length > 0) return screenshots;
  return screenshot ? [screenshot] : [];
}

const NO_NOTES: Note[] = [];

function ChatMessageBubbleImpl(props: ChatMessageBubbleProps) {
  const { id, role, content, onPreviewOpenChange } = props;
  const [previewIndex, setPreviewIndex] = useState<number | null>(null);
  const previewOpen = previewIndex !== null;

  // A bubble that goes away with its viewer open (a re-read of the chat gives
  // its message a new id) takes the viewer with it: it is reported closed.
  useEffect(() => {
    onPreviewOpenChange?.(previewOpen, id);
    return () => {
      if (previewOpen) onPreviewOpenChange?.(false, id);
    };
  }, [previewOpen, id, onPreviewOpenChange]);

  if (role === "note_preview") {
    return (
      <NotePreviewCard
        id={id}
        title={props.previewTitle || "Untitled Note"}
        subject={props.previewSubject ?? null}
        tags={props.previewTags ?? null}
        content={content}
        savedNoteId={props.savedNoteId ?? null}
        onConfirm={() => props.onConfirmSave?.(id)}
        onConfirmPressed={() => props.onConfirmPressed?.(id)}
        onCancel={() => props.onCancelPreview?.(id)}
        onEdit={(field, value) => props.onEditPreview?.(id, field, value)}
        onViewNote={(noteId) => props.onViewNote?.(noteId)}
      />
    );
  }
  if (role === "action") {
    return (
      <SaveOptionsBubble
        question={content}
        options={props.actionOptions ?? null}
        onChoose={(option) => props.onActionChoice?.(option, id)}
      />
    );
  }
  if (role !== "user") {
    return (
      <AssistantAnswer
        id={id}
        content={content}
        notes={props.notes ?? NO_NOTES}
        onSelectNote={(noteId) => props.onSelectNote?.(noteId)}
      />
    );
  }

  const images = userImages(props.screenshots, props.screenshot);
  const several = images.length > 1;
  return (
    <div className="chat-user">
      {images.length > 0 && (
        <div className="chat-user-thumbs">
          {images.map((image, index) => (
            <div
              key={index}
              className={several ? "thumbnail-wrapper chat-user-thumb several" : "thumbnail-wrapper chat-user-thumb"}
              onClick={() => setPreviewIndex(index)}
            >
              <img src={imageSource(image)} alt={`Screenshot ${index + 1}`} draggable={false} />
              <div className="thumbnail-overlay">
                <ExpandIcon />
              </div>
            </div>
          ))}
        </div>
      )}
      {content.trim() !== "" && <div className="chat-message-user-body">{content}</div>}
      {previewIndex !== null && (
        <ImagePreviewViewer images={images} initialIndex={previewIndex} onClose={() => setPreviewIndex(null)} />
      )}
    </div>
  );
}

export const ChatMessageBubble = memo(ChatMessageBubbleImpl);
