import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles.css";
import "katex/dist/katex.min.css";
import { installLinkHandling } from "./native/links";
import { WindowRouter } from "./router/WindowRouter";
import { loadTypeface } from "./theme/typeface";

installLinkHandling();
loadTypeface();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <WindowRouter />
    </StrictMode>,
  );
}
