// The five-step workflow frame: a sidebar with the product mark and the steps, a header naming the page, and
// the current page. The pages themselves arrive with their own screens; until then each shows its place. In API
// mode with a provider set, the header names the provider and its model.

import type { Icon } from "@phosphor-icons/react";
import { CheckCircle } from "@phosphor-icons/react/dist/csr/CheckCircle";
import { DiamondsFour } from "@phosphor-icons/react/dist/csr/DiamondsFour";
import { DownloadSimple } from "@phosphor-icons/react/dist/csr/DownloadSimple";
import { Export } from "@phosphor-icons/react/dist/csr/Export";
import { Gear } from "@phosphor-icons/react/dist/csr/Gear";
import { Info } from "@phosphor-icons/react/dist/csr/Info";
import { Lightning } from "@phosphor-icons/react/dist/csr/Lightning";
import { Play } from "@phosphor-icons/react/dist/csr/Play";
import { useAiSettings } from "../features/ai/ai-settings-context";
import { UpdateIndicator } from "../features/update/UpdateIndicator";
import { useOptionalUpdate } from "../features/update/update-context";
import { Wordmark } from "../components/Wordmark";
import { WindowEvent, dispatchWindowEvent } from "../state/windowEvents";
import { WORKFLOW_PAGES, stepNumber, type PageId } from "./navigation";
import type { WorkflowState } from "./workflow";
import type { ReactNode } from "react";
import "./frame.css";

const ICONS: Record<PageId, Icon> = {
  import: DownloadSimple,
  style: DiamondsFour,
  processing: Lightning,
  editor: Play,
  ship: Export,
};

interface WorkflowFrameProps {
  page: PageId;
  version: string;
  signedIn: boolean;
  workflow: WorkflowState;
  onShow: (page: PageId) => void;
  onHelp: () => void;
  /** The current page's view; the page's placeholder without one. */
  content?: ReactNode;
}

export function WorkflowFrame({ page, version, signedIn, workflow, onShow, onHelp, content }: WorkflowFrameProps) {
  const update = useOptionalUpdate();
  const ai = useAiSettings();
  const apiBadge = ai.mode === "api" && ai.provider ? { provider: ai.provider, model: ai.model } : null;
  const current = stepNumber(page);
  const label = WORKFLOW_PAGES[current - 1].label;
  const PageIcon = ICONS[page];
  return (
    <div className="frame" data-testid="workflow-frame">
      <aside className="frame-sidebar">
        <div className="frame-brand">
          <img src="/reelvane-icon.png" alt="" width={36} height={36} />
          <div>
            <Wordmark className="frame-wordmark" />
            <div className="frame-version">{version ? `v${version}` : ""}</div>
          </div>
        </div>
        <div className="frame-divider" />
        <div className="frame-heading">Workflow</div>
        <nav className="frame-steps">
          {WORKFLOW_PAGES.map((entry, index) => {
            const step = index + 1;
            const done = step < current;
            const isCurrent = entry.id === page;
            const blocked = entry.id === "processing" && workflow.pipelineComplete && !isCurrent;
            // Going back only to look hides nothing: while the project holds rendered clips, Review and Ship stay
            // within reach from every page (processing again is still started from Style).
            const holdsClips = workflow.clips.length > 0 && (entry.id === "editor" || entry.id === "ship");
            const clickable = (step <= current && !blocked) || holdsClips;
            const StepIcon = done ? CheckCircle : ICONS[entry.id];
            return (
              <button
                type="button"
                key={entry.id}
                className={`frame-step${isCurrent ? " is-current" : ""}${done ? " is-done" : ""}`}
                disabled={!clickable}
                aria-current={isCurrent ? "step" : undefined}
                onClick={() => onShow(entry.id)}
              >
                <StepIcon size={18} weight={done || isCurrent ? "fill" : "regular"} />
                {entry.label}
              </button>
            );
          })}
        </nav>
        {signedIn && (
          <button
            type="button"
            className="frame-settings"
            onClick={() => dispatchWindowEvent(WindowEvent.openSettings)}
          >
            <Gear size={16} /> Settings
          </button>
        )}
      </aside>
      <div className="frame-main">
        <header className="frame-header">
          <PageIcon size={20} weight="fill" className="frame-page-icon" />
          <span className="frame-title">{label}</span>
          <span className="frame-step-count">
            Step {current} of {WORKFLOW_PAGES.length}
          </span>
          <span className="frame-spacer" />
          {apiBadge ? (
            <span
              className="frame-api-badge"
              data-testid="api-badge"
              title={apiBadge.model ? `${apiBadge.provider} · ${apiBadge.model}` : apiBadge.provider}
            >
              {`API: ${apiBadge.provider}`}
              {apiBadge.model ? <code>{apiBadge.model}</code> : null}
            </span>
          ) : null}
          {update && <UpdateIndicator phase={update.phase} onOpen={update.openBanner} />}
          <button type="button" className="frame-help" onClick={onHelp}>
            <Info size={16} /> Help
          </button>
        </header>
        <main className="frame-page" data-testid={`page-${page}`}>
          {content ?? (
            <div className="frame-placeholder">
              <PageIcon size={40} />
              <p>{label}</p>
            </div>
          )}
        </main>
      </div>
    </div>
  );
}
