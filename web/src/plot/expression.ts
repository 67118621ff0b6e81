// The plot widget's expressions: a small recursive-descent parser over the
// operators + - * / ^, the functions sin cos tan sqrt abs exp log ln, the
// constants pi and e and the variable x.
//
// - Unary minus binds looser than "^": -x^2 is -(x^2); "^" groups from the
//   right: 2^3^2 is 2^9.
// - A factor written directly after another without an operator multiplies,
//   unless it is a bare number: 2pi, 3x, 2(x+1), (x+1)(x-1), xsin(x).
// - A function takes one signed primary: sin x, sin(x)^2 is (sin x)^2,
//   sin-x is sin(-x).
// - Anything the grammar cannot use is an error, never silently ignored.

export type PlotExpr =
  | { kind: "num"; value: number }
  | { kind: "x" }
  | { kind: "neg"; arg: PlotExpr }
  | { kind: "fn"; name: FunctionName; arg: PlotExpr }
  | { kind: "bin"; op: "+" | "-" | "*" | "/" | "^"; left: PlotExpr; right: PlotExpr };

export type FunctionName = "sin" | "cos" | "tan" | "sqrt" | "abs" | "exp" | "log" | "ln";

// Longest first, so "sqrt" is not read as something shorter and "exp" wins
// over the constant e.
const WORDS: Array<[string, "fn" | "const" | "x"]> = [
  ["sqrt", "fn"], ["sin", "fn"], ["cos", "fn"], ["tan", "fn"], ["abs", "fn"], ["exp", "fn"], ["log", "fn"],
  ["ln", "fn"], ["pi", "const"], ["π", "const"], ["e", "const"], ["x", "x"],
];

export const MAX_DEPTH = 200;

export class PlotParseError extends Error {}

export function parsePlotExpression(source: string): PlotExpr {
  const text = source.toLowerCase().replace(/\s+/g, "");
  let pos = 0;
  let depth = 0;

  const fail = (message: string): never => {
    throw new PlotParseError(message);
  };
  const describe = () => (pos < text.length ? `"${text[pos]}" at position ${pos + 1}` : "end of expression");
  const enter = () => {
    if (++depth > MAX_DEPTH) fail("Expression is nested too deeply");
  };

  const wordAt = (): [string, "fn" | "const" | "x"] | null => {
    for (const w of WORDS) if (text.startsWith(w[0], pos)) return w;
    return null;
  };

  // Whether the text at pos begins a factor that may follow another one
  // directly (an implicit product).
  const startsImplicitFactor = () => pos < text.length && (text[pos] === "(" || wordAt() !== null);

  const sum = (): PlotExpr => {
    let left = product();
    while (text[pos] === "+" || text[pos] === "-") {
      const op = text[pos++] as "+" | "-";
      left = { kind: "bin", op, left, right: product() };
    }
    return left;
  };

  const product = (): PlotExpr => {
    let left = unary();
    for (;;) {
      if (text[pos] === "*" || text[pos] === "/") {
        const op = text[pos++] as "*" | "/";
        left = { kind: "bin", op, left, right: unary() };
      } else if (startsImplicitFactor()) {
        left = { kind: "bin", op: "*", left, right: power() };
      } else {
        return left;
      }
    }
  };

  const unary = (): PlotExpr => {
    if (text[pos] === "-" || text[pos] === "+") {
      const sign = text[pos++];
      enter();
      const arg = unary();
      depth--;
      return sign === "-" ? { kind: "neg", arg } : arg;
    }
    return power();
  };

  const power = (): PlotExpr => {
    const base = primary();
    if (text[pos] !== "^") return base;
    pos++;
    enter();
    const exponent = unary();
    depth--;
    return { kind: "bin", op: "^", left: base, right: exponent };
  };

  const signedPrimary = (): PlotExpr => {
    if (text[pos] === "-" || text[pos] === "+") {
      const sign = text[pos++];
      enter();
      const arg = signedPrimary();
      depth--;
      return sign === "-" ? { kind: "neg", arg } : arg;
    }
    return primary();
  };

  const primary = (): PlotExpr => {
    const c = text[pos];
    if (c === "(") {
      pos++;
      enter();
      const inner = sum();
      depth--;
      // A missing ")" at the very end is accepted (an equation still being typed).
      if (text[pos] === ")") pos++;
      else if (pos < text.length) fail(`Expected ")" but found ${describe()}`);
      return inner;
    }
    const num = /^(\d+(?:\.\d*)?|\.\d+)/.exec(text.slice(pos));
    if (num) {
      pos += num[0].length;
      return { kind: "num", value: Number(num[0]) };
    }
    const word = wordAt();
    if (word) {
      pos += word[0].length;
      if (word[1] === "x") return { kind: "x" };
      if (word[1] === "const") return { kind: "num", value: word[0] === "e" ? Math.E : Math.PI };
      enter();
      const arg = signedPrimary();
      depth--;
      return { kind: "fn", name: word[0] as FunctionName, arg };
    }
    return fail(`Unexpected ${describe()}`);
  };

  if (!text) fail("Empty expression");
  const tree = sum();
  if (pos < text.length) fail(`Unexpected ${describe()}`);
  return tree;
}

export function evaluatePlotExpression(node: PlotExpr, x: number): number {
  switch (node.kind) {
    case "num":
      return node.value;
    case "x":
      return x;
    case "neg":
      return -evaluatePlotExpression(node.arg, x);
    case "fn": {
      const v = evaluatePlotExpression(node.arg, x);
      switch (node.name) {
        case "sin": return Math.sin(v);
        case "cos": return Math.cos(v);
        case "tan": return Math.tan(v);
        case "sqrt": return Math.sqrt(v);
        case "abs": return Math.abs(v);
        case "exp": return Math.exp(v);
        case "log":
        case "ln": return Math.log(v);
      }
      return NaN;
    }
    case "bin": {
      const a = evaluatePlotExpression(node.left, x);
      const b = evaluatePlotExpression(node.right, x);
      switch (node.op) {
        case "+": return a + b;
        case "-": return a - b;
        case "*": return a * b;
        case "/": return a / b;
        case "^": return Math.pow(a, b);
      }
    }
  }
  return NaN;
}
