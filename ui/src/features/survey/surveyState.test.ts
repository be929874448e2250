import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { localStore, type GuardedStorage } from "../../state/storage";
import { cleanDetail, submitDiscovery } from "./discovery";
import {
  readSurveyState,
  recordSurveyOutcome,
  reportSurveyContext,
  resetSurveyState,
  shouldShowSurvey,
  surveyAfterExport,
} from "./surveyState";

const settled = { userId: "u1", statusKnown: true, emailVerified: true, onboarded: true, processing: false };

beforeEach(() => {
  localStorage.clear();
  resetSurveyState();
});
afterEach(() => resetSurveyState());

function heard(): () => number {
  let count = 0;
  const listener = () => (count += 1);
  window.addEventListener("reelvane:discovery-survey", listener);
  return () => {
    window.removeEventListener("reelvane:discovery-survey", listener);
    return count;
  };
}

describe("the survey decision", () => {
  it("shows after sign-up once; a skipped survey returns after an export; a second skip or a submission ends it", () => {
    expect(shouldShowSurvey("u1", "signup")).toBe(true);
    recordSurveyOutcome("dismissed", "u1");
    expect(localStorage.getItem("reelvane_discovery_survey_v2_u1")).toBe("dismissed");
    expect(shouldShowSurvey("u1", "signup")).toBe(false);
    expect(shouldShowSurvey("u1", "export")).toBe(true);
    recordSurveyOutcome("dismissed", "u1");
    expect(localStorage.getItem("reelvane_discovery_survey_v2_u1")).toBe("dismissed_twice");
    expect(shouldShowSurvey("u1", "export")).toBe(false);

    recordSurveyOutcome("submitted", "u2");
    expect(shouldShowSurvey("u2", "export")).toBe(false);
    expect(shouldShowSurvey(null, "signup")).toBe(false);
  });

  it("moves the former shared state to the user's own key on first read", () => {
    localStorage.setItem("reelvane_discovery_survey_v1", "dismissed");
    expect(readSurveyState("u7")).toBe("dismissed_once");
    expect(localStorage.getItem("reelvane_discovery_survey_v2_u7")).toBe("dismissed");
    expect(localStorage.getItem("reelvane_discovery_survey_v1")).toBeNull();
    localStorage.setItem("reelvane_discovery_survey_v1", "garbage");
    expect(readSurveyState("u8")).toBe("none");
    expect(localStorage.getItem("reelvane_discovery_survey_v1")).toBe("garbage");
  });

  it("with storage that always throws, the in-memory state still keeps a skipped survey from coming back", () => {
    const broken: GuardedStorage = {
      ...localStore,
      get: () => null,
      set: () => false,
      remove: () => false,
      keys: () => [],
    };
    resetSurveyState(broken);
    expect(shouldShowSurvey("u1", "signup")).toBe(true);
    recordSurveyOutcome("dismissed", "u1");
    expect(shouldShowSurvey("u1", "signup")).toBe(false);
    expect(shouldShowSurvey("u1", "export")).toBe(true);
    recordSurveyOutcome("dismissed", "u1");
    expect(shouldShowSurvey("u1", "export")).toBe(false);
  });
});

describe("the triggers", () => {
  it.each([
    ["a settled, onboarded user", settled, 1],
    ["no user", { ...settled, userId: null }, 0],
    ["status unknown", { ...settled, statusKnown: false }, 0],
    ["not onboarded", { ...settled, onboarded: false }, 0],
    ["address unverified", { ...settled, emailVerified: false }, 0],
    ["verification unknown", { ...settled, emailVerified: undefined }, 1],
    ["processing", { ...settled, processing: true }, 0],
  ])("the shell's report for %s opens it %i time(s)", (_name, context, times) => {
    const stop = heard();
    reportSurveyContext(context);
    expect(stop()).toBe(times);
  });

  it("after an export, opens for the remembered user while the state allows", () => {
    const stop = heard();
    surveyAfterExport();
    reportSurveyContext({ ...settled, onboarded: false });
    recordSurveyOutcome("dismissed");
    surveyAfterExport();
    recordSurveyOutcome("dismissed");
    surveyAfterExport();
    expect(stop()).toBe(1);
  });
});

describe("the answer", () => {
  it.each([
    ["creator" as const, "  Clip \n\t Tips  ", "Clip Tips"],
    ["other" as const, `${"word ".repeat(40)}\nend`, "word ".repeat(24).trim()],
    ["none" as const, "anything", ""],
  ])("detail of kind %s", (kind, typed, sent) => {
    expect(cleanDetail(kind, typed)).toBe(sent);
  });

  it.each([
    [200, { ok: true }, null],
    [200, { ok: "yes" }, "Could not save the response"],
    [400, { error: "Unknown source" }, "Unknown source"],
    [500, "not json", "Could not save the response"],
  ])("status %i with %o fails with %s", async (status, body, failure) => {
    const post = vi.fn(async () => new Response(typeof body === "string" ? body : JSON.stringify(body), { status }));
    const answer = { firebaseIdToken: "t", source: "google", detail: "", appVersion: "1.0.56" };
    const outcome = submitDiscovery(answer, post, "https://api.test");
    if (failure === null) await expect(outcome).resolves.toBeUndefined();
    else await expect(outcome).rejects.toThrow(failure);
    expect(post).toHaveBeenCalledWith(
      "https://api.test/analytics/discovery",
      expect.objectContaining({ method: "POST", body: JSON.stringify(answer) }),
    );
  });
});
