import { afterEach, describe, expect, it, vi } from "vitest";
import { localStore, sessionStore } from "./storage";

function failingStorage(): Storage {
  const fail = () => {
    throw new DOMException("denied", "SecurityError");
  };
  return {
    get length(): number {
      return fail();
    },
    key: fail,
    getItem: fail,
    setItem: fail,
    removeItem: fail,
    clear: fail,
  } as Storage;
}

afterEach(() => {
  vi.restoreAllMocks();
  window.localStorage.clear();
  window.sessionStorage.clear();
});

describe("the guarded storage", () => {
  it("reads, writes, removes and lists keys in each area", () => {
    expect(localStore.set("a", "1")).toBe(true);
    expect(sessionStore.set("b", "2")).toBe(true);
    expect([localStore.get("a"), localStore.get("b"), sessionStore.get("b")]).toEqual(["1", null, "2"]);
    expect(localStore.read("missing", "dflt")).toBe("dflt");
    expect(localStore.keys()).toEqual(["a"]);
    expect(localStore.remove("a")).toBe(true);
    expect(localStore.get("a")).toBeNull();
  });

  it("reads JSON with a default for missing, malformed and refused values", () => {
    const isList = (value: unknown): value is number[] => Array.isArray(value);
    localStore.setJson("ok", [1, 2]);
    localStore.set("bad", "{not json");
    localStore.setJson("object", { a: 1 });
    expect(localStore.readJson("ok", [], isList)).toEqual([1, 2]);
    expect(localStore.readJson("bad", [9], isList)).toEqual([9]);
    expect(localStore.readJson("object", [9], isList)).toEqual([9]);
    expect(localStore.readJson("missing", "d")).toBe("d");
  });

  it("gives defaults when storage throws, drops writes, and still sends the change event", () => {
    vi.spyOn(window, "localStorage", "get").mockReturnValue(failingStorage());
    const heard = vi.fn();
    window.addEventListener("reelvane:api-prefs-changed", heard);
    try {
      expect(localStore.get("a")).toBeNull();
      expect(localStore.read("a", "dflt")).toBe("dflt");
      expect(localStore.readJson("a", { d: 1 })).toEqual({ d: 1 });
      expect(localStore.keys()).toEqual([]);
      expect(localStore.set("a", "1", "reelvane:api-prefs-changed")).toBe(false);
      expect(localStore.remove("a", "reelvane:api-prefs-changed")).toBe(false);
      expect(heard).toHaveBeenCalledTimes(2);
    } finally {
      window.removeEventListener("reelvane:api-prefs-changed", heard);
    }
  });

  it("gives defaults when the storage property itself throws", () => {
    vi.spyOn(window, "sessionStorage", "get").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(sessionStore.read("k", "fallback")).toBe("fallback");
    expect(sessionStore.set("k", "v")).toBe(false);
    expect(sessionStore.keys()).toEqual([]);
  });
});
