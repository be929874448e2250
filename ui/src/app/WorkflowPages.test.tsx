// The Process page while the source's specs are unknown (jsdom).

import { act, useEffect } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { renderView, type Rendered } from "../testing/render";
import { ProjectProvider } from "../features/projects/project-store";
import { UNREADABLE_SOURCE_TEXT, WorkflowPages } from "./WorkflowPages";
import { EMPTY_WORKFLOW, type WorkflowState } from "./workflow";

// A run that finishes as soon as the page opens, with two clips.
const FINISHED_CLIPS = [{ title: "First" }, { title: "Second" }];
vi.mock("../features/processing/ProcessingPage", () => ({
  ProcessingPage: ({ onComplete }: { onComplete?: (path: string | null, clips: unknown[]) => void }) => {
    useEffect(() => onComplete?.("/cache/rendered.mp4", FINISHED_CLIPS), [onComplete]);
    return null;
  },
}));

let view: Rendered | undefined;
afterEach(async () => {
  await view?.unmount();
  view = undefined;
});

async function processPage(workflow: WorkflowState) {
  const setWorkflow = vi.fn();
  const show = vi.fn();
  view = await renderView(
    <ProjectProvider>
      <WorkflowPages page="processing" workflow={workflow} setWorkflow={setWorkflow} show={show} />
    </ProjectProvider>,
  );
  return { setWorkflow, show, text: view.container.textContent ?? "" };
}

describe("the Process page without the source's specs", () => {
  it("says the video is being read while the specs are on their way", async () => {
    const { text } = await processPage({ ...EMPTY_WORKFLOW, sourcePath: "/videos/talk.mp4" });
    expect(text).toBe("Reading your video...");
  });

  it.each([
    ["the source could not be read", { sourcePath: "/videos/gone.mp4", probeError: "No such file" }],
    ["no source is set", { sourcePath: null, probeError: null }],
  ])("offers to choose the video again when %s", async (_name, fields) => {
    const { setWorkflow, show, text } = await processPage({ ...EMPTY_WORKFLOW, ...fields });
    expect(text).toContain(UNREADABLE_SOURCE_TEXT);
    expect(view!.container.querySelector("[role=alert]")?.textContent).toBe(UNREADABLE_SOURCE_TEXT);
    const button = [...view!.container.querySelectorAll("button")].find(
      (b) => b.textContent === "Choose the video again",
    );
    await act(async () => button!.click());
    expect(show).toHaveBeenCalledWith("import");
    const update = setWorkflow.mock.calls[0][0] as (state: WorkflowState) => WorkflowState;
    expect(update({ ...EMPTY_WORKFLOW, ...fields }).probeError).toBeNull();
  });
});

describe("the Process page's finished run", () => {
  it("hands its clips to the project at once, so Review and Ship are within reach before Review clips is pressed", async () => {
    const { setWorkflow, show } = await processPage({
      ...EMPTY_WORKFLOW,
      sourcePath: "/videos/talk.mp4",
      specs: { duration: 60 } as WorkflowState["specs"],
    });
    expect(setWorkflow).toHaveBeenCalled();
    const update = setWorkflow.mock.calls.at(-1)![0] as (state: WorkflowState) => WorkflowState;
    expect(update(EMPTY_WORKFLOW)).toMatchObject({
      pipelineComplete: true,
      renderedPath: "/cache/rendered.mp4",
      clips: FINISHED_CLIPS,
    });
    // Showing Review stays the person's own step.
    expect(show).not.toHaveBeenCalled();
  });
});
