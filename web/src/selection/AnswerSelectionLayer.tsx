// The toolbar or the question panel of the answer selection tools.
import { AnswerPanel, ReducedToolbar } from "./SelectionPanels";
import { useAnswerSelection, type AnswerSurface } from "./useAnswerSelection";

export function AnswerSelectionLayer({ surface }: { surface: AnswerSurface }) {
  const t = useAnswerSelection(surface);
  if (!t.anchor) return null;
  if (t.showPanel) return <AnswerPanel anchor={t.anchor} answer={t.answer ?? ""} waiting={t.processing} onDismiss={t.dismiss} />;
  return (
    <ReducedToolbar
      ref={t.fieldRef}
      anchor={t.anchor}
      processing={t.processing}
      hasKey={t.hasKey}
      value={t.instruction}
      onChange={t.setInstruction}
      onSubmit={t.submitSelectionInstruction}
      onEscape={t.escape}
    />
  );
}
