// The announcements a view shows: the cached ones from its first drawing, the fresh ones once the service answers,
// and the cached ones kept when the service fails.

import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../../testing/fakeBridge";
import { renderView, type Rendered } from "../../testing/render";
import type { AppNoticesInfo } from "./notices";
import { useAppNotices } from "./useAppNotices";

let view: Rendered | null = null;
let shown: AppNoticesInfo[];
function Probe() {
  shown.push(useAppNotices());
  return null;
}

afterEach(async () => {
  await view?.unmount();
  view = null;
  localStorage.clear();
  removeFakeBridge();
});

describe("the announcements a view shows", () => {
  it.each([
    ["the fresh ones once the service answers", { result: { banner: null, limited_caption_styles: [] } }, []],
    ["the cached ones while the service fails", { error: "offline" }, ["neon-coast"]],
  ])("shows the cached ones at once, then %s", async (_name, reply, finally_) => {
    shown = [];
    localStorage.setItem(
      "reelvane_app_notices_v1",
      JSON.stringify({ banner: null, limited_caption_styles: ["neon-coast"] }),
    );
    let answer: () => void = () => {};
    const answered = new Promise<void>((resolve) => (answer = resolve));
    const fake = installFakeBridge({
      commands: {
        app_notices: async () => {
          await answered;
          if ("error" in reply) throw new Error(reply.error);
          return reply.result;
        },
      },
    });
    view = await renderView(<Probe />);
    expect(shown[0].limitedCaptionStyles).toEqual(["neon-coast"]);
    await vi.waitFor(() => expect(fake.callNames()).toEqual(["app_notices"]), { timeout: 10_000 });
    await act(async () => answer());
    await vi.waitFor(() => expect(shown.at(-1)!.limitedCaptionStyles).toEqual(finally_), { timeout: 10_000 });
    expect(shown.every((notices) => notices.banner === null)).toBe(true);
  });
});
