// The AI preferences: which provider and model clip finding uses, which device local work runs on and which
// local model is active, all in the web view's storage and announced with in-page events; the rules that read
// a pasted key and the provider's answer to it; the two page caches (hardware, GPU support); the hardware tier
// and local-model fit rules; size texts.

import { invokeCommand, invokeListed } from "../../bridge";
import type {
  ApiKeyCheck,
  CudaStatus,
  LocalModelEntry,
  MemoryStatus,
  ProviderId,
  SystemInfo,
} from "../../bridge/records";
import { LocalKey } from "../../state/keys";
import { localStore } from "../../state/storage";
import { WindowEvent, dispatchWindowEvent } from "../../state/windowEvents";
import { GROQ_API, OPENROUTER_API, PROVIDERS, defaultModelFor, isKnownProvider } from "./providers";

export type LocalAiDevice = "auto" | "cpu" | "cuda";
export type AiMode = "local" | "api";

export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// ---- Preferences -------------------------------------------------------------------------------------------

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

// ---- Page caches ------------------------------------------------------------------------------------------

interface Cache<T> {
  value: T | null;
  pending: Promise<T> | null;
}

const hardwareCache: Cache<SystemInfo> = { value: null, pending: null };
const cudaCache: Cache<CudaStatus> = { value: null, pending: null };

function fetchOnce<T>(cache: Cache<T>, fetch: () => Promise<T>, keep: (value: T) => void): Promise<T> {
  if (cache.value !== null) return Promise.resolve(cache.value);
  if (cache.pending) return cache.pending;
  const pending = fetch().then(
    (value) => {
      cache.pending = null;
      keep(value);
      return value;
    },
    (error: unknown) => {
      cache.pending = null;
      throw error;
    },
  );
  cache.pending = pending;
  return pending;
}

export function getHardware(): Promise<SystemInfo> {
  return fetchOnce(hardwareCache, () => invokeListed<SystemInfo>("detect_hardware"), (info) => {
    hardwareCache.value = info;
    dispatchWindowEvent(WindowEvent.hardwareDetected, info);
  });
}

export function cachedHardware(): SystemInfo | null {
  return hardwareCache.value;
}

export function publishCudaStatus(status: CudaStatus): void {
  cudaCache.value = status;
  dispatchWindowEvent(WindowEvent.cudaStatusChanged, status);
}

export function getCudaStatus(): Promise<CudaStatus> {
  return fetchOnce(cudaCache, () => invokeListed<CudaStatus>("check_cuda_status"), publishCudaStatus);
}

export function cachedCudaStatus(): CudaStatus | null {
  return cudaCache.value;
}

/** Empties both caches (tests). */
export function resetAiCaches(): void {
  hardwareCache.value = null;
  hardwareCache.pending = null;
  cudaCache.value = null;
  cudaCache.pending = null;
}

// ---- Keys -------------------------------------------------------------------------------------------------

// The providers' published key prefixes; the shared generic "sk-" prefix alone names none of them.
const KEY_PREFIXES: readonly [ProviderId, readonly string[]][] = [
  ["claude", ["sk-ant-"]],
  ["openrouter", ["sk-or-"]],
  ["groq", ["gsk_"]],
  ["gemini", ["AIza"]],
  ["openai", ["sk-proj-", "sk-svcacct-"]],
];

export function guessKeyProvider(key: string): ProviderId | null {
  const trimmed = String(key ?? "").trim();
  for (const [provider, prefixes] of KEY_PREFIXES) {
    if (prefixes.some((prefix) => trimmed.startsWith(prefix))) return provider;
  }
  return null;
}

export type KeyCheckOutcome = "valid" | "rejected" | "no_credit" | "unchecked";

const REASON_PATTERN = /^[A-Za-z0-9_.-]{1,60}$/;

function containsAny(text: string, words: readonly string[]): boolean {
  const lower = text.toLowerCase();
  return words.some((word) => lower.includes(word));
}

export function classifyKeyCheck(provider: string, check: ApiKeyCheck | null | undefined): KeyCheckOutcome {
  if (!check || check.outcome !== "response" || typeof check.http_status !== "number" || !Number.isFinite(check.http_status))
    return "unchecked";
  const reason = typeof check.reason === "string" && REASON_PATTERN.test(check.reason) ? check.reason : "";
  const status = check.http_status;
  if (status >= 200 && status <= 299) return "valid";
  if (status === 401) return "rejected";
  if (status === 402) return "no_credit";
  if (status === 429) return containsAny(reason, ["quota", "credit", "billing", "balance", "payment"]) ? "no_credit" : "unchecked";
  if (status === 403) return containsAny(reason, ["key", "auth", "permission", "forbidden"]) ? "rejected" : "unchecked";
  if (status === 400 && provider === "gemini" && reason === "API_KEY_INVALID") return "rejected";
  return "unchecked";
}

export interface KeyCheckNotice {
  outcome: KeyCheckOutcome;
  save: boolean;
  tone: "none" | "error" | "warning" | "neutral";
  text: string;
  link: { target: "apiKeys" | "pricing"; label: string } | null;
}

function article(name: string): string {
  return /^[AEIO]/.test(name) ? "an" : "a";
}

export function keyCheckNotice(provider: ProviderId, key: string, check: ApiKeyCheck | null | undefined): KeyCheckNotice {
  const name = PROVIDERS[provider].shortName;
  const outcome = classifyKeyCheck(provider, check);
  switch (outcome) {
    case "valid":
      return { outcome, save: true, tone: "none", text: "", link: null };
    case "rejected": {
      const guessed = guessKeyProvider(key);
      const hint =
        guessed !== null && guessed !== provider
          ? `This looks like ${article(PROVIDERS[guessed].shortName)} ${PROVIDERS[guessed].shortName} key.`
          : "It may be mistyped, or it was turned off or deleted.";
      return {
        outcome,
        save: false,
        tone: "error",
        text: `${name} didn't accept this key. ${hint}`,
        link: { target: "apiKeys", label: `Get a key from ${name}` },
      };
    }
    case "no_credit":
      return {
        outcome,
        save: true,
        tone: "warning",
        text: `${name} accepted this key, but the account has no credit left. Add credit before you process a video.`,
        link: { target: "pricing", label: `See ${name} pricing` },
      };
    default:
      return {
        outcome,
        save: true,
        tone: "neutral",
        text: "Couldn't check this key right now, so it was saved without checking.",
        link: null,
      };
  }
}

export const READ_BACK_FAILED = "saved API key could not be read back";

/** Stores a key and reads it back; fails when the text read back differs. */
export async function saveApiKeyVerified(
  provider: ProviderId,
  key: string,
  save: (provider: ProviderId, key: string) => Promise<unknown>,
  load: (provider: ProviderId) => Promise<string | null | undefined>,
): Promise<void> {
  await save(provider, key);
  const back = await load(provider);
  if (back !== key) throw new Error(READ_BACK_FAILED);
}

/** Whether a provider's key is present: none for no provider or a failing load. */
export async function probeApiKey(
  provider: string | null | undefined,
  load: (provider: string) => Promise<string | null | undefined>,
): Promise<boolean | null> {
  if (!provider) return null;
  try {
    const key = await load(provider);
    return typeof key === "string" && key !== "";
  } catch {
    return null;
  }
}

export function canStartModelDownload(alreadyInstalled: boolean, dataWarningConfirmed: boolean): boolean {
  return alreadyInstalled || dataWarningConfirmed;
}

/** The stored key of a provider through the native key store ("" or null when there is none). */
export function loadApiKey(provider: string): Promise<string | null> {
  return invokeListed<string | null>("load_api_key", { provider });
}

// ---- Provider model lists ---------------------------------------------------------------------------------

export interface ProviderModelEntry {
  id: string;
  name: string;
  description?: string;
}

async function fetchProviderModels(provider: "openrouter" | "groq"): Promise<ProviderModelEntry[]> {
  if (provider === "openrouter") {
    const response = await fetch(`${OPENROUTER_API}/api/v1/models`);
    if (!response.ok) throw `HTTP ${response.status}`;
    const body = (await response.json()) as { data?: unknown };
    const data = Array.isArray(body?.data) ? body.data : [];
    return data
      .filter((entry): entry is { id: string; name: string } => {
        const e = entry as { id?: unknown; name?: unknown };
        return typeof e?.id === "string" && e.id !== "" && typeof e.name === "string" && e.name !== "";
      })
      .map((entry) => ({ id: entry.id, name: entry.name }));
  }
  const key = await loadApiKey("groq");
  if (!key) throw "Save your Groq API key first, then click Browse all.";
  const response = await fetch(`${GROQ_API}/openai/v1/models`, { headers: { Authorization: `Bearer ${key}` } });
  if (response.status === 401) throw "Groq rejected the key. Save it again and try once more.";
  if (!response.ok) throw `HTTP ${response.status}`;
  const body = (await response.json()) as { data?: unknown };
  const data = Array.isArray(body?.data) ? body.data : [];
  return data
    .filter((entry): entry is { id: string; owned_by?: unknown } => typeof (entry as { id?: unknown })?.id === "string")
    .map((entry) => {
      const model: ProviderModelEntry = { id: entry.id, name: entry.id };
      if (typeof entry.owned_by === "string" && entry.owned_by !== "") model.description = `by ${entry.owned_by}`;
      return model;
    });
}

/** The whole model list of OpenRouter or Groq sorted by name; fails with one text. */
export async function listProviderModels(provider: ProviderId): Promise<ProviderModelEntry[]> {
  try {
    if (provider !== "openrouter" && provider !== "groq") throw `No model list for ${provider}`;
    const models = await fetchProviderModels(provider);
    return models.sort((a, b) => a.name.localeCompare(b.name));
  } catch (error) {
    throw typeof error === "string" ? error : errorText(error);
  }
}

// ---- Hardware ---------------------------------------------------------------------------------------------

function known(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value) && value > 0;
}

export function isMacHardware(hardware: SystemInfo | null | undefined): boolean {
  if (!hardware) return false;
  return hardware.gpu?.unified_memory === true || String(hardware.os ?? "").toLowerCase().includes("mac");
}

const NVIDIA_PREFIXES = ["geforce ", "quadro ", "tesla ", "rtx ", "gtx "];

export function isNvidiaName(name: string | null | undefined): boolean {
  const lower = String(name ?? "").toLowerCase();
  return lower.includes("nvidia") || NVIDIA_PREFIXES.some((prefix) => lower.startsWith(prefix));
}

export function nvidiaVramMb(hardware: SystemInfo | null | undefined): number {
  const gpu = hardware?.gpu;
  if (!gpu || gpu.unified_memory || !isNvidiaName(gpu.name)) return 0;
  return known(gpu.vram_mb) ? gpu.vram_mb : 0;
}

export type HardwareTierName = "unknown" | "below_minimum" | "minimum" | "recommended";
export interface HardwareTier {
  tier: HardwareTierName;
  shortfalls: { memory: boolean; processor: boolean };
}

export function hardwareTier(hardware: SystemInfo | null | undefined): HardwareTier {
  const none = { memory: false, processor: false };
  if (!hardware) return { tier: "unknown", shortfalls: none };
  const mac = isMacHardware(hardware);
  const ramKnown = known(hardware.ram_gb);
  const coresKnown = known(hardware.physical_cores);
  if (!ramKnown && (mac || !coresKnown)) return { tier: "unknown", shortfalls: none };
  const memory = ramKnown && hardware.ram_gb < 7.5;
  const processor = !mac && coresKnown && hardware.physical_cores < 4;
  if (memory || processor) return { tier: "below_minimum", shortfalls: { memory, processor } };
  const recommended = ramKnown && hardware.ram_gb >= 15 && (mac || nvidiaVramMb(hardware) >= 6000);
  return { tier: recommended ? "recommended" : "minimum", shortfalls: none };
}

export function oneDecimal(value: number): string {
  const rounded = Math.round(value * 10) / 10;
  return Number.isInteger(rounded) ? String(rounded) : rounded.toFixed(1);
}

export function vramGb(hardware: SystemInfo | null | undefined): number {
  const mb = hardware?.gpu?.vram_mb;
  if (!hardware?.gpu || typeof mb !== "number" || !Number.isFinite(mb) || mb <= 0) return 0;
  return Math.floor(mb / 1024);
}

export function modelSizeMb(model: LocalModelEntry): number {
  return model.actual_size_mb ?? model.size_mb ?? 0;
}

export function recommendLocalModel(models: readonly LocalModelEntry[], vram: number): string | null {
  if (models.length === 0) return null;
  let best: LocalModelEntry | null = null;
  for (const model of models) {
    if (model.min_vram_gb <= vram && (best === null || model.min_vram_gb > best.min_vram_gb)) best = model;
  }
  return (best ?? models[0]).key;
}

function largest(models: readonly LocalModelEntry[]): LocalModelEntry | null {
  let best: LocalModelEntry | null = null;
  for (const model of models) if (best === null || modelSizeMb(model) > modelSizeMb(best)) best = model;
  return best;
}

/** The largest downloaded model (the earliest among equals), or none. */
export function largestDownloaded(models: readonly LocalModelEntry[], except?: string): LocalModelEntry | null {
  return largest(models.filter((m) => m.downloaded && m.key !== except));
}

export function memoryCheckModel(models: readonly LocalModelEntry[], activeKey: string | null): LocalModelEntry | null {
  const downloaded = models.filter((m) => m.downloaded);
  return downloaded.find((m) => m.key === activeKey) ?? largest(downloaded);
}

export function memoryHeadroomGb(model: LocalModelEntry): number {
  const need = model.min_vram_gb > 0 ? model.min_vram_gb : 4;
  return Math.max(6, need + 2);
}

export function smallerDownloadedModel(
  models: readonly LocalModelEntry[],
  current: LocalModelEntry | null | undefined,
): LocalModelEntry | null {
  if (!current) return null;
  let best: LocalModelEntry | null = null;
  for (const model of models) {
    if (!model.downloaded || model.key === current.key || model.min_vram_gb >= current.min_vram_gb) continue;
    if (best === null || model.min_vram_gb > best.min_vram_gb) best = model;
  }
  return best;
}

export function getMemoryStatus(headroomGb: number): Promise<MemoryStatus> {
  return invokeCommand("get_memory_status", { requiredHeadroomGb: headroomGb });
}

// ---- Size texts -------------------------------------------------------------------------------------------

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

export function formatBytes(bytes: number): string {
  if (bytes < KB) return `${bytes} B`;
  if (bytes < MB) return `${(bytes / KB).toFixed(1)} KB`;
  if (bytes < GB) return `${(bytes / MB).toFixed(1)} MB`;
  return `${(bytes / GB).toFixed(2)} GB`;
}

export function mbToBytes(mb: number): number {
  return mb * MB;
}

export function formatMemory(bytes: number): string {
  const g = bytes / GB;
  if (g >= 10) return `${g.toFixed(0)} GB`;
  if (g >= 1) return `${g.toFixed(1)} GB`;
  return `${Math.max(1, Math.round(bytes / MB))} MB`;
}

export { isKnownProvider, defaultModelFor };
