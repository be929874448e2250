// @vitest-environment node
import { describe, expect, it } from "vitest";
import { scrubErrorText } from "./scrub";

describe("scrubErrorText", () => {
  // Each rule in its order, with a neighbour that must survive.
  it.each([
    ['Failed to parse LLM response: {"clips": [1,2]}\nmore', "Failed to parse LLM response: [model output removed]"],
    ["bad Raw Response :  <html>secret</html>", "bad Raw Response: [model output removed]"],
    ['Export of ("My Holiday Clip") failed', 'Export of ("[title]") failed'],
    ["mail bob.smith+x@Example.co.uk now", "mail [email] now"],
    ["GET https://api.example.com/v1?key=abc failed", "GET [url] failed"],
    ["see (file:///tmp/a.txt) here", "see ([url]) here"],
    ["open C:\\Users\\Bob Smith\\Videos\\clip.mp4 failed", "open [path] failed"],
    ["open \\\\?\\D:\\work\\a b\\video.mov, then", "open [path], then"],
    ["share \\\\server\\share\\dir\\f.mp4 gone", "share [path] gone"],
    ["at /home/alice/videos/x.mp4; retry", "at [path]; retry"],
    ["at /Users/alice/Movies/x.mov, retry", "at [path], retry"],
    ["tmp /private/var/folders/xy/T/a 1", "tmp [path] 1"],
    ["tmp /var/folders/xy/T/a 1", "tmp [path] 1"],
    ["user dir users\\\\carol", "user dir Users/[user]"],
    ["host 192.168.10.200 refused", "host [ip] refused"],
    ["key sk-abcdefghijkl1234 used", "key [secret] used"],
    ["token_ABCDEFGHIJKLMNOP ok", "[secret] ok"],
    [`bearer ${"A".repeat(40)}== end`, "bearer [token]== end"],
    ["short abcdefghij stays", "short abcdefghij stays"],
  ])("%s", (input, expected) => {
    expect(scrubErrorText(input)).toBe(expected);
  });

  it("takes an error's name and message, a value's text, and nothing for a missing value", () => {
    expect(scrubErrorText(new TypeError("boom at 10.0.0.1"))).toBe("TypeError: boom at [ip]");
    expect(scrubErrorText(42)).toBe("42");
    expect(scrubErrorText(undefined)).toBe("");
    expect(scrubErrorText(null)).toBe("");
  });

  it("tidies spaces and tabs but keeps line breaks", () => {
    expect(scrubErrorText("  a \t  b\n  c  ")).toBe("a b\n c");
  });

  it("cuts a long text to 30 % of the limit, a marker and the last 70 %", () => {
    const text = `${Array.from({ length: 500 }, (_, i) => `w${i}`)
      .join(" ")
      .slice(0, 1999)}z`;
    expect(text).toHaveLength(2000);
    const cut = scrubErrorText(text);
    expect(cut).toBe(`${text.slice(0, 450)}\n[...]\n${text.slice(2000 - 1050)}`);
    const crumb = scrubErrorText(text, 300);
    expect(crumb).toBe(`${text.slice(0, 90)}\n[...]\n${text.slice(2000 - 210)}`);
    const fits = `${text.slice(0, 1499)}z`;
    expect(scrubErrorText(fits)).toBe(fits);
  });
});
