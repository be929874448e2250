// For the processing stage tests: a `StageContext` over the scripted bridge stand-in (commands answered from a
// script, events delivered as the shell does), with a plain view store and switches that stop or replace the run.

import { invokeCommand } from "../bridge/commands";
import { listenPayload } from "../bridge/event";
import { installFakeBridge, type FakeBridgeControl, type ScriptedCommand } from "./fakeBridge";
import type { ProcessingPrefs } from "../features/processing/prefs";
import { initialView, type ProcessingInputs, type RunView } from "../features/processing/runView";
import type { RunDependencies, StageContext } from "../features/processing/stage";

export const TEST_INPUTS: ProcessingInputs = {
  filePath: "/videos/talk.mp4",
  videoSpecs: { width: 1920, height: 1080, fps: 30, duration: 600 },
  selectedStyle: "bold",
  aiMode: "local",
  cacheFolder: "/projects/talk.cache",
};

export const TEST_PREFS: ProcessingPrefs = {
  readLocalAiDevice: () => "auto",
  readActiveLocalModel: () => "qwen-small",
  setActiveLocalModel: () => {},
  curatedModels: () => [],
  setProviderModel: () => {},
  providerPages: () => ({}),
  getHardware: async () => ({}) as Awaited<ReturnType<ProcessingPrefs["getHardware"]>>,
};

interface StageHarness {
  context: StageContext;
  fake: FakeBridgeControl;
  view(): RunView;
  /** Product events sent, as [name, fields]. */
  events: [string, Record<string, unknown>][];
  /** The Stop button: the run is no longer alive, but still the latest. */
  stopRun(): void;
  /** A retry started a newer run: this one is neither alive nor current. */
  replaceRun(): void;
  /** The active step's detail. */
  detail(index: number): string | undefined;
}

interface HarnessOptions {
  commands?: Record<string, ScriptedCommand>;
  inputs?: Partial<ProcessingInputs>;
  runDevice?: string;
  platform?: string;
  health?: () => Promise<unknown>;
  deps?: Partial<RunDependencies>;
}

export function stageHarness(options: HarnessOptions = {}): StageHarness {
  const fake = installFakeBridge({ commands: options.commands ?? {} });
  let view = initialView();
  let stopped = false;
  let replaced = false;
  const events: [string, Record<string, unknown>][] = [];
  const inputs = { ...TEST_INPUTS, ...options.inputs };
  const deps: RunDependencies = {
    invoke: invokeCommand,
    listen: listenPayload,
    health: options.health ?? (async () => Promise.reject(new Error("not up"))),
    prefs: TEST_PREFS,
    productEvent: () => {},
    platform: () => options.platform ?? "Linux x86_64",
    now: () => Date.now(),
    onCancel: () => {},
    ...options.deps,
  };
  const update = (change: Partial<RunView>) => {
    view = { ...view, ...change };
  };
  const setStep: StageContext["setStep"] = (index, status, detail) => {
    update({ steps: view.steps.map((step, at) => (at === index ? { ...step, status, detail } : step)) });
  };
  const context: StageContext = {
    deps,
    inputs,
    aiMode: inputs.aiMode ?? "local",
    runDevice: options.runDevice ?? "auto",
    owner: "processing-test",
    event: (name, fields) => events.push([name, fields]),
    view: () => view,
    update,
    setStep,
    stepDetail: (index, detail) => setStep(index, "active", detail),
    current: () => !replaced,
    alive: () => !stopped && !replaced,
  };
  return {
    context,
    fake,
    view: () => view,
    events,
    stopRun: () => {
      stopped = true;
    },
    replaceRun: () => {
      replaced = true;
    },
    detail: (index) => view.steps[index].detail,
  };
}

/** A command answer that waits until the test lets it go. */
export function heldAnswer<T>(): { answer: () => Promise<T>; release(value: T): void; fail(text: string): void } {
  let settle: { resolve(value: T): void; reject(reason: unknown): void } | null = null;
  const pending = new Promise<T>((resolve, reject) => {
    settle = { resolve, reject };
  });
  return {
    answer: () => pending,
    release: (value) => settle?.resolve(value),
    fail: (text) => settle?.reject(new Error(text)),
  };
}
