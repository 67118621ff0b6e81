import { MessageComposer } from "../../components/MessageComposer";
import type { ProviderOption } from "../../components/chatTypes";
import type { PopupStore } from "../usePopupState";
import { askingPlaceholder, useComposerBindings } from "./composerBindings";

export function AskingView({
  popup,
  providerOptions,
  onSubmit,
}: {
  popup: PopupStore;
  providerOptions: ProviderOption[];
  onSubmit: () => void;
}) {
  const bindings = useComposerBindings(popup);
  return (
    <MessageComposer
      key={popup.chatKey}
      {...bindings}
      value={popup.askText}
      onChange={popup.setAskText}
      onSend={onSubmit}
      placeholder={askingPlaceholder(popup.attachedImages.length)}
      screenshots={popup.attachedImages}
      provider={popup.provider}
      providerOptions={providerOptions}
      onMenuOpenChange={popup.setComposerMenuOpen}
    />
  );
}
