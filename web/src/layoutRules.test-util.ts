// The folder rules of the interface, read from the sources with the
// TypeScript scanner so that text in strings and comments does not count.
import ts from "typescript";

export interface SourceFile {
  path: string; // relative to src/, with "/"
  text: string;
}

export const WINDOW_FOLDERS = ["popup", "notebook", "overlay"] as const;
// Picks the window; the only code besides a window's own that loads it.
const ROUTER_FOLDER = "router";
const BRIDGE_FOLDER = "native";
const BRIDGE_GLOBALS = ["__ZELU__", "messageHandlers"];
// The checker and its tests name the globals they look for.
const CHECKER_FILES = ["layoutRules.test-util.ts", "layout.test.ts"];

// Every module a source file imports, re-exports or loads on demand.
export function importSpecifiers(text: string): string[] {
  return ts.preProcessFile(text, true, true).importedFiles.map((f) => f.fileName);
}

// The top folder of src/ that an import lands in (a file at the top counts
// as its own name), or null for a package.
export function folderOf(fromPath: string, specifier: string): string | null {
  if (!specifier.startsWith(".")) return null;
  const parts = fromPath.split("/").slice(0, -1);
  for (const part of specifier.split("/")) {
    if (part === "..") {
      if (parts.length === 0) return null;
      parts.pop();
    } else if (part !== "." && part !== "") {
      parts.push(part);
    }
  }
  return parts.length > 0 ? parts[0] : null;
}

// The bridge globals a source names: as identifiers, or as whole strings
// (an element access).
export function bridgeGlobalUses(text: string): string[] {
  const scanner = ts.createScanner(ts.ScriptTarget.Latest, true, ts.LanguageVariant.JSX, text);
  const found: string[] = [];
  for (let kind = scanner.scan(); kind !== ts.SyntaxKind.EndOfFileToken; kind = scanner.scan()) {
    if (kind === ts.SyntaxKind.Identifier || kind === ts.SyntaxKind.StringLiteral || kind === ts.SyntaxKind.NoSubstitutionTemplateLiteral) {
      const value = kind === ts.SyntaxKind.Identifier ? scanner.getTokenText() : scanner.getTokenValue();
      if (BRIDGE_GLOBALS.includes(value)) found.push(value);
    }
  }
  return found;
}

export function layoutFaults(files: readonly SourceFile[]): string[] {
  const faults: string[] = [];
  for (const file of files) {
    const own = file.path.split("/")[0];
    for (const specifier of importSpecifiers(file.text)) {
      const folder = folderOf(file.path, specifier);
      if (folder === null || folder === own || own === ROUTER_FOLDER) continue;
      if ((WINDOW_FOLDERS as readonly string[]).includes(folder)) faults.push(`${file.path} imports ${specifier} (${folder})`);
    }
    if (own !== BRIDGE_FOLDER && !CHECKER_FILES.includes(file.path)) {
      for (const name of new Set(bridgeGlobalUses(file.text))) faults.push(`${file.path} touches the bridge global ${name}`);
    }
  }
  return faults;
}
