// The one sign-out sequence: every credential and private setting the application stored for the user goes
// first (connected networks, provider keys, crash-recovery sessions, per-user settings), then the sign-in
// service signs the user out. Each native step is independent; only the service's own sign-out can fail it.

import { invokeCommand, isInsideHost, type InvokeCommand } from "../../bridge";
import { LocalKey } from "../../state/keys";
import { localStore, type GuardedStorage } from "../../state/storage";
import type { AuthBackend } from "./backend";

/** The local-storage keys removed at sign-out, before every key that begins with the onboarded prefix. */
const SIGN_OUT_REMOVED_KEYS: readonly string[] = [
  LocalKey.apiProvider,
  LocalKey.legacyApiModel,
  LocalKey.apiModels,
  LocalKey.legacyApiDisclaimerAck,
  LocalKey.aiMode,
  LocalKey.lastOpenProjectPath,
  LocalKey.legacyOnboarded,
  LocalKey.pricesCache,
];

interface SignOutDependencies {
  backend: AuthBackend;
  call?: InvokeCommand;
  insideHost?: boolean;
  storage?: GuardedStorage;
}

function clearStoredSettings(storage: GuardedStorage): void {
  for (const key of SIGN_OUT_REMOVED_KEYS) {
    if (!storage.remove(key)) return;
  }
  const onboarded = storage.keys().filter((key) => key.startsWith(LocalKey.onboardedPrefix));
  for (const key of onboarded) {
    if (!storage.remove(key)) return;
  }
}

export async function signOutAndClearCredentials({
  backend,
  call = invokeCommand,
  insideHost = isInsideHost(),
  storage = localStore,
}: SignOutDependencies): Promise<void> {
  if (insideHost) {
    for (const command of ["disconnect_youtube", "disconnect_tiktok", "disconnect_instagram"] as const) {
      try {
        await call(command);
      } catch (error) {
        console.error("[signOut]", command, "failed (continuing):", error);
      }
    }
    try {
      const providers = await call("list_api_key_providers");
      for (const record of providers ?? []) {
        try {
          await call("delete_api_key", { provider: record.provider });
        } catch (error) {
          console.error(`[signOut] delete_api_key(${record.provider}) failed:`, error);
        }
      }
    } catch (error) {
      console.error("[signOut] list_api_key_providers failed (continuing):", error);
    }
    try {
      await call("purge_all_recovery_sessions");
    } catch (error) {
      console.error("[signOut] purge_all_recovery_sessions failed:", error);
    }
  }
  clearStoredSettings(storage);
  await backend.signOut();
}
