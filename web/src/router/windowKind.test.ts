import { describe, expect, it, vi } from "vitest";
import { chooseWindowKind, type LabelReading } from "./windowKind";

const label = (l: string): LabelReading => ({ ok: true, label: l });
const unreadable: LabelReading = { ok: false, error: new Error("no shell") };

describe("choosing the view", () => {
  it.each([
    ["main label", label("main"), "", "zelu://app/", "main"],
    ["overlay label", label("overlay"), "#overlay", "zelu://app/#overlay", "overlay"],
    ["notebook label", label("notebook"), "#notebook", "zelu://app/#notebook", "notebook"],
    ["the label wins over the address", label("overlay"), "#notebook", "zelu://app/#notebook", "overlay"],
    ["main label with an overlay address", label("main"), "#overlay", "zelu://app/#overlay", "main"],
    ["unknown label, overlay fragment", label("other"), "#overlay", "zelu://app/#overlay", "overlay"],
    ["unknown label, notebook address", label("x"), "", "http://localhost:5174/notebook", "notebook"],
    ["unknown label, plain address", label("_keepalive"), "", "zelu://app/", "main"],
    ["unreadable, both words: overlay first", unreadable, "#notebook", "zelu://app/overlay#notebook", "overlay"],
    ["unreadable, notebook", unreadable, "#notebook", "zelu://app/#notebook", "notebook"],
    ["unreadable, nothing", unreadable, "", "", "main"],
  ] as const)("%s", (_n, reading, fragment, address, want) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(chooseWindowKind(reading, fragment, address)).toBe(want);
  });

  it("logs an unreadable label", () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    chooseWindowKind(unreadable, "", "");
    expect(err).toHaveBeenCalledWith("Error getting webview label:", unreadable.ok ? null : unreadable.error);
  });
});
