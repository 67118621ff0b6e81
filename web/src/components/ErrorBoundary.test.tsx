// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, it, vi } from "vitest";
import { ErrorBoundary } from "./ErrorBoundary";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function Thrower(): never {
  throw new Error("NotFoundError: the node to be removed is not a child of this node");
}

it("a view that throws leaves a reload line and the error on the console", () => {
  const errors = vi.spyOn(console, "error").mockImplementation(() => {});
  const host = document.createElement("div");
  document.body.replaceChildren(host);
  const root = createRoot(host);
  act(() =>
    root.render(
      <ErrorBoundary>
        <Thrower />
      </ErrorBoundary>,
    ),
  );
  expect(host.textContent).toBe("Something went wrong — reload");
  expect(host.querySelector("button")?.textContent).toBe("reload");
  expect(errors.mock.calls.some((c) => c[0] === "Window view failed:")).toBe(true);
  act(() => root.unmount());
  errors.mockRestore();
});
