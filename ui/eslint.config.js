// The interface's lint (`npm run lint`, ctest's ui_lint): typescript-eslint's recommended rules (without type
// information; `npm run typecheck` checks the types) and React's rules of hooks, with every dependency list of an
// effect, memo or callback complete or marked where it leaves a value out on purpose.
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  ...tseslint.configs.recommended,
  {
    // Only the two hook rules: the plugin's React-compiler rules (refs read during render, state set in an
    // effect, ...) judge code for a compiler this interface does not use, and reject the latest-value refs its
    // hooks keep on purpose.
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    // Icons come one by one from their own modules: the package's index loads all of its several thousand icon
    // modules, seconds of every unit test file that renders a view. Its types are free to import.
    rules: {
      "@typescript-eslint/no-restricted-imports": [
        "error",
        {
          paths: [
            {
              name: "@phosphor-icons/react",
              message: 'Import each icon from "@phosphor-icons/react/dist/csr/<Name>".',
              allowTypeImports: true,
            },
          ],
        },
      ],
    },
  },
  {
    // A command without arguments takes `{}`: the command list is generated from the native command table in
    // this form.
    files: ["src/bridge/nativeCommands.ts"],
    rules: { "@typescript-eslint/no-empty-object-type": "off" },
  },
);
