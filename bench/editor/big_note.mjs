// The large note of the editor benchmark, the same for Chromium and for the
// real program: about 300 KB of UTF-8 holding 200 formulas, 10 plots and 5
// images among paragraphs of text. Run on its own it prints the note.
//   node bench/editor/big_note.mjs > note.html

// A 1×1 PNG, padded to about 32 KB like a real screenshot's data.
const PIXEL_PNG_B64 =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

export function bigNote() {
  const image = `data:image/png;base64,${PIXEL_PNG_B64}${"A".repeat(32000)}`;
  const parts = [];
  for (let i = 0; i < 200; i++) {
    parts.push(`<p>Paragraph ${i} with a formula $x_{${i}}^2 + \\frac{a}{b} = \\sqrt{${i}}$ and some words ${"lorem ipsum ".repeat(56)}</p>`);
    if (i % 20 === 0) parts.push(`<pre><code class="language-plot">fn: sin(${(i % 5) + 1}*x)\nxmin: -5\nxmax: 5\nymin: -2\nymax: 2</code></pre>`);
    if (i % 40 === 0) parts.push(`<p><span class="note-image-wrapper" contenteditable="false"><img src="${image}" style="width: 300px;"></span></p>`);
  }
  return parts.join("");
}

if (import.meta.url === `file://${process.argv[1]}`) process.stdout.write(bigNote());
