import { describe, expect, it } from "vitest";
import { defaultHeadline } from "../editor/editorRules";
import type { PlatformId } from "./exportRules";
import type { Connection } from "./platformConnections";
import { postRefusal, type PublishingInputs } from "./postSteps";

const inputs: PublishingInputs = {
  clips: [
    { title: "Rendered", path: "/cache/clip_1.mp4" },
    { title: "Not rendered", path: null },
  ],
  position: 0,
  titles: ["Rendered", "Not rendered"],
  settingsStyles: [undefined, undefined],
  resolution: 1080,
  cacheFolder: "/cache",
  projectId: "p1",
  isMultiPerson: false,
  captions: null,
  trim: { start_offset: 0, end_offset: 0 },
  headline: defaultHeadline("Rendered", true),
  loaded: true,
  flushPendingWrites: () => Promise.resolve(),
  copy: { spoken_hook: "", post_caption: "", alternatives: [] },
};
const connected: Connection = { connected: true, handle: "me" };
const notConnected: Connection = { connected: false, handle: "" };

describe("whether a clip can be posted", () => {
  // Each row fails the checks after the first one that refuses: only the first refusal is named.
  it.each<[string, PublishingInputs, number, PlatformId, Connection | undefined, string | null]>([
    ["a rendered clip to a connected platform", inputs, 0, "youtube", connected, null],
    ["a clip beyond the list", { ...inputs, cacheFolder: "" }, 5, "youtube", notConnected, "Clip not found."],
    [
      "a clip without a preview",
      { ...inputs, cacheFolder: "" },
      1,
      "youtube",
      notConnected,
      "This clip hasn't been rendered yet. Open it in the editor and click Re-render.",
    ],
    ["a clip without an open project", { ...inputs, cacheFolder: "" }, 0, "youtube", undefined, "No active project."],
    [
      "to YouTube while it is not connected",
      inputs,
      0,
      "youtube",
      notConnected,
      "YouTube isn't connected. Open Settings → Social Accounts to connect.",
    ],
    [
      "to Instagram before its connection is known",
      inputs,
      0,
      "instagram",
      undefined,
      "Instagram isn't connected. Open Settings → Social Accounts to connect.",
    ],
  ])("%s", (_what, given, at, platform, connection, refusal) => {
    expect(postRefusal(given, at, platform, connection)).toBe(refusal);
  });
});
