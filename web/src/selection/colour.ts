// The colours of the note toolbar and "Default": a text or background colour
// taken off the highlighted text, inside the highlight and from coloured
// ancestors, which are split around it. Image wrappers, grips, formulas and
// other spans without that colour are left as they are.

export const TEXT_COLOURS: ReadonlyArray<readonly [label: string, value: string, shown?: string]> = [
  ["Default", "inherit", "var(--t2)"],
  ["White", "var(--t1)"],
  ["Gray", "#9CA3AF"],
  ["Red", "#F87171"],
  ["Yellow", "#FBBF24"],
  ["Green", "#34D399"],
  ["Blue", "#60A5FA"],
  ["Purple", "#A78BFA"],
  ["Pink", "#F472B6"],
  ["Orange", "#F97316"],
];

export const BACKGROUNDS: ReadonlyArray<readonly [label: string, value: string]> = [
  ["Default", "transparent"],
  ["Gray", "rgba(156,163,175,0.2)"],
  ["Red", "rgba(248,113,113,0.2)"],
  ["Yellow", "rgba(251,191,36,0.2)"],
  ["Green", "rgba(52,211,153,0.2)"],
  ["Blue", "rgba(96,165,250,0.2)"],
  ["Purple", "rgba(167,139,250,0.2)"],
  ["Pink", "rgba(244,114,182,0.2)"],
  ["Orange", "rgba(249,115,22,0.2)"],
];

const carriesColour = (el: HTMLElement, bg: boolean) =>
  bg ? el.style.backgroundColor !== "" : el.style.color !== "" || (el.nodeName === "FONT" && el.hasAttribute("color"));

const unwrap = (el: Element) => el.replaceWith(...Array.from(el.childNodes));

// A span that is nothing but an (empty) style: taking it away changes nothing else.
const isBareSpan = (el: Element) =>
  el.nodeName === "SPAN" && el.getAttributeNames().every((a) => a === "style") && (el.getAttribute("style") ?? "").trim() === "";

// Content worth keeping in a split piece: text that is not blank, or any
// image, line break, rule or widget.
const KEEP = "img, br, hr, video, canvas, svg, table, [contenteditable='false']";
const hasContent = (el: HTMLElement) => (el.textContent ?? "").trim() !== "" || el.querySelector(KEEP) !== null;

const inWidget = (el: Element, root: Element) => {
  const w = el.parentElement?.closest("[contenteditable='false']");
  return !!w && root.contains(w);
};

function dropColour(el: HTMLElement, bg: boolean) {
  if (bg) el.style.backgroundColor = "";
  else el.style.color = "";
  if ((el.getAttribute("style") ?? "").trim() === "") el.removeAttribute("style");
}

export function clearColour(editor: HTMLElement, marks: readonly HTMLElement[], bg: boolean): void {
  for (const mark of marks) {
    if (!mark.isConnected) continue;
    for (const el of Array.from(mark.querySelectorAll<HTMLElement>("font, span"))) {
      if (inWidget(el, mark) || !carriesColour(el, bg)) continue;
      if (!bg && el.nodeName === "FONT") {
        el.removeAttribute("color");
        if (el.attributes.length === 0) unwrap(el);
        continue;
      }
      dropColour(el, bg);
      if (el.nodeName === "SPAN" && el.attributes.length === 0) unwrap(el);
    }
    let child: HTMLElement = mark;
    let ancestor = mark.parentElement;
    while (ancestor && ancestor !== editor) {
      const next = ancestor.parentElement;
      if (carriesColour(ancestor, bg)) {
        const before = ancestor.cloneNode(false) as HTMLElement;
        const after = ancestor.cloneNode(false) as HTMLElement;
        while (ancestor.firstChild && ancestor.firstChild !== child) before.append(ancestor.firstChild);
        while (child.nextSibling) after.append(child.nextSibling);
        const parent = ancestor.parentNode!;
        if (hasContent(before)) parent.insertBefore(before, ancestor);
        else Array.from(before.childNodes).forEach((n) => parent.insertBefore(n, ancestor));
        parent.insertBefore(child, ancestor);
        if (hasContent(after)) parent.insertBefore(after, ancestor);
        else Array.from(after.childNodes).forEach((n) => parent.insertBefore(n, ancestor));
        ancestor.remove();
      } else if (isBareSpan(ancestor)) {
        const keep = ancestor.parentElement;
        unwrap(ancestor);
        ancestor = keep;
        continue;
      } else {
        child = ancestor;
      }
      ancestor = next;
    }
  }
}
