import { useState } from "react";
import { ErrorBoundary } from "../components/ErrorBoundary";
import { getWindowLabel } from "../native";
import { CaptureOverlay } from "../overlay/CaptureOverlay";
import { NotebookWindow } from "../notebook/NotebookWindow";
import { PopupWindow } from "../popup/PopupWindow";
import { ThemeProvider } from "../theme/ThemeProvider";
import { chooseWindowKind, type LabelReading, type WindowKind } from "./windowKind";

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

export function WindowRouter() {
  // Decided once for the life of the page.
  const [kind] = useState<WindowKind>(decideWindowKind);
  return (
    <ErrorBoundary>
      <WindowView kind={kind} />
    </ErrorBoundary>
  );
}

function WindowView({ kind }: { kind: WindowKind }) {
  if (kind === "overlay") return <CaptureOverlay />;
  if (kind === "notebook") {
    return (
      <ThemeProvider>
        <NotebookWindow />
      </ThemeProvider>
    );
  }
  return (
    <ThemeProvider>
      <PopupWindow />
    </ThemeProvider>
  );
}
