import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "katex/dist/katex.min.css";
import "./styles.css";
import { installLinkHandling } from "./native/links";
import { WindowRouter } from "./router/WindowRouter";

installLinkHandling();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <WindowRouter />
    </StrictMode>,
  );
}
