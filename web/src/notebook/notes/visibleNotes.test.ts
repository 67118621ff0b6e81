import { describe, expect, it } from "vitest";
import type { LibrarySelection } from "../types";
import { visibleNotes } from "./visibleNotes";

interface N {
  id: string;
  title: string | null;
  text: string | null;
  question: string | null;
  starred: boolean;
  subject: string | null;
}
const note = (id: string, over: Partial<N> = {}): N => ({ id, title: null, text: null, question: null, starred: false, subject: null, ...over });

const notes: N[] = [
  note("titled", { title: "Photosynthesis basics", text: "<p>chlorophyll and light</p>", subject: "Biology" }),
  note("untitled", { text: '<p class="hl">Mitochondria</p><mark>energy</mark>', subject: "Biology", starred: true }),
  note("question-only", { question: "What is entropy?", subject: "Physics" }),
  note("empty-title", { title: "", text: "<p>Kinetic energy</p>", subject: "physics" }),
  note("nothing"),
];

const ids = (sel: LibrarySelection, search: string) => visibleNotes(notes, sel, search).map((n) => n.id);

describe("visibleNotes", () => {
  it.each<[string, LibrarySelection, string, string[]]>([
    ["empty search shows every note of All Notes", "all", "", ["titled", "untitled", "question-only", "empty-title", "nothing"]],
    ["a titled note is not found by its text", "all", "chlorophyll", []],
    ["capitals find a lower-case title", "all", "PHOTO", ["titled"]],
    ["an untitled note is found by its HTML, tag names included", "all", "mark", ["untitled"]],
    ["an untitled note is found by an attribute value", "all", "class=\"hl", ["untitled"]],
    ["an empty title falls back to the text", "all", "kinetic", ["empty-title"]],
    ["without title and text the question is searched", "all", "entropy", ["question-only"]],
    ["a search matching nothing", "all", "zzz", []],
    ["a subject narrows to its exact name", { subject: "Physics" }, "", ["question-only"]],
    ["subjects differing in case are different", { subject: "physics" }, "", ["empty-title"]],
    ["search under a subject narrows that subject", { subject: "Biology" }, "mito", ["untitled"]],
    ["Starred shows only starred notes", "starred", "", ["untitled"]],
    ["search under Starred stays within starred notes", "starred", "photo", []],
    ["chats mode lists no notes", "chats", "", []],
  ])("%s", (_name, sel, search, expected) => {
    expect(ids(sel, search)).toEqual(expected);
  });
});
