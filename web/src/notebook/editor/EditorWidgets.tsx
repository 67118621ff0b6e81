// The editor's widgets, rendered into their containers inside the editable
// body from outside the body's own render (the body is never re-rendered).
// Only the widgets that `LazyWidgets` has let through are rendered; the
// others keep an empty container until their turn.
import katex from "katex";
import { memo, useLayoutEffect, useRef, useSyncExternalStore } from "react";
import { createPortal } from "react-dom";
import { FunctionPlot } from "../../plot";
import type { LazyWidgets } from "./lazyWidgets";

export const MathFormula = memo(function MathFormula({ formula, isBlock }: { formula: string; isBlock: boolean }) {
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
});

// Renders again only when the rendered set changes, not with every render of
// the editor (a save re-renders the notebook around it).
export const EditorWidgets = memo(function EditorWidgets({ lazy }: { lazy: LazyWidgets }) {
  const { widgets, rendered } = useSyncExternalStore(lazy.subscribe, lazy.snapshot);
  return (
    <>
      {widgets.map((w) =>
        rendered.has(w.id)
          ? createPortal(
              w.type === "math" ? <MathFormula formula={w.config} isBlock={w.isBlock} /> : <FunctionPlot config={w.config} />,
              w.container,
              w.id,
            )
          : null,
      )}
    </>
  );
});
