// The workflow pages that are built, as the frame shows them: Process runs the pipeline for the loaded source
// and hands its clips to Review; Review edits the clips and auto-saves the project. A page whose inputs are not
// there yet (no source, no clips) leaves the frame's placeholder.

import { useState } from "react";
import { ClipEditor, type EditorClip } from "../features/editor/ClipEditor";
import { ProcessingPage } from "../features/processing/ProcessingPage";
import { useProject, useProjectAutoSave } from "../features/projects/project-store";
import type { PageId } from "./navigation";
import type { WorkflowState } from "./workflow";

export interface WorkflowPagesProps {
  page: PageId;
  workflow: WorkflowState;
  setWorkflow: (update: (state: WorkflowState) => WorkflowState) => void;
  show: (page: PageId) => void;
}

/** Whether the page has what it needs to show. */
export function hasWorkflowPage(page: PageId, workflow: WorkflowState): boolean {
  if (page === "processing") return workflow.sourcePath !== null && workflow.specs !== null;
  if (page === "editor") return workflow.clips.length > 0;
  return false;
}

function EditorPage({ workflow, show }: WorkflowPagesProps) {
  const project = useProject();
  const [snapshot, setSnapshot] = useState("");
  useProjectAutoSave(snapshot);
  return (
    <ClipEditor
      clips={workflow.clips as EditorClip[]}
      sourceFilePath={workflow.sourcePath ?? ""}
      cacheFolder={project.current?.cache_folder ?? ""}
      onNext={() => show("ship")}
      onSnapshot={setSnapshot}
    />
  );
}

export function WorkflowPages(props: WorkflowPagesProps) {
  const { page, workflow, setWorkflow, show } = props;
  const project = useProject();
  if (page === "editor") return <EditorPage {...props} />;
  if (page !== "processing" || !workflow.sourcePath || !workflow.specs) return null;
  return (
    <ProcessingPage
      filePath={workflow.sourcePath}
      videoSpecs={workflow.specs}
      selectedStyle="vantor"
      alreadyComplete={workflow.pipelineComplete}
      cacheFolder={project.current?.cache_folder ?? ""}
      onNext={(renderedPath, clips) => {
        setWorkflow((state) => ({
          ...state,
          pipelineComplete: true,
          renderedPath: renderedPath ?? state.renderedPath,
          clips: clips && clips.length > 0 ? clips : state.clips,
        }));
        show("editor");
      }}
      onCancel={() => show("style")}
    />
  );
}
