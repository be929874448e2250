import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridgeControl } from "../testing/fakeBridge";
import { invokeCommand } from "./commands";
import { commands } from "./nativeCommands";

let fake: FakeBridgeControl;
beforeEach(() => {
  fake = installFakeBridge({
    commands: {
      get_temp_dir: { result: "/tmp/reelvane" },
      copy_file: { result: null },
    },
  });
});
afterEach(() => removeFakeBridge());

describe("typed commands", () => {
  it("pass the name and the typed arguments through unchanged", async () => {
    const folder: string = await invokeCommand("get_temp_dir");
    expect(folder).toBe("/tmp/reelvane");
    await expect(invokeCommand("copy_file", { from: "/a.mp4", to: "/b.mp4" })).resolves.toBeNull();
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([
      ["get_temp_dir", {}],
      ["copy_file", { from: "/a.mp4", to: "/b.mp4" }],
    ]);
  });

  it("refuse missing or mistyped arguments at compile time", () => {
    const typeOnly = () => {
      // @ts-expect-error: `to` is missing
      void invokeCommand("copy_file", { from: "/a.mp4" });
      // @ts-expect-error: clipIndex is a number
      void invokeCommand("read_clip_trim", { cacheFolder: "/c", clipIndex: "1" });
      // @ts-expect-error: no such command
      void invokeCommand("no_such_command");
    };
    expect(typeof typeOnly).toBe("function");
  });

  it("know each command's mode", () => {
    expect(commands.get_memory_status.mode).toBe("sync");
    expect(commands.open_project.mode).toBe("async");
    expect(commands.get_youtube_status.mode).toBe("async");
    expect(commands.copy_file.mode).toBe("async");
  });
});
