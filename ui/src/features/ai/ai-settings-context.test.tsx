// The AI settings context: what the pages read with and without the shell's store, and onboarding's hand-over.

import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { renderView, type Rendered } from "../../testing/render";
import { AiSettingsProvider, useAiSettings, useAiSettingsStore, type AiSettingsStore } from "./ai-settings-context";

let view: Rendered | undefined;
afterEach(async () => {
  await view?.unmount();
  view = undefined;
  localStorage.clear();
});

function Reader() {
  const { mode, apiKey, provider, model } = useAiSettings();
  return <span data-testid="read">{JSON.stringify({ mode, apiKey, provider, model })}</span>;
}

const read = () =>
  JSON.parse(view!.container.querySelector('[data-testid="read"]')!.textContent!) as Record<string, unknown>;

describe("the AI settings context", () => {
  it("gives local AI to a page mounted without the shell's store", async () => {
    view = await renderView(<Reader />);
    expect(read()).toEqual({ mode: "local", apiKey: null, provider: "gemini", model: null });
  });

  it("hands onboarding's choice to every reader at once, keeping what the choice leaves out", async () => {
    let store: AiSettingsStore | null = null;
    function Holder() {
      store = useAiSettingsStore(false);
      return (
        <AiSettingsProvider store={store}>
          <Reader />
        </AiSettingsProvider>
      );
    }
    view = await renderView(<Holder />);
    expect(read()).toEqual({ mode: "local", apiKey: null, provider: "gemini", model: null });
    await act(async () =>
      store!.takeOver({ mode: "api", provider: "groq", apiKey: "gsk_secret", apiModel: "openai/gpt-oss-20b" }),
    );
    expect(read()).toEqual({ mode: "api", apiKey: "gsk_secret", provider: "groq", model: "openai/gpt-oss-20b" });
    await act(async () => store!.takeOver({ mode: "local" }));
    expect(read()).toEqual({ mode: "local", apiKey: "gsk_secret", provider: "groq", model: "openai/gpt-oss-20b" });
    // Not onboarded: nothing is read from the stored preferences.
    localStorage.setItem("reelvane_api_provider", "claude");
    await act(async () => window.dispatchEvent(new CustomEvent("reelvane:api-prefs-changed")));
    expect(read().provider).toBe("groq");
  });
});
