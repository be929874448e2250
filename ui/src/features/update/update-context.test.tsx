// The update store against a fake updater: the download events in chosen orders, the three behaviours, the
// skipped version, failures, one check at a time, and the relaunch guard.

import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadEvent } from "../../bridge";
import { renderView, type Rendered } from "../../testing/render";
import {
  UpdateProvider,
  downloadProgress,
  readUpdateMode,
  useUpdate,
  type OfferedUpdate,
  type UpdateState,
  type Updater,
} from "./update-context";

let view: Rendered | null = null;
let state: UpdateState;
function Probe() {
  state = useUpdate();
  return null;
}

/** An updater whose download sends `events`, then resolves (or fails with `failWith`). */
function fakeUpdater(version: string | null, events: DownloadEvent[] = [], failWith?: string) {
  const seen: number[] = [];
  let release: () => void = () => {};
  const gate = new Promise<void>((resolve) => (release = resolve));
  const offered: OfferedUpdate | null = version
    ? {
        version,
        async downloadAndInstall(onEvent) {
          for (const event of events) onEvent(event);
          await gate;
          if (failWith) throw new Error(failWith);
        },
      }
    : null;
  const updater: Updater & { checks: number; relaunches: number } = {
    checks: 0,
    relaunches: 0,
    insideHost: () => true,
    async check() {
      updater.checks += 1;
      return offered;
    },
    async relaunch() {
      updater.relaunches += 1;
    },
  };
  return { updater, release, seen };
}

async function mount(updater: Updater) {
  view = await renderView(
    <UpdateProvider updater={updater}>
      <Probe />
    </UpdateProvider>,
  );
  await act(async () => {});
}

beforeEach(() => localStorage.clear());
afterEach(async () => {
  await view?.unmount();
  view = null;
});

describe("download progress", () => {
  const cases: { name: string; events: DownloadEvent[]; expected: (number | null)[] }[] = [
    {
      name: "with a length: never 100 before Finished",
      events: [
        { event: "Started", data: { contentLength: 1000 } },
        { event: "Progress", data: { chunkLength: 500 } },
        { event: "Progress", data: { chunkLength: 499 } },
        { event: "Progress", data: { chunkLength: 1 } },
        { event: "Finished" },
      ],
      expected: [null, 50, 99, 99, 100],
    },
    {
      name: "without a length: stays put until Finished",
      events: [
        { event: "Started", data: {} },
        { event: "Progress", data: { chunkLength: 4096 } },
        { event: "Finished" },
      ],
      expected: [null, null, 100],
    },
    {
      name: "Progress before Started counts the bytes once the length is known",
      events: [
        { event: "Progress", data: { chunkLength: 250 } },
        { event: "Started", data: { contentLength: 1000 } },
        { event: "Progress", data: { chunkLength: 250 } },
      ],
      expected: [null, null, 50],
    },
  ];
  it.each(cases)("$name", ({ events, expected }) => {
    const counter = downloadProgress();
    expect(events.map((event) => counter.onEvent(event))).toEqual(expected);
  });
});

describe("the update store", () => {
  it("reads a stored mode other than the three values as notify, and outside the provider it throws", async () => {
    for (const [stored, mode] of [
      ["auto", "auto"],
      ["manual", "manual"],
      ["sometimes", "notify"],
      [null, "notify"],
    ] as const) {
      if (stored === null) localStorage.removeItem("reelvane_update_mode");
      else localStorage.setItem("reelvane_update_mode", stored);
      expect(readUpdateMode()).toBe(mode);
    }
    vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(renderView(<Probe />)).rejects.toThrow("useUpdate must be called inside <UpdateProvider>");
  });

  it("notify (the default): the launch check offers the update and opens the banner; install reaches ready", async () => {
    const fake = fakeUpdater("1.1.0", [
      { event: "Started", data: { contentLength: 10 } },
      { event: "Progress", data: { chunkLength: 5 } },
    ]);
    await mount(fake.updater);
    expect(state.phase).toBe("available");
    expect(state.bannerOpen).toBe(true);
    expect(state.mode).toBe("notify");
    let install!: Promise<void>;
    act(() => {
      install = state.installNow();
    });
    await vi.waitFor(() => expect(state.progress).toBe(50));
    expect(state.phase).toBe("downloading");
    await act(async () => {
      fake.release();
      await install;
    });
    expect(state.phase).toBe("ready");
  });

  it("manual: the launch check still runs, no banner; switching to auto starts the download", async () => {
    localStorage.setItem("reelvane_update_mode", "manual");
    const fake = fakeUpdater("1.1.0", [{ event: "Started", data: {} }]);
    await mount(fake.updater);
    expect(fake.updater.checks).toBe(1);
    expect(state.phase).toBe("available");
    expect(state.bannerOpen).toBe(false);
    await act(async () => state.setMode("auto"));
    expect(state.phase).toBe("downloading");
    expect(localStorage.getItem("reelvane_update_mode")).toBe("auto");
    expect(state.bannerOpen).toBe(false);
  });

  it("auto: a failed download leaves the phase error with the banner closed; the error is cut to 200", async () => {
    localStorage.setItem("reelvane_update_mode", "auto");
    vi.spyOn(console, "error").mockImplementation(() => {});
    const fake = fakeUpdater("1.1.0", [], `signature mismatch ${"x".repeat(300)}`);
    await mount(fake.updater);
    expect(state.phase).toBe("downloading");
    await act(async () => fake.release());
    await vi.waitFor(() => expect(state.phase).toBe("error"));
    expect(state.error).toHaveLength(200);
    expect(state.error?.startsWith("signature mismatch")).toBe(true);
    expect(state.bannerOpen).toBe(false);
  });

  it("a skipped version is not offered again; a newer one is", async () => {
    const fake = fakeUpdater("1.1.0");
    await mount(fake.updater);
    await act(async () => state.skipVersion());
    expect(localStorage.getItem("reelvane_skipped_update_version")).toBe("1.1.0");
    expect([state.phase, state.update, state.bannerOpen]).toEqual(["idle", null, false]);
    await act(async () => void (await state.checkNow()));
    expect(state.phase).toBe("idle");
    await view!.unmount();
    await mount(fakeUpdater("1.2.0").updater);
    expect(state.update?.version).toBe("1.2.0");
  });

  it("a failed check leaves idle with the error; one check at a time", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let calls = 0;
    let fail: (reason: Error) => void = () => {};
    const updater: Updater = {
      insideHost: () => true,
      check: () => {
        calls += 1;
        return new Promise((_resolve, reject) => (fail = reject));
      },
      relaunch: async () => {},
    };
    await mount(updater);
    expect(state.phase).toBe("checking");
    let second: string | null = "";
    await act(async () => {
      second = await state.checkNow();
    });
    expect(second).toBeNull();
    expect(calls).toBe(1);
    await act(async () => fail(new Error("manifest unreachable")));
    expect([state.phase, state.error, state.update]).toEqual(["idle", "manifest unreachable", null]);
  });

  it("relaunches only when the guard says yes", async () => {
    const fake = fakeUpdater("1.1.0");
    await mount(fake.updater);
    const answers = [false, true];
    act(() => state.setRelaunchGuard(async () => answers.shift()!));
    await act(async () => state.relaunchNow());
    expect(fake.updater.relaunches).toBe(0);
    await act(async () => state.relaunchNow());
    expect(fake.updater.relaunches).toBe(1);
  });
});
