import { describe, expect, it, vi } from "vitest";
import type { InvokeCommand } from "../../bridge";
import type { GuardedStorage } from "../../state/storage";
import { localStore } from "../../state/storage";
import type { AuthBackend } from "./backend";
import { signOutAndClearCredentials } from "./signOut";

function backend(signOut: () => Promise<void> = async () => {}): AuthBackend {
  return { signOut } as unknown as AuthBackend;
}

function scripted(answers: Record<string, unknown>) {
  const calls: string[] = [];
  const answer = async (command: string, args?: Record<string, unknown>): Promise<unknown> => {
    calls.push(args?.provider ? `${command}:${String(args.provider)}` : command);
    const answer = answers[command];
    if (answer instanceof Error) throw answer.message;
    return answer;
  };
  const call = answer as InvokeCommand;
  return { calls, call };
}

describe("signOutAndClearCredentials", () => {
  it("runs every step in order and goes on past each native failure", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { calls, call } = scripted({
      disconnect_youtube: new Error("no network"),
      list_api_key_providers: [
        { provider: "openai", has_key: true },
        { provider: "claude", has_key: false },
      ],
      delete_api_key: new Error("keyring delete failed: locked"),
    });
    const order: string[] = [];
    await signOutAndClearCredentials({
      backend: backend(async () => void order.push("service sign-out")),
      call: (command, ...args) => {
        order.push(command);
        return call(command, ...args);
      },
      insideHost: true,
    });
    expect(calls).toEqual([
      "disconnect_youtube",
      "disconnect_tiktok",
      "disconnect_instagram",
      "list_api_key_providers",
      "delete_api_key:openai",
      "delete_api_key:claude",
      "purge_all_recovery_sessions",
    ]);
    expect(order.at(-1)).toBe("service sign-out");
    expect(console.error).toHaveBeenCalledWith("[signOut]", "disconnect_youtube", "failed (continuing):", "no network");
    expect(console.error).toHaveBeenCalledWith(
      "[signOut] delete_api_key(openai) failed:",
      "keyring delete failed: locked",
    );
  });

  it("still purges and clears when the key list fails, and removes only the user's private settings", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.clear();
    const keep = {
      reelvane_sentry_install_id: "id",
      reelvane_api_disclaimer_acked: "true",
      reelvane_update_mode: "auto",
      reelvane_discovery_survey_v2_u1: "submitted",
      reelvane_transcription_language: "en",
    };
    const drop = {
      reelvane_api_provider: "openai",
      reelvane_api_model: "m",
      reelvane_api_models: "{}",
      reelvane_api_disclaimer_ack: "1",
      reelvane_ai_mode: "api",
      reelvane_last_open_project_path: "/p",
      reelvane_onboarded: "true",
      reelvane_prices_cache_v1: "{}",
      reelvane_onboarded_u1: "true",
      reelvane_onboarded_u2: "true",
    };
    for (const [k, v] of Object.entries({ ...keep, ...drop })) localStorage.setItem(k, v);
    const { calls, call } = scripted({ list_api_key_providers: new Error("keyring init failed: x") });
    await signOutAndClearCredentials({ backend: backend(), call, insideHost: true });
    expect(calls).toContain("purge_all_recovery_sessions");
    expect(Object.keys(localStorage).sort()).toEqual(Object.keys(keep).sort());
    expect(console.error).toHaveBeenCalledWith(
      "[signOut] list_api_key_providers failed (continuing):",
      "keyring init failed: x",
    );
  });

  it("outside the application calls nothing native; a failing storage ends the clearing silently; the service's failure reaches the caller", async () => {
    const { calls, call } = scripted({});
    const broken = {
      ...localStore,
      remove: () => false,
      keys: () => {
        throw new Error("never reached");
      },
    } as GuardedStorage;
    await expect(
      signOutAndClearCredentials({
        backend: backend(async () => Promise.reject(new Error("auth/network-request-failed"))),
        call,
        insideHost: false,
        storage: broken,
      }),
    ).rejects.toThrow("auth/network-request-failed");
    expect(calls).toEqual([]);
  });
});
