// The workflow pages that take what the earlier pages handed over: Process runs the pipeline for the loaded
// source with the Style page's choices, and hands its clips to Review; Review edits the clips, each edit written into
// the project's session as it is made, and Ship exports the clips selected there into a folder. The selection is the
// project's (the clips' kept settings): Ship finds it however it was reached, and Review shows it again. Review
// without clips shows its own loading view; Style and Process without the source's specs say why. The AI settings
// in effect reach Process and Review through their context.

import { useCallback } from "react";
import { DEFAULT_CAPTION_STYLE } from "../features/captions/styleFamilies";
import { ClipEditor, EditorLoading, type EditorClip } from "../features/editor/ClipEditor";
import { ProcessingPage } from "../features/processing/ProcessingPage";
import type { ProcessedClip } from "../features/processing/run";
import { useProject } from "../features/projects/project-store";
import { ShipPage } from "../features/ship/ShipPage";
import { readTranscriptionLanguage } from "../features/style/styleRules";
import type { PageId } from "./navigation";
import type { WorkflowState } from "./workflow";

/** The caption style the Process page gets when the Style page chose none. */
const PROCESS_STYLE_FALLBACK = "Confident Cuts";

interface WorkflowPagesProps {
  page: PageId;
  workflow: WorkflowState;
  setWorkflow: (update: (state: WorkflowState) => WorkflowState) => void;
  show: (page: PageId) => void;
}

function EditorPage({ workflow, show }: WorkflowPagesProps) {
  const project = useProject();
  const style = workflow.style;
  return (
    <ClipEditor
      clips={workflow.clips as EditorClip[]}
      sourceFilePath={workflow.sourcePath ?? ""}
      cacheFolder={project.current?.cache_folder ?? ""}
      projectId={project.current?.project_id ?? ""}
      selectedStyle={style?.captionStyle || DEFAULT_CAPTION_STYLE}
      isMultiPerson={style?.isMultiPerson ?? false}
      initialReframeMode={style?.reframeMode ?? "auto"}
      // The selection went into the clips' kept settings as it was made: Ship reads it there.
      onNext={() => show("ship")}
    />
  );
}

export const UNREADABLE_SOURCE_TEXT =
  "Reelvane couldn't read this video. It may have been moved, renamed or deleted. Choose the video again to continue.";

/** The Style and Process pages while the source's specs are unknown: still being read, or unreadable. */
export function MissingSpecs({ workflow, setWorkflow, show }: WorkflowPagesProps) {
  const unreadable = workflow.probeError !== null || workflow.sourcePath === null;
  return (
    <div className="frame-placeholder" data-testid="missing-specs">
      {unreadable ? (
        <>
          <p className="frame-error" role="alert">
            {UNREADABLE_SOURCE_TEXT}
          </p>
          <button
            type="button"
            className="frame-retry"
            onClick={() => {
              setWorkflow((state) => ({ ...state, probeError: null }));
              show("import");
            }}
          >
            Choose the video again
          </button>
        </>
      ) : (
        <p>Reading your video...</p>
      )}
    </div>
  );
}

export function WorkflowPages(props: WorkflowPagesProps) {
  const { page, workflow, setWorkflow, show } = props;
  const project = useProject();
  // What a finished run made is the project's from then on: Review and Ship are within reach before "Review clips".
  const takeProcessed = useCallback(
    (renderedPath: string | null, clips: ProcessedClip[] | null) =>
      setWorkflow((state) => ({
        ...state,
        pipelineComplete: true,
        renderedPath: renderedPath ?? state.renderedPath,
        clips: clips && clips.length > 0 ? clips : state.clips,
      })),
    [setWorkflow],
  );
  // Without clips Review shows the editor's loading view; the editor itself starts with them.
  if (page === "editor") return props.workflow.clips.length > 0 ? <EditorPage {...props} /> : <EditorLoading />;
  if (page === "ship") {
    return (
      <ShipPage
        clips={workflow.clips}
        isMultiPerson={workflow.style?.isMultiPerson ?? false}
        cacheFolder={project.current?.cache_folder ?? ""}
        projectId={project.current?.project_id ?? ""}
      />
    );
  }
  if (page !== "processing") return null;
  if (!workflow.sourcePath || !workflow.specs) return <MissingSpecs {...props} />;
  const style = workflow.style;
  return (
    <ProcessingPage
      filePath={workflow.sourcePath}
      videoSpecs={workflow.specs}
      selectedStyle={style?.captionStyle || PROCESS_STYLE_FALLBACK}
      alreadyComplete={workflow.pipelineComplete}
      clipLength={style?.clipLength ?? "medium"}
      targetClipCount={style?.targetClipCount ?? 0}
      genre={style?.genre ?? "podcast"}
      autoHook={style?.autoHook ?? false}
      promptText={style?.promptText ?? ""}
      timeframeStart={style?.timeframeStart ?? 0}
      timeframeEnd={style?.timeframeEnd ?? 0}
      isMultiPerson={style?.isMultiPerson ?? false}
      headlineEnabled={style?.headlineEnabled ?? false}
      transcriptionLanguage={style?.transcriptionLanguage ?? readTranscriptionLanguage()}
      reframeMode={style?.reframeMode ?? "auto"}
      cacheFolder={project.current?.cache_folder ?? ""}
      onComplete={takeProcessed}
      onNext={(renderedPath, clips) => {
        takeProcessed(renderedPath, clips);
        show("editor");
      }}
      onCancel={() => show("style")}
    />
  );
}
