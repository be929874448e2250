import { describe, expect, it } from "vitest";
import { filterReport, installId, isOwnAddress, type ReportEvent } from "./reportFilter";

function memoryStorage(entries: Record<string, string> = {}): Storage {
  const map = new Map(Object.entries(entries));
  return {
    get length() {
      return map.size;
    },
    key: (i: number) => [...map.keys()][i] ?? null,
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k),
    clear: () => map.clear(),
  };
}

describe("the install id", () => {
  const KEY = "reelvane_sentry_install_id";
  it.each([
    ["a stored lower-case id is kept", "0f0e0d0c-0b0a-4908-8706-050403020100", true],
    ["an upper-case id is replaced", "0F0E0D0C-0B0A-4908-8706-050403020100", false],
    ["a short id is replaced", "0f0e0d0c", false],
    ["a foreign character is replaced", "0f0e0d0c-0b0a-4908-8706-05040302010g", false],
  ])("%s", (_name, stored, kept) => {
    const storage = memoryStorage({ [KEY]: stored });
    const id = installId(() => storage);
    if (kept) expect(id).toBe(stored);
    else {
      expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      expect(storage.getItem(KEY)).toBe(id);
    }
  });

  it("is created and stored when none exists, and is 'unavailable' when storage throws", () => {
    const storage = memoryStorage();
    const id = installId(() => storage);
    expect(installId(() => storage)).toBe(id);
    expect(
      installId(() => {
        throw new DOMException("denied");
      }),
    ).toBe("unavailable");
    const readOnly = {
      ...memoryStorage(),
      getItem: () => null,
      setItem: () => {
        throw new Error("quota");
      },
    } as Storage;
    expect(installId(() => readOnly)).toBe("unavailable");
  });
});

describe("the report filter", () => {
  it.each([
    ["reelvane://localhost/index.html", true],
    ["http://reelvane.localhost/", true],
    ["https://reelvane.localhost/x?y", true],
    ["http://127.0.0.1:1420/", false],
    ["https://evil.example/", false],
    ["not an address", false],
  ])("own origin of %s: %s", (address, own) => {
    expect(isOwnAddress(address)).toBe(own);
  });

  it("drops a report from a page that is not the interface's own", () => {
    expect(filterReport({ message: "x" }, "https://evil.example/")).toBeNull();
    expect(
      filterReport({ message: "x", request: { url: "https://evil.example/a" } }, "reelvane://localhost/"),
    ).toBeNull();
  });

  it("scrubs messages, exceptions, extra data to six levels and breadcrumbs, cuts the query and reduces the user", () => {
    const deep = { l2: { l3: { l4: { l5: { l6: "mail a@b.co", l7: { l8: "mail c@d.co" } } } } } };
    const event: ReportEvent = {
      message: "failed at /home/bob/x.mp4",
      exception: { values: [{ value: "sk-abcdefghijklmnop" }, {}] },
      extra: { failure_detail: "ip 10.1.2.3", list: ["a@b.co", 3], deep },
      breadcrumbs: [{ message: `see https://x.y/${"z".repeat(400)}`, data: { url: "https://x.y/?token=1" } }],
      request: { url: "reelvane://localhost/index.html?code=secret#frag" },
      user: { id: "install-1", email: "bob@example.com", ip_address: "1.2.3.4" },
    };
    const result = filterReport(event, "https://elsewhere.example/")!;
    expect(result).toBe(event);
    expect(result.message).toBe("failed at [path]");
    expect(result.exception?.values?.[0].value).toBe("[secret]");
    expect(result.extra).toEqual({
      failure_detail: "ip [ip]",
      list: ["[email]", 3],
      deep: { l2: { l3: { l4: { l5: { l6: "mail [email]", l7: { l8: "mail c@d.co" } } } } } },
    });
    expect(result.breadcrumbs?.[0]).toEqual({ message: "see [url]", data: { url: "[url]" } });
    expect(result.request?.url).toBe("reelvane://localhost/index.html");
    expect(result.user).toEqual({ id: "install-1" });

    const anonymous = filterReport({ user: { email: "x@y.z" } }, "reelvane://localhost/")!;
    expect("user" in anonymous).toBe(false);
  });
});
