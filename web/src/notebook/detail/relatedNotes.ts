import type { Note } from "../types";

export interface RelatedEntry<N> {
  note: N;
  reason: string | null;
}

type Linked = Pick<Note, "id" | "related_notes">;

function parseList(text: string | null): unknown[] | null {
  if (text == null || text === "") return [];
  const value: unknown = JSON.parse(text);
  return Array.isArray(value) ? value : [];
}

// Parsed lists of the listed notes, kept per record: the list is replaced
// on every reload, so a stale entry can never be read.
const incomingCache = new WeakMap<object, unknown[] | null>();

function listedLinks(note: Linked): unknown[] | null {
  if (incomingCache.has(note)) return incomingCache.get(note)!;
  let list: unknown[] | null;
  try {
    list = parseList(note.related_notes);
  } catch {
    list = null;
  }
  incomingCache.set(note, list);
  return list;
}

function entryId(entry: unknown): string | null {
  if (typeof entry === "string") return entry;
  if (entry && typeof entry === "object" && typeof (entry as { id?: unknown }).id === "string") return (entry as { id: string }).id;
  return null;
}

function entryReason(entry: unknown): string | null {
  const r = entry && typeof entry === "object" ? (entry as { reason?: unknown }).reason : undefined;
  return typeof r === "string" ? r : null;
}

// The active note's related notes: its own links first (stored order, only
// notes that still exist), then the listed notes that link to it.
export function relatedNotesOf<N extends Linked>(
  active: Linked,
  notes: readonly N[],
  log: (message: string, err: unknown) => void = (m, e) => console.error(m, e),
): RelatedEntry<N>[] {
  const byId = new Map<string, N>();
  for (const n of notes) byId.set(n.id, n);

  let outgoing: unknown[] = [];
  try {
    outgoing = parseList(active.related_notes) ?? [];
  } catch (err) {
    log("Failed to parse related_notes JSON on selected note", err);
  }

  const merged = new Map<string, RelatedEntry<N>>();
  for (const entry of outgoing) {
    if (!entry || typeof entry !== "object") continue;
    const id = entryId(entry);
    if (!id) continue;
    const note = byId.get(id);
    if (!note) continue;
    const existing = merged.get(id);
    if (existing) existing.reason = entryReason(entry);
    else merged.set(id, { note, reason: entryReason(entry) });
  }

  for (const other of notes) {
    if (other.id === active.id || merged.has(other.id)) continue;
    // A list that holds the id neither as written nor with escapes cannot
    // link to it: most lists are passed over without being parsed.
    const text = other.related_notes;
    if (!text || (!text.includes(active.id) && !text.includes("\\"))) continue;
    const links = listedLinks(other);
    if (!links) continue;
    const entry = links.find((e) => entryId(e) === active.id);
    if (entry === undefined) continue;
    merged.set(other.id, { note: other, reason: typeof entry === "string" ? "Related note" : entryReason(entry) });
  }
  return [...merged.values()];
}
