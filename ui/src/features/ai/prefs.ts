// The AI preferences in the web view's storage, each change announced with an in-page event: the device local
// work runs on, the active local model, the active provider and each provider's model (resolved against the
// catalogue), the reading of a provider's "model unavailable" answer, and the one-time disclaimer migration.

import type { ProviderId } from "../../bridge/records";
import { LocalKey } from "../../state/keys";
import { localStore } from "../../state/storage";
import { WindowEvent, dispatchWindowEvent } from "../../state/windowEvents";
import { PROVIDERS, defaultModelFor } from "./providers";

export type LocalAiDevice = "auto" | "cpu" | "cuda";
export type AiMode = "local" | "api";

export function readLocalAiDevice(): LocalAiDevice {
  const stored = localStore.get(LocalKey.localAiDevice);
  return stored === "cpu" || stored === "cuda" ? stored : "auto";
}

export function setLocalAiDevice(device: LocalAiDevice): void {
  localStore.set(LocalKey.localAiDevice, device);
  dispatchWindowEvent(WindowEvent.localAiDeviceChanged, device);
}

export function readActiveLocalModel(): string | null {
  const stored = localStore.get(LocalKey.activeLocalModel);
  const key = stored?.trim() ?? "";
  return key === "" ? null : key;
}

export function setActiveLocalModel(key: string | null): void {
  if (key === null) localStore.remove(LocalKey.activeLocalModel);
  else localStore.set(LocalKey.activeLocalModel, key);
  dispatchWindowEvent(WindowEvent.activeLocalModelChanged, key);
}

/** The stored active provider, as stored (it may be an id outside the catalogue). */
export function readStoredProvider(): string | null {
  const stored = localStore.get(LocalKey.apiProvider);
  return stored === null || stored === "" ? null : stored;
}

function isModelMap(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The provider-to-model map, or null when it is stored but cannot be read as an object. */
export function readModelMap(): Record<string, unknown> | null {
  const text = localStore.get(LocalKey.apiModels);
  if (text === null) return {};
  try {
    const value: unknown = JSON.parse(text);
    return isModelMap(value) ? value : null;
  } catch {
    return null;
  }
}

/** The stored model of a provider, unresolved (none when absent or the map is unreadable). */
export function readStoredModel(provider: string): string | null {
  const entry = readModelMap()?.[provider];
  return typeof entry === "string" && entry !== "" ? entry : null;
}

/** Writes one provider's model into the map; dropped when the stored map cannot be read. */
function writeProviderModel(provider: string, model: string): boolean {
  const map = readModelMap();
  if (map === null) return false;
  return localStore.setJson(LocalKey.apiModels, { ...map, [provider]: model });
}

export function setProviderModel(provider: ProviderId, model: string): void {
  writeProviderModel(provider, model);
  dispatchWindowEvent(WindowEvent.apiPrefsChanged);
}

/** Makes a provider the active one and stores its model; one change event. */
export function storeActiveProvider(provider: ProviderId, model: string | null, makeActive: boolean): void {
  if (makeActive) localStore.set(LocalKey.apiProvider, provider);
  if (model !== null) writeProviderModel(provider, model);
  dispatchWindowEvent(WindowEvent.apiPrefsChanged);
}

/** Back to local AI: the active provider is forgotten. */
export function clearActiveProvider(): void {
  localStore.remove(LocalKey.apiProvider, WindowEvent.apiPrefsChanged);
}

/** The default model for an empty, absent or replaced saved model; else the saved model unchanged. */
export function resolveModel(provider: ProviderId, savedModel: string | null | undefined): string {
  if (!savedModel || PROVIDERS[provider].replaced.includes(savedModel)) return defaultModelFor(provider);
  return savedModel;
}

/** The model in effect for a provider: its stored entry resolved (the default when the map is unreadable). */
export function chosenModel(provider: ProviderId): string {
  return resolveModel(provider, readStoredModel(provider));
}

const MODEL_UNAVAILABLE = [
  "does not exist",
  "deprecated",
  "decommission",
  "no longer available",
  "model not found",
  "no allowed providers",
  "invalid model",
  "unknown model",
];

export function isModelUnavailableError(text: string): boolean {
  const lower = String(text ?? "").toLowerCase();
  return MODEL_UNAVAILABLE.some((phrase) => lower.includes(phrase));
}

/** Forgets an acknowledgement stored before the opt-in box existed, once. */
export function migrateDisclaimerAck(): void {
  if (localStore.get(LocalKey.apiDisclaimerOptinMigrated) === "true") return;
  localStore.remove(LocalKey.apiDisclaimerAcked);
  localStore.set(LocalKey.apiDisclaimerOptinMigrated, "true");
}
