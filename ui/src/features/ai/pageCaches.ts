// The two page caches of the AI set-up: the hardware facts and the GPU support status, each asked of the native
// side once (callers at the same time share one call; a failure is asked again) and announced when known.

import { invokeCommand } from "../../bridge";
import type { CudaStatus, SystemInfo } from "../../bridge/records";
import { WindowEvent, dispatchWindowEvent } from "../../state/windowEvents";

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
  return fetchOnce(
    hardwareCache,
    () => invokeCommand("detect_hardware"),
    (info) => {
      hardwareCache.value = info;
      dispatchWindowEvent(WindowEvent.hardwareDetected, info);
    },
  );
}

export function cachedHardware(): SystemInfo | null {
  return hardwareCache.value;
}

export function publishCudaStatus(status: CudaStatus): void {
  cudaCache.value = status;
  dispatchWindowEvent(WindowEvent.cudaStatusChanged, status);
}

export function getCudaStatus(): Promise<CudaStatus> {
  return fetchOnce(cudaCache, () => invokeCommand("check_cuda_status"), publishCudaStatus);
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
