import { lazy, Suspense, useState } from "react";
import { ErrorBoundary } from "../components/ErrorBoundary";
import { getWindowLabel, holdEarlyEvents } from "../native";
import { ThemeProvider } from "../theme/ThemeProvider";
import { OnceShown } from "./OnceShown";
import { chooseWindowKind, type LabelReading, type WindowKind } from "./windowKind";

// Each window loads only its own view's code: the overlay neither the
// answer rendering nor the editor, the popup not the notebook's editor and
// library. The notebook, hidden at start, loads its view when first shown.
const CaptureOverlay = lazy(() => import("../overlay/CaptureOverlay").then((m) => ({ default: m.CaptureOverlay })));
const NotebookWindow = lazy(() => import("../notebook/NotebookWindow").then((m) => ({ default: m.NotebookWindow })));
const PopupWindow = lazy(() => import("../popup/PopupWindow").then((m) => ({ default: m.PopupWindow })));

function readLabel(): LabelReading {
  try {
    return { ok: true, label: getWindowLabel() };
  } catch (error) {
    return { ok: false, error };
  }
}

export function decideWindowKind(): WindowKind {
  return chooseWindowKind(readLabel(), window.location.hash, window.location.href);
}

// What the native side and the other windows may send to a window while its
// view's code is still loading (for the notebook: until it is first shown);
// the view gets it once it listens. The notebook's view reads the notes and
// the settings when it mounts, so their change events need no holding.
const EARLY_EVENTS: Record<WindowKind, readonly string[]> = {
  main: ["navigate", "selected-text", "new-chat", "continue-chat", "screenshot-captured"],
  notebook: ["navigate"],
  overlay: ["show-overlay"],
};

function startWindow(): WindowKind {
  const kind = decideWindowKind();
  holdEarlyEvents(EARLY_EVENTS[kind]);
  return kind;
}

export function WindowRouter() {
  // Decided once for the life of the page.
  const [kind] = useState<WindowKind>(startWindow);
  return (
    <ErrorBoundary>
      <WindowView kind={kind} />
    </ErrorBoundary>
  );
}

// A view that fails to load shows the boundary's reload line.
function WindowView({ kind }: { kind: WindowKind }) {
  if (kind === "overlay") {
    return (
      <Suspense fallback={null}>
        <CaptureOverlay />
      </Suspense>
    );
  }
  return (
    <ThemeProvider>
      <Suspense fallback={null}>
        {kind === "notebook" ? (
          <OnceShown>
            <NotebookWindow />
          </OnceShown>
        ) : (
          <PopupWindow />
        )}
      </Suspense>
    </ThemeProvider>
  );
}
