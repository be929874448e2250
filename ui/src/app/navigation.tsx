// In-memory navigation. The page never navigates (paths other than the package's own files are not served):
// which screen shows is decided by the gate, and inside the workflow frame by the current page id held here.

import { createContext, useContext, useMemo, useState, type ReactNode } from "react";

/** The five workflow pages, in order; the step number is the position plus one. */
export const WORKFLOW_PAGES = [
  { id: "import", label: "Import" },
  { id: "style", label: "Style" },
  { id: "processing", label: "Process" },
  { id: "editor", label: "Review" },
  { id: "ship", label: "Ship" },
] as const;

export type PageId = (typeof WORKFLOW_PAGES)[number]["id"];

/** Whether WorkflowPages draws the page (the shell draws Import and Style itself). */
export function hasWorkflowPage(page: PageId): boolean {
  return page === "processing" || page === "editor" || page === "ship";
}

/** The step number (1 to 5) of a page. */
export function stepNumber(page: PageId): number {
  return WORKFLOW_PAGES.findIndex((entry) => entry.id === page) + 1;
}

interface Navigation {
  /** The workflow page shown while a project is open. */
  page: PageId;
  show(page: PageId): void;
}

const NavigationContext = createContext<Navigation | null>(null);

export function NavigationProvider({ initial = "import", children }: { initial?: PageId; children: ReactNode }) {
  const [page, setPage] = useState<PageId>(initial);
  const value = useMemo<Navigation>(() => ({ page, show: setPage }), [page]);
  return <NavigationContext.Provider value={value}>{children}</NavigationContext.Provider>;
}

export function useNavigation(): Navigation {
  const value = useContext(NavigationContext);
  if (!value) throw new Error("useNavigation must be used inside NavigationProvider");
  return value;
}
