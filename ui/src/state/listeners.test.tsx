import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { holdListener, useNativeEvent } from "./listeners";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => removeFakeBridge());

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

describe("holdListener", () => {
  it("stops a listener whose registration arrives after its view closed, and only once", async () => {
    const stop = vi.fn(async () => {});
    const pending = deferred<() => Promise<void>>();
    const end = holdListener(pending.promise, "test");
    end();
    end();
    expect(stop).not.toHaveBeenCalled();
    pending.resolve(stop);
    await pending.promise;
    await Promise.resolve();
    expect(stop).toHaveBeenCalledTimes(1);
  });

  it("stops a registered listener at once and logs a failed registration", async () => {
    const stop = vi.fn(async () => {});
    const end = holdListener(Promise.resolve(stop), "test");
    await Promise.resolve();
    end();
    expect(stop).toHaveBeenCalledTimes(1);

    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    holdListener(Promise.reject("refused"), "tag");
    await new Promise((done) => setTimeout(done, 0));
    expect(logged).toHaveBeenCalledWith("[tag] listen failed:", "refused");
  });
});

describe("useNativeEvent", () => {
  it("hears the event while mounted, and neither hears nor keeps a listener after unmount", async () => {
    const fake = installFakeBridge();
    const heard: unknown[] = [];
    function Probe() {
      useNativeEvent("menu-event", (payload) => heard.push(payload));
      return null;
    }
    const root = createRoot(document.createElement("div"));
    await act(async () => root.render(<Probe />));
    await vi.waitFor(() => expect(fake.listeners.map((l) => l.event)).toEqual(["menu-event"]));
    await fake.emit("menu-event", "file_new");
    expect(heard).toEqual(["file_new"]);

    await act(async () => root.unmount());
    await vi.waitFor(() => expect(fake.listeners).toEqual([]));
    await fake.emit("menu-event", "file_open");
    expect(heard).toEqual(["file_new"]);
  });

  it("unmounted before the shell registered the listener: it is removed once registered", async () => {
    const fake = installFakeBridge();
    function Probe() {
      useNativeEvent("export-progress", () => {});
      return null;
    }
    const root = createRoot(document.createElement("div"));
    act(() => root.render(<Probe />));
    act(() => root.unmount());
    await vi.waitFor(() => expect(fake.callNames()).toContain("shell:event.unlisten"));
    // The fake records the call before it handles it: wait for the removal itself.
    await vi.waitFor(() => expect(fake.listeners).toEqual([]));
  });
});
