import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { FALLBACK_MEDIA_ORIGIN, encodeMediaPath, mediaUrl } from "./core";

afterEach(() => removeFakeBridge());

describe("local-media addresses", () => {
  it.each([
    ["C:\\Users\\Ana Lima\\Videos\\talk.mp4", "C%3A%5CUsers%5CAna%20Lima%5CVideos%5Ctalk.mp4"],
    ["/home/ana/clips/clip (1).mp4", "%2Fhome%2Fana%2Fclips%2Fclip%20(1).mp4"],
    ["AZaz09-_.!~*'()", "AZaz09-_.!~*'()"],
    ['#?%&+=,;@$[]{}|^`"<> ', "%23%3F%25%26%2B%3D%2C%3B%40%24%5B%5D%7B%7D%7C%5E%60%22%3C%3E%20"],
    ["café/видео/動画.mp4", "caf%C3%A9%2F%D0%B2%D0%B8%D0%B4%D0%B5%D0%BE%2F%E5%8B%95%E7%94%BB.mp4"],
    ["clip 🎬.mp4", "clip%20%F0%9F%8E%AC.mp4"],
    ["tab\tnew\nline", "tab%09new%0Aline"],
    ["broken\uD800half", "broken%EF%BF%BDhalf"],
    ["", ""],
  ])("encodes %j as one segment", (path, encoded) => {
    expect(encodeMediaPath(path)).toBe(encoded);
    expect(mediaUrl(path)).toBe(`${FALLBACK_MEDIA_ORIGIN}/${encoded}`);
    expect(mediaUrl(path, "http://media.test")).toBe(`http://media.test/${encoded}`);
  });

  it("uses the host's own builder inside the application", () => {
    installFakeBridge({ mediaOrigin: "http://host-media.localhost" });
    expect(mediaUrl("C:\\a b\\c.mp4")).toBe("http://host-media.localhost/C%3A%5Ca%20b%5Cc.mp4");
  });
});
