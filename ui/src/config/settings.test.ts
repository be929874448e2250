import { afterEach, describe, expect, it, vi } from "vitest";
import { readRuntimeSettings } from "./settings";

type Host = { __REELVANE__?: unknown };

describe("service settings handed over by the native side", () => {
  afterEach(() => {
    delete (window as Host).__REELVANE__;
    vi.resetModules();
  });

  it("replace the build's addresses for the run and keep the rest", async () => {
    (window as Host).__REELVANE__ = {
      settings: {
        firebaseAuthEmulator: "http://127.0.0.1:9099",
        accountServiceBase: "http://127.0.0.1:7001/",
        apiBase: "  ",
        firebase: { projectId: "demo-other", apiKey: 42 },
      },
    };
    vi.resetModules();
    const settings = await import("./settings");
    expect(settings.FIREBASE_AUTH_EMULATOR).toBe("http://127.0.0.1:9099");
    expect(settings.ACCOUNT_SERVICE_BASE).toBe("http://127.0.0.1:7001");
    // Blank and non-text values keep the build's.
    expect(settings.API_BASE).toBe("https://api.reelvane.app");
    expect(settings.FIREBASE_CONFIG.projectId).toBe("demo-other");
    expect(settings.FIREBASE_CONFIG.apiKey).toBe("AIzaDemoReelvaneLocalSignInProjectKey00");
  });

  it("are the build's own outside the application or when nothing was handed over", async () => {
    vi.resetModules();
    const settings = await import("./settings");
    expect(settings.FIREBASE_AUTH_EMULATOR).toBe("");
    expect(settings.ACCOUNT_SERVICE_BASE).toBe("https://accounts.reelvane.app");
    expect(settings.FIREBASE_CONFIG.projectId).toBe("demo-reelvane");
  });

  it.each([
    ["no bridge", undefined],
    ["no settings", { invoke() {} }],
    ["settings not an object", { settings: "x" }],
    ["settings a list", { settings: [1] }],
    ["firebase a list", { settings: { firebase: ["x"] } }],
    [
      "a throwing getter",
      Object.defineProperty({}, "settings", {
        get() {
          throw new Error("no");
        },
      }),
    ],
  ])("read as nothing when malformed: %s", (_name, source) => {
    const read = readRuntimeSettings(source);
    expect(read.firebase).toEqual({});
    if (_name !== "firebase a list") expect(read.page).toEqual({});
  });
});
