import { lazy, Suspense, useState } from "react";
import { ErrorBoundary } from "../components/ErrorBoundary";
import { getWindowLabel, holdEarlyEvents } from "../native";
import { hasAnyKey, readProviderSettings } from "../settings/providerSettings";
import { runWhenIdle } from "../render/idleSteps";
import { ThemeProvider } from "../theme/ThemeProvider";
import { createWake, OnceShown } from "./OnceShown";
import { chooseWindowKind, type LabelReading, type WindowKind } from "./windowKind";

// Each window loads only its own view's code: the overlay neither the
// answer rendering nor the editor, the popup not the notebook's editor and
// library. The popup and the notebook, hidden at start, load and mount
// their views when needed (see OnceShown below). The popup, which the user
// calls up for a quick question, loads its code before that, in an idle
// moment after the page has started, so that its first show does not wait
// for it; it mounts when first shown all the same.
const loadPopup = () => import("../popup/PopupWindow");
const CaptureOverlay = lazy(() => import("../overlay/CaptureOverlay").then((m) => ({ default: m.CaptureOverlay })));
const NotebookWindow = lazy(() => import("../notebook/NotebookWindow").then((m) => ({ default: m.NotebookWindow })));
const PopupWindow = lazy(() => loadPopup().then((m) => ({ default: m.PopupWindow })));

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
// view's code is still loading (for the popup and the notebook: until it is
// mounted); the view gets it once it listens. Both views read the notes, the
// chats and the settings when they mount, so the change events of those need
// no holding.
const EARLY_EVENTS: Record<WindowKind, readonly string[]> = {
  main: ["navigate", "selected-text", "new-chat", "continue-chat", "screenshot-captured"],
  notebook: ["navigate"],
  overlay: ["show-overlay"],
};

// The popup and the notebook are created hidden and may stay so for long:
// each mounts its view when first shown. The popup mounts at once when it
// must show itself: for onboarding (no provider key set), or for an event
// on which its view shows the window.
const SHOWS_POPUP: ReadonlySet<string> = new Set(["selected-text", "new-chat", "continue-chat", "screenshot-captured"]);
const wakePopup = createWake();

function startWindow(): WindowKind {
  const kind = decideWindowKind();
  holdEarlyEvents(EARLY_EVENTS[kind], (name) => {
    if (kind === "main" && SHOWS_POPUP.has(name)) wakePopup.fire();
  });
  if (kind === "main" && document.hidden) {
    // A failed read counts as a key set, as the popup's own read does.
    readProviderSettings().then((s) => hasAnyKey(s) || wakePopup.fire(), () => {});
    // A failure here is left to the view's own load when it mounts.
    runWhenIdle([() => void loadPopup().catch(() => {})]);
  }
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
          <OnceShown wake={wakePopup}>
            <PopupWindow />
          </OnceShown>
        )}
      </Suspense>
    </ThemeProvider>
  );
}
