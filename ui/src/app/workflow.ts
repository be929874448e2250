// The per-project workflow state that one workflow page hands to the next.

import type { RenderedClip, VideoInfo } from "../bridge/records";
import type { StyleSettings } from "../features/style/styleRules";

export interface WorkflowState {
  sourcePath: string | null;
  specs: (Pick<VideoInfo, "width" | "height" | "fps"> & { duration: number }) | null;
  /** Why the source's specs could not be read (detect_source's failure text). */
  probeError: string | null;
  resumeNotice: string | null;
  pipelineComplete: boolean;
  clips: RenderedClip[];
  renderedPath: string | null;
  /** The Style page's last hand-over in this project. */
  style: StyleSettings | null;
}

export const EMPTY_WORKFLOW: WorkflowState = {
  sourcePath: null,
  specs: null,
  probeError: null,
  resumeNotice: null,
  pipelineComplete: false,
  clips: [],
  renderedPath: null,
  style: null,
};

const RESUME_NOTICES = {
  processingWithSource:
    "Your project's render didn't finish last time. Your video is loaded — click Continue to run it again.",
  processingWithoutSource:
    "Your project's render didn't finish last time. Re-import the source video to run processing again.",
  withSource: "Your video is loaded — click Continue to pick up where you left off.",
} as const;

/** The resume notice for an entered project's last phase. */
export function resumeNotice(lastPhase: string, hasSource: boolean): string | null {
  if (lastPhase === "processing")
    return hasSource ? RESUME_NOTICES.processingWithSource : RESUME_NOTICES.processingWithoutSource;
  return hasSource ? RESUME_NOTICES.withSource : null;
}

/** The source's specs from detect_source's reply. */
export function specsOf(
  info: Pick<VideoInfo, "width" | "height" | "fps" | "duration_secs">,
): NonNullable<WorkflowState["specs"]> {
  return { width: info.width, height: info.height, fps: info.fps, duration: info.duration_secs };
}

/** The window title: a black circle and a space when dirty, the project name and " - Reelvane". */
export function windowTitle(projectName: string | null | undefined, dirty: boolean): string {
  if (!projectName) return "Reelvane";
  return `${dirty ? "● " : ""}${projectName} - Reelvane`;
}
