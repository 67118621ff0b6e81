// The editor's widgets, rendered into their containers inside the editable
// body from outside the body's own render (the body is never re-rendered).
import katex from "katex";
import { useLayoutEffect, useRef } from "react";
import { createPortal } from "react-dom";
import { FunctionPlot } from "../../plot";
import type { EditorWidget } from "./noteHtml";

export function MathFormula({ formula, isBlock }: { formula: string; isBlock: boolean }) {
  const ref = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    try {
      katex.render(formula, el, { displayMode: isBlock, throwOnError: false });
    } catch {
      el.textContent = formula;
    }
  }, [formula, isBlock]);
  return <span ref={ref} />;
}

export function EditorWidgets({ widgets }: { widgets: EditorWidget[] }) {
  return (
    <>
      {widgets.map((w) =>
        createPortal(
          w.type === "math" ? <MathFormula formula={w.config} isBlock={w.isBlock} /> : <FunctionPlot config={w.config} />,
          w.container,
          w.id,
        ),
      )}
    </>
  );
}
