import { describe, expect, it } from "vitest";
import { PreviewState } from "./previewState";

describe("a card shown before the store gave it an id", () => {
  it("edits of it are stored under the id the store knows", () => {
    const state = new PreviewState();
    state.recordStored("stored-1", "page-1");
    expect(state.storedIdOf("page-1")).toBe("stored-1");
    // A re-read keeps showing it under its page id, which still maps back.
    expect(state.apply({ id: "stored-1", role: "note_preview", content: "x" }).id).toBe("page-1");
    expect(state.storedIdOf("page-1")).toBe("stored-1");
  });
  it("a message the store named itself keeps its id", () => {
    expect(new PreviewState().storedIdOf("stored-2")).toBe("stored-2");
  });
});
