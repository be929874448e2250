// @vitest-environment node
// Every export of a module in src/ is used by another file: a module, a test (src/**/*.test.ts(x)) or a page
// test (tests/). A name used only inside its own module is not exported, and a name used nowhere is not there.
// The compiler resolves each name, so type-only imports, `export { x } from`, `import * as ns` (then ns.x),
// import() and destructured dynamic imports all count as uses. A namespace taken whole (Object.keys(ns)) uses
// none of its names; a module's `export * from` is not checked name by name (its names are the other module's).
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");

// Exports that something the compiler does not see reads by name. Keep this short and say who reads each.
const READ_ELSEWHERE: Record<string, string> = {};

function checkedModule(fileName: string): boolean {
  const path = relative(ROOT, fileName);
  return path.startsWith("src/") && /\.tsx?$/.test(path) && !/\.test\.tsx?$/.test(path) && !path.endsWith(".d.ts");
}

/** "src/file.ts: name" for every export of a checked module, and for those that no other file uses. */
function readExports(): { exports: string[]; unused: string[] } {
  const config = ts.getParsedCommandLineOfConfigFile(
    join(ROOT, "tsconfig.json"),
    {},
    {
      ...ts.sys,
      onUnRecoverableConfigFileDiagnostic: (diagnostic) => {
        throw new Error(ts.flattenDiagnosticMessageText(diagnostic.messageText, "\n"));
      },
    },
  );
  if (!config) throw new Error("tsconfig.json could not be read");
  const program = ts.createProgram({ rootNames: config.fileNames, options: config.options });
  const checker = program.getTypeChecker();
  const sources = program.getSourceFiles().filter((file) => !file.fileName.includes("/node_modules/"));

  // Each declaration a name leads to, with the files that use it (through any chain of imports and re-exports).
  const usedFrom = new Map<ts.Node, Set<string>>();
  const markUsed = (symbol: ts.Symbol | undefined, file: string) => {
    for (let step = 0; symbol && step < 32; step += 1) {
      for (const declared of [symbol, checker.getExportSymbolOfSymbol(symbol)]) {
        for (const declaration of declared.declarations ?? []) {
          const files = usedFrom.get(declaration) ?? new Set<string>();
          files.add(file);
          usedFrom.set(declaration, files);
        }
      }
      if (!(symbol.flags & ts.SymbolFlags.Alias)) break;
      symbol = checker.getImmediateAliasedSymbol(symbol);
    }
  };
  for (const source of sources) {
    const file = source.fileName;
    const visit = (node: ts.Node): void => {
      if (ts.isIdentifier(node) || ts.isStringLiteral(node) || node.kind === ts.SyntaxKind.DefaultKeyword) {
        markUsed(checker.getSymbolAtLocation(node), file);
      }
      // `const { name } = await import("./module")`: the name is a property of the module.
      if (ts.isBindingElement(node) && ts.isObjectBindingPattern(node.parent)) {
        const key = node.propertyName ?? node.name;
        if (ts.isIdentifier(key)) {
          markUsed(checker.getTypeAtLocation(node.parent).getProperty(key.text), file);
        }
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }

  const exports: string[] = [];
  const unused: string[] = [];
  for (const source of sources) {
    if (!checkedModule(source.fileName)) continue;
    const module = checker.getSymbolAtLocation(source);
    if (!module) continue; // a script, not a module
    for (const exported of checker.getExportsOfModule(module)) {
      const declarations = [exported, checker.getExportSymbolOfSymbol(exported)].flatMap(
        (symbol) => symbol.declarations ?? [],
      );
      if (!declarations.some((declaration) => declaration.getSourceFile() === source)) continue; // export *
      const name = `${relative(ROOT, source.fileName)}: ${exported.name}`;
      exports.push(name);
      const elsewhere = declarations.some((declaration) =>
        [...(usedFrom.get(declaration) ?? [])].some((file) => file !== source.fileName),
      );
      if (!elsewhere && !(name in READ_ELSEWHERE)) unused.push(name);
    }
  }
  return { exports, unused: unused.sort() };
}

describe("the modules' exports", () => {
  // One run of the compiler over every source and test takes seconds, more on a loaded machine.
  it("are each used by another file, and the allow-list names only exports that exist", { timeout: 600_000 }, () => {
    const { exports, unused } = readExports();
    const advice = "exported but used by no other file: drop the `export`, or remove what nothing uses at all";
    expect(unused, `${advice}:\n${unused.join("\n")}\n`).toEqual([]);
    const stale = Object.keys(READ_ELSEWHERE).filter((name) => !exports.includes(name));
    expect(stale, "allow-listed but not exported").toEqual([]);
  });
});
