import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../../testing/fakeBridge";
import { captionStyleFamily, isCaptionStyleOffered } from "../captions/styleFamilies";
import { hideNotice, isNoticeHidden, loadAppNotices, parseAppNotices, readCachedNotices } from "./notices";

const NOW = Date.UTC(2026, 0, 10, 12, 0, 0);
const good = {
  id: "spring-sale",
  text: "Spring sale",
  link_label: "See offer",
  link_url: "https://reelvane.app/sale",
  ends_at: null,
};
const parsedBanner = (raw: Record<string, unknown>) =>
  parseAppNotices({ banner: { ...good, ...raw }, limited_caption_styles: [] }, NOW).banner;

afterEach(() => {
  localStorage.clear();
  removeFakeBridge();
});

describe("announcements", () => {
  it("keeps a good banner, cleaned", () => {
    expect(parsedBanner({ text: "  Spring\n  sale\t now " })).toEqual({
      id: "spring-sale",
      text: "Spring sale now",
      linkLabel: "See offer",
      linkUrl: "https://reelvane.app/sale",
      endsAt: null,
    });
  });

  it.each([
    ["an end that is a fraction", { ends_at: NOW + 0.5 }],
    ["an end that is a text", { ends_at: String(NOW + 1000) }],
    ["an end beyond the safe range", { ends_at: 2 ** 60 }],
    ["an end that passed", { ends_at: NOW - 1 }],
    ["a text of 121 characters", { text: "x".repeat(121) }],
    ["a text with an angle bracket", { text: "a <b> c" }],
    ["a text with a control character", { text: "a\u0007b" }],
    ["an http link", { link_url: "http://reelvane.app/x" }],
    ["a link on another host", { link_url: "https://evil.example/x" }],
    ["a link with a port", { link_url: "https://reelvane.app:444/x" }],
    ["a link with a user", { link_url: "https://me@reelvane.app/x" }],
    ["a link over 200 characters", { link_url: `https://reelvane.app/${"a".repeat(190)}` }],
    ["a link without a label", { link_label: null }],
    ["a label over 30 characters", { link_label: "y".repeat(31) }],
    ["a bad id", { id: "Spring Sale" }],
  ])("drops a banner with %s", (_name, change) => {
    expect(parsedBanner(change)).toBeNull();
  });

  it("keeps a 120-character text, an end still ahead, and ignores a label without a link", () => {
    expect(parsedBanner({ text: "x".repeat(120) })?.text).toHaveLength(120);
    expect(parsedBanner({ ends_at: NOW + 1 })?.endsAt).toBe(NOW + 1);
    expect(parsedBanner({ link_url: null })).toMatchObject({ linkUrl: null, linkLabel: null });
  });

  it("keeps only known, well-formed limited families", () => {
    const parsed = parseAppNotices(
      { banner: null, limited_caption_styles: ["neon-coast", "NEON-COAST", "other-style", 3] },
      NOW,
    );
    expect(parsed.limitedCaptionStyles).toEqual(["neon-coast"]);
    expect(parseAppNotices("nope", NOW)).toEqual({ banner: null, limitedCaptionStyles: [] });
  });

  it("offers a limited family only when listed or already chosen", () => {
    const none = { banner: null, limitedCaptionStyles: [] };
    expect(isCaptionStyleOffered("neon-coast", none, null)).toBe(false);
    expect(isCaptionStyleOffered("neon-coast", none, "neon-coast-comic-glow")).toBe(true);
    expect(isCaptionStyleOffered("neon-coast", { banner: null, limitedCaptionStyles: ["neon-coast"] }, null)).toBe(
      true,
    );
    expect(isCaptionStyleOffered("karaoke", none, null)).toBe(true);
    expect(captionStyleFamily("neon-coast-pop")).toBe("neon-coast");
    expect(captionStyleFamily("karaoke")).toBe("karaoke");
  });

  it("caches a fresh reply, falls back to the cache when the call fails, and drops an ended cached banner", async () => {
    const fake = installFakeBridge({
      commands: { app_notices: { result: { banner: { ...good, ends_at: NOW + 60_000 }, limited_caption_styles: [] } } },
    });
    expect((await loadAppNotices(NOW)).banner?.id).toBe("spring-sale");
    expect(JSON.parse(localStorage.getItem("reelvane_app_notices_v1")!)).toEqual({
      banner: { ...good, ends_at: NOW + 60_000 },
      limited_caption_styles: [],
    });
    fake.script("app_notices", { error: "offline" });
    expect((await loadAppNotices(NOW)).banner?.id).toBe("spring-sale");
    expect(readCachedNotices(NOW + 60_000).banner).toBeNull();
    fake.script("app_notices", { result: { banner: null, limited_caption_styles: [] } });
    expect((await loadAppNotices(NOW)).banner).toBeNull();
    localStorage.setItem("reelvane_app_notices_v1", "{broken");
    expect(readCachedNotices(NOW)).toEqual({ banner: null, limitedCaptionStyles: [] });
  });

  it("remembers the last 30 hidden ids, each once", () => {
    for (let i = 0; i < 31; i += 1) hideNotice(`n${i}`);
    hideNotice("n30");
    const stored = JSON.parse(localStorage.getItem("reelvane_dismissed_banners_v1")!);
    expect(stored).toHaveLength(30);
    expect(stored[0]).toBe("n1");
    expect(isNoticeHidden("n0")).toBe(false);
    expect(isNoticeHidden("n30")).toBe(true);
    localStorage.setItem("reelvane_dismissed_banners_v1", JSON.stringify({ not: "a list" }));
    expect(isNoticeHidden("n30")).toBe(false);
  });
});
