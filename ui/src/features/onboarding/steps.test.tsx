// The wizard's steps that carry logic of their own, each drawn alone on the scripted bridge (jsdom): the storage
// choice and the setting it stores, the model picker's recommendation, and the API step's provider, model and
// key gate; and the API path's stored preferences.

import { act, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { LocalModelEntry, SystemInfo } from "../../bridge";
import {
  installFakeBridge,
  removeFakeBridge,
  type FakeBridgeControl,
  type ScriptedCommand,
} from "../../testing/fakeBridge";
import { renderView, type Rendered } from "../../testing/render";
import { AiSetupStep } from "./AiSetupStep";
import { storeApiPreferences, type ApiSetup } from "./apiSetup";
import type { LocalModels } from "./localModels";
import { ModelPickerStep } from "./ModelPickerStep";
import type { AiChoice } from "./rules";
import { NO_STORAGE_CHOICE, StorageStep, type StorageChoice } from "./StorageStep";

let view: Rendered | null = null;
let fake: FakeBridgeControl;
afterEach(async () => {
  await view?.unmount();
  view = null;
  removeFakeBridge();
  localStorage.clear();
});

const text = () => view!.container.textContent ?? "";
const buttons = () => [...view!.container.querySelectorAll("button")];
const button = (label: string | RegExp) => {
  const found = buttons().find((b) =>
    typeof label === "string" ? b.textContent?.trim() === label : label.test(b.textContent ?? ""),
  );
  if (!found) throw new Error(`no button "${String(label)}"`);
  return found;
};
const click = (label: string | RegExp) => act(async () => button(label).click());
const calls = (name: string) => fake.calls.filter((c) => c.name === name).map((c) => c.args);

const drive = (letter: string, free: number, system = false) => ({
  letter,
  free_gb: free,
  total_gb: 500,
  is_system: system,
});
const machine = (drives: SystemInfo["drives"], vramMb = 0): SystemInfo => ({
  cpu_name: "CPU",
  physical_cores: 8,
  logical_cores: 16,
  ram_gb: 16,
  gpu: vramMb > 0 ? { name: "NVIDIA GeForce RTX 3070", vram_mb: vramMb, unified_memory: false } : null,
  drives,
  os: "Debian GNU/Linux 12",
});

describe("the storage step", () => {
  async function storage(hardware: SystemInfo | null, commands: Record<string, ScriptedCommand> = {}) {
    fake = installFakeBridge({
      commands: {
        get_effective_models_dir: { result: "/home/me/.local/share/reelvane/models" },
        set_storage_config: { result: null },
        ...commands,
      },
    });
    const stored = vi.fn(async () => {});
    function Host() {
      const [choice, setChoice] = useState<StorageChoice>(NO_STORAGE_CHOICE);
      return (
        <StorageStep hardware={hardware} choice={choice} setChoice={setChoice} onBack={() => {}} onStored={stored} />
      );
    }
    view = await renderView(<Host />);
    return stored;
  }

  const drives = [drive("/", 15, true), drive("/mnt/data", 300), drive("/mnt/small", 25)];

  it.each([
    ["the roomiest drive chosen by default", [], { modelsRoot: "/mnt/data/reelvane-data" }],
    ["the system drive, which keeps the default folder", ["/ (system drive)"], { modelsRoot: null }],
    ["another drive, under its own data folder", ["/mnt/small"], { modelsRoot: "/mnt/small/reelvane-data" }],
  ])("stores %s, then moves on", async (_name, picks, expected) => {
    const stored = await storage(machine(drives));
    await vi.waitFor(() => expect(text()).toContain("→ /home/me/.local/share/reelvane/models"));
    for (const pick of picks) await click(new RegExp(`^${pick.replace(/[()/]/g, "\\$&")}`));
    await click("Continue");
    await vi.waitFor(() => expect(calls("set_storage_config")).toEqual([expected]));
    await vi.waitFor(() => expect(stored).toHaveBeenCalledTimes(1));
  });

  it("stores a chosen folder, and keeps the setting as it is without detected drives", async () => {
    let stored = await storage(machine(drives), { "shell:dialog.open": { result: "/media/usb/models-here" } });
    await click(/^Choose a custom folder/);
    await vi.waitFor(() => expect(text()).toContain("Custom folder selected→ /media/usb/models-here/models"));
    await click("Continue");
    await vi.waitFor(() => expect(calls("set_storage_config")).toEqual([{ modelsRoot: "/media/usb/models-here" }]));
    await vi.waitFor(() => expect(stored).toHaveBeenCalledTimes(1));
    await view!.unmount();
    view = null;
    removeFakeBridge();

    stored = await storage(machine([]));
    expect(text()).toContain("Could not detect drives");
    await click("Continue");
    expect(calls("set_storage_config")).toEqual([]);
    await vi.waitFor(() => expect(stored).toHaveBeenCalledTimes(1));
  });

  it("shows a refused setting without its category tag and stays", async () => {
    const stored = await storage(machine(drives), {
      set_storage_config: { error: "[permission] The folder /mnt/data is not writable." },
    });
    const failed = vi.spyOn(console, "error").mockImplementation(() => {});
    await click("Continue");
    await vi.waitFor(() =>
      expect(view!.container.querySelector('[role="alert"]')?.textContent?.trim()).toBe(
        "The folder /mnt/data is not writable.",
      ),
    );
    expect(failed).toHaveBeenCalledWith("storage config save failed:", expect.anything());
    expect(stored).not.toHaveBeenCalled();
  });
});

const entry = (key: string, vram: number, downloaded = false): LocalModelEntry => ({
  key,
  display_name: `Model ${key}`,
  size_mb: 2048,
  min_vram_gb: vram,
  notes: "",
  downloaded,
  path: null,
  actual_size_mb: null,
});

describe("the model picker", () => {
  function picker(models: LocalModelEntry[], selected: string | null): LocalModels {
    return {
      models,
      selected,
      select: vi.fn(),
      listAttempt: 0,
      load: vi.fn(() => undefined),
      retry: vi.fn(),
      complete: vi.fn(async () => {}),
    };
  }

  it("recommends the model that fits the graphics memory and marks the ones that fall back to the processor", async () => {
    const models = [entry("small", 0), entry("medium", 6, true), entry("large", 12)];
    const local = picker(models, "medium");
    view = await renderView(
      <ModelPickerStep
        hardware={machine([], 8192)}
        local={local}
        error={null}
        onBack={() => {}}
        onSwitchToApi={() => {}}
      />,
    );
    const card = (key: string) => view!.container.querySelector(`[data-testid="pick-${key}"]`)!.textContent;
    expect(card("medium")).toContain("RECOMMENDED");
    expect(card("medium")).toContain("Best fit for your 8 GB GPU");
    expect(card("small")).not.toContain("RECOMMENDED");
    expect(card("large")).toContain("CPU fallback, slower");
    expect(card("large")).toContain("Needs 12 GB video memory");
    expect(card("small")).toContain("Runs without a GPU");
    expect(card("small")).not.toContain("Needs");
    expect(text()).not.toContain("Your hardware is limited");
    expect(button("Use installed model").disabled).toBe(false);
    await click(/^Model large/);
    expect(local.select).toHaveBeenCalledWith("large");
    await click("Use installed model");
    expect(local.complete).toHaveBeenCalledTimes(1);
    expect(local.load).toHaveBeenCalledTimes(1);
  });

  it("offers API key mode on limited hardware, and Retry or Skip when the list failed", async () => {
    const switched = vi.fn();
    const local = picker([entry("small", 0)], null);
    view = await renderView(
      <ModelPickerStep hardware={machine([])} local={local} error={null} onBack={() => {}} onSwitchToApi={switched} />,
    );
    expect(text()).toContain("Your hardware is limited");
    expect(button("Download and continue").disabled).toBe(true);
    await click("Switch to API key mode →");
    expect(switched).toHaveBeenCalledTimes(1);
    await view.rerender(
      <ModelPickerStep
        hardware={machine([])}
        local={picker([], null)}
        error="Failed to load model list: timeout"
        onBack={() => {}}
        onSwitchToApi={switched}
      />,
    );
    expect(text()).toContain("Failed to load model list: timeout");
    expect(text()).not.toContain("Your hardware is limited");
    await click("Skip — use API mode instead");
    expect(switched).toHaveBeenCalledTimes(2);
  });
});

describe("the AI step", () => {
  function Host({ api, onLocal }: { api: () => ApiSetup; onLocal: () => void }) {
    const [choice, setChoice] = useState<AiChoice>(null);
    return <AiSetupStep aiChoice={choice} setAiChoice={setChoice} api={api()} onLocalContinue={onLocal} />;
  }

  it("shows the provider's model and key only after a provider, and offers Continue from six characters", async () => {
    fake = installFakeBridge();
    const heard: unknown[] = [];
    const onDisclaimer = (e: Event) => heard.push(e.type);
    window.addEventListener("reelvane:show-api-disclaimer", onDisclaimer);
    let state = {
      provider: null as ApiSetup["provider"],
      apiModel: null as string | null,
      keyText: "",
      keyNotice: null,
      checkingKey: false,
    };
    const api: ApiSetup = {
      ...state,
      chooseProvider: vi.fn(),
      forgetProvider: vi.fn(),
      setApiModel: vi.fn(),
      typeKey: vi.fn(),
      complete: vi.fn(async () => {}),
    };
    const onLocal = vi.fn();
    view = await renderView(<Host api={() => ({ ...api, ...state })} onLocal={onLocal} />);
    await click(/^Run AI on this computer/);
    expect(api.forgetProvider).toHaveBeenCalledTimes(1);
    await click("Continue");
    expect(onLocal).toHaveBeenCalledTimes(1);

    await click(/^Use your own API key/);
    window.removeEventListener("reelvane:show-api-disclaimer", onDisclaimer);
    expect(heard).toEqual(["reelvane:show-api-disclaimer"]);
    expect(text()).toContain("Choose provider:");
    expect(text()).not.toContain("Model:");
    await click("Groq");
    expect(api.chooseProvider).toHaveBeenCalledWith("groq");

    state = { ...state, provider: "groq", apiModel: "openai/gpt-oss-20b", keyText: "gsk_a" };
    await view.rerender(<Host api={() => ({ ...api, ...state })} onLocal={onLocal} />);
    await click(/^Use your own API key/);
    expect(view.container.querySelector<HTMLSelectElement>('select[aria-label="Model"]')?.value).toBe(
      "openai/gpt-oss-20b",
    );
    expect(view.container.querySelector<HTMLInputElement>('input[type="password"]')?.placeholder).toBe(
      "Paste your Groq API key",
    );
    expect(text()).toContain("Your key is saved to the system keyring and never leaves this computer.");
    expect(buttons().some((b) => b.textContent?.startsWith("Continue with"))).toBe(false);

    state = { ...state, keyText: "gsk_ab" };
    await view.rerender(<Host api={() => ({ ...api, ...state })} onLocal={onLocal} />);
    await click("Continue with Groq");
    expect(api.complete).toHaveBeenCalledTimes(1);
  });
});

describe("the API path's stored preferences", () => {
  it("stores the provider and adds its model to the others, and refuses a map it cannot read", () => {
    localStorage.setItem("reelvane_api_models", JSON.stringify({ openai: "gpt-4o" }));
    expect(storeApiPreferences("groq", "openai/gpt-oss-20b")).toBe(true);
    expect(localStorage.getItem("reelvane_api_provider")).toBe("groq");
    expect(JSON.parse(localStorage.getItem("reelvane_api_models")!)).toEqual({
      openai: "gpt-4o",
      groq: "openai/gpt-oss-20b",
    });
    for (const unreadable of ["{not json", "[1]", "null"]) {
      localStorage.setItem("reelvane_api_models", unreadable);
      expect(storeApiPreferences("claude", "claude-haiku-4-5"), unreadable).toBe(false);
      expect(localStorage.getItem("reelvane_api_models")).toBe(unreadable);
    }
  });
});
