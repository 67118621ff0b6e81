// The stored text of the live editor, kept cheap to ask for. The stored form
// of each top-level block is kept until a change inside that block (seen by
// a MutationObserver) drops it, so a save after typing serializes only the
// blocks typed in. Drawing formulas and plots into their containers changes
// nothing stored and drops nothing.
//
// It also answers whether the content still is what was loaded or last
// stored, without serializing anything while nothing has changed since. The
// loaded content's own stored text is only worked out when it is needed:
// from the forms of the loaded blocks, taken in idle moments (`warm`) or at
// that time for blocks still as loaded, or else from the loaded HTML again.
import { editorHtml, isWidgetContainer, serializeNoteHtml, storedNodeForm, storesNodeByNode, topNodeOf } from "./noteHtml";

interface Loaded {
  index: Map<Node, number>;
  forms: (string | undefined)[];
  blocks: Node[];
  // A loaded block changed before its form was taken: only `whole` can
  // tell the loaded text now.
  lost: boolean;
  whole: () => string;
}

export class StoredText {
  private readonly observer: MutationObserver;
  private forms = new WeakMap<Node, string>();
  // Counts the changes that may alter the stored text.
  private changes = 0;
  // The stored text the content had when `changes` was `baseChanges`: what
  // was loaded or last stored; null while it is not worked out yet.
  private base: string | null = null;
  private baseChanges = 0;
  private loadedContent: Loaded | null = null;

  constructor(private readonly editor: HTMLElement) {
    this.observer = new MutationObserver((records) => this.take(records));
    this.observer.observe(editor, { subtree: true, childList: true, characterData: true, attributes: true });
  }

  dispose(): void {
    this.observer.disconnect();
  }

  // The editor's content was just replaced by loaded content. `whole`
  // works its stored text out from the loaded HTML itself.
  loaded(whole: () => string): void {
    this.sync();
    this.forms = new WeakMap();
    this.base = null;
    this.baseChanges = this.changes;
    const blocks = Array.from(this.editor.childNodes);
    this.loadedContent = {
      index: new Map(blocks.map((b, i) => [b, i])),
      forms: new Array<string | undefined>(blocks.length),
      blocks,
      lost: !storesNodeByNode(this.editor),
      whole,
    };
  }

  // A mark of the content as it is now, for `stored`.
  mark(): number {
    this.sync();
    return this.changes;
  }

  // The content as it was at `at` was stored as `text`.
  stored(text: string, at: number): void {
    if (at < this.baseChanges) return;
    this.base = text;
    this.baseChanges = at;
    this.loadedContent = null;
  }

  // The stored text of the editor's content now.
  text(): string {
    this.sync();
    if (!storesNodeByNode(this.editor)) return serializeNoteHtml(editorHtml(this.editor));
    let out = "";
    for (let child = this.editor.firstChild; child; child = child.nextSibling) out += this.formOf(child);
    return out;
  }

  // Whether the content differs from what was loaded or last stored.
  changed(): boolean {
    this.sync();
    if (this.changes === this.baseChanges) return false;
    return this.text() !== this.baseText();
  }

  // What was loaded or last stored.
  baseText(): string {
    this.sync();
    if (this.base !== null) return this.base;
    const l = this.loadedContent!;
    // Blocks whose form was not taken yet are still as loaded: their form
    // now is the loaded one, and the text of the content shares it.
    this.base = l.lost ? l.whole() : l.blocks.map((b, i) => l.forms[i] ?? this.formOf(b)).join("");
    this.loadedContent = null;
    return this.base;
  }

  // Takes the forms of loaded blocks for about `budgetMs`; answers whether
  // there is nothing left to take.
  warm(budgetMs: number): boolean {
    this.sync();
    const l = this.loadedContent;
    if (!l || l.lost) return true;
    const start = performance.now();
    for (let i = 0; i < l.blocks.length; i++) {
      if (l.forms[i] !== undefined) continue;
      if (performance.now() - start > budgetMs) return false;
      l.forms[i] = this.formOf(l.blocks[i]);
    }
    return true;
  }

  // An edit is about to change what `ranges` cover: the loaded forms of the
  // blocks they touch are taken first, so that the loaded text stays known
  // from the blocks alone.
  keep(ranges: readonly { startContainer: Node; endContainer: Node }[]): void {
    this.sync();
    const l = this.loadedContent;
    if (!l || l.lost) return;
    for (const r of ranges) {
      const first = topNodeOf(r.startContainer, this.editor);
      const last = topNodeOf(r.endContainer, this.editor);
      if (!first || !last) continue;
      for (let n: Node | null = first; n; n = n.nextSibling) {
        const i = l.index.get(n);
        if (i !== undefined && l.forms[i] === undefined) l.forms[i] = this.formOf(n);
        if (n === last) break;
      }
    }
  }

  // Runs `change`, a change of the editor's looks that nothing stored
  // depends on, without it counting as a change of the content. What
  // changed before it is taken in first.
  unobserved(change: () => void): void {
    this.sync();
    change();
    this.observer.takeRecords();
  }

  private sync(): void {
    this.take(this.observer.takeRecords());
  }

  private formOf(node: Node): string {
    if (node.nodeType !== 1) return storedNodeForm(node);
    let form = this.forms.get(node);
    if (form === undefined) {
      form = storedNodeForm(node);
      this.forms.set(node, form);
    }
    return form;
  }

  private take(records: MutationRecord[]): void {
    for (const r of records) {
      if (r.target === this.editor) {
        // The editor's own attributes are not stored.
        if (r.type === "attributes") continue;
        this.changes++;
        // A block taken out, changed and put back in is read again.
        r.addedNodes.forEach((n) => this.drop(n));
        r.removedNodes.forEach((n) => this.touch(n));
        continue;
      }
      const block = this.blockOf(r);
      if (block === undefined) continue;
      this.changes++;
      if (block) this.drop(block);
    }
  }

  private drop(node: Node): void {
    this.forms.delete(node);
    this.touch(node);
  }

  private touch(node: Node): void {
    const l = this.loadedContent;
    if (!l || l.lost) return;
    const i = l.index.get(node);
    if (i !== undefined && l.forms[i] === undefined) l.lost = true;
  }

  // The top-level block a change happened in: null when that is no longer
  // in the editor, undefined when the change cannot alter the stored text
  // (it is inside a widget's rendering).
  private blockOf(r: MutationRecord): Node | null | undefined {
    for (let node: Node | null = r.target; node; node = node.parentNode) {
      const own = node === r.target && r.type === "attributes";
      if (node.nodeType === 1 && !own && isWidgetContainer(node as Element)) return undefined;
      if (node.parentNode === this.editor) return node;
    }
    return null;
  }
}
