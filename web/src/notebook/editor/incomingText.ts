// What the editor does with a stored text that another window (or an
// earlier write) has put into the open note, given what the editor holds.
//
// The program's own writer from another window is the save flow's append:
// it reads the note and writes it back with content added at the end. Such a
// text begins with a text this editor loaded or stored, and only its tail is
// new; the tail goes at the end of the editor, so what the user typed stays.

export type IncomingPlan =
  // Nothing new: the editor already holds it, or it is an earlier write of ours.
  | { kind: "none" }
  // The editor holds nothing unsaved: load the stored text.
  | { kind: "load" }
  // The stored text is a known one with `tail` added at its end.
  | { kind: "append"; tail: string }
  // Another change while the editor holds unsaved text: keep the user's text.
  | { kind: "keep" };

export interface IncomingState {
  incoming: string;
  // Texts this editor loaded or stored, oldest first.
  known: readonly string[];
  // The editor's content in stored form.
  local: string;
  // Whether the editor holds something the incoming text was not made from:
  // unsaved typing, or a write of ours that came after the incoming text.
  unsaved: boolean;
}

export function planIncoming({ incoming, known, local, unsaved }: IncomingState): IncomingPlan {
  if (incoming === local || known.includes(incoming)) return { kind: "none" };
  let base: string | null = null;
  for (const k of known) {
    if (k !== "" && incoming.length > k.length && incoming.startsWith(k) && (base === null || k.length > base.length)) base = k;
  }
  if (base !== null) return { kind: "append", tail: incoming.slice(base.length) };
  return unsaved ? { kind: "keep" } : { kind: "load" };
}

// The texts remembered as bases, newest kept.
export const KNOWN_TEXTS = 16;

export function remember(known: string[], text: string): void {
  const i = known.indexOf(text);
  if (i >= 0) known.splice(i, 1);
  known.push(text);
  if (known.length > KNOWN_TEXTS) known.splice(0, known.length - KNOWN_TEXTS);
}
