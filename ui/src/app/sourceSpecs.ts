// The source's specs for the Style and Process pages: a project entered from a file has only its source's path,
// so the specs are read when one of those pages opens. A reply for another page, path or specs is dropped.

import { useEffect, type Dispatch, type SetStateAction } from "react";
import { invokeCommand } from "../bridge";
import { errorText } from "../components/errorText";
import type { PageId } from "./navigation";
import { specsOf, type WorkflowState } from "./workflow";

export function useSourceSpecs(
  page: PageId,
  workflow: WorkflowState,
  setWorkflow: Dispatch<SetStateAction<WorkflowState>>,
): void {
  const probePath = page === "style" || page === "processing" ? workflow.sourcePath : null;
  const specsKnown = workflow.specs !== null;
  useEffect(() => {
    if (probePath === null || specsKnown) return;
    let abandoned = false;
    const unchanged = (w: WorkflowState) => !abandoned && w.sourcePath === probePath && w.specs === null;
    invokeCommand("detect_source", { filePath: probePath }).then(
      (info) => setWorkflow((w) => (unchanged(w) ? { ...w, specs: specsOf(info), probeError: null } : w)),
      (error: unknown) => setWorkflow((w) => (unchanged(w) ? { ...w, probeError: errorText(error) } : w)),
    );
    return () => {
      abandoned = true;
    };
  }, [probePath, specsKnown, setWorkflow]);
}
