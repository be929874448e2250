// The Processing page: runs the pipeline for the open project and draws its progress (ring, step details,
// elapsed time, device badges, tokens and cost), the failure view with its panel or model download, the two
// dialogs, and the completion view. The run uses the AI settings in effect (their context).

import { CheckCircle } from "@phosphor-icons/react/dist/csr/CheckCircle";
import { Cpu } from "@phosphor-icons/react/dist/csr/Cpu";
import { Lightning } from "@phosphor-icons/react/dist/csr/Lightning";
import { Warning } from "@phosphor-icons/react/dist/csr/Warning";
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { invokeCommand, listenPayload } from "../../bridge";
import { LocalKey } from "../../state/keys";
import { localStore } from "../../state/storage";
import { WindowEvent, dispatchWindowEvent } from "../../state/windowEvents";
import { useAiSettings } from "../ai/ai-settings-context";
import { sendProductEvent } from "../analytics/productEvents";
import { COST_NOTE, costColor, costOf, costText, grouped, loadPrices, plural, shortTime } from "./display";
import { LanguageMismatchDialog, MemoryPreflightDialog } from "./ProcessingDialogs";
import { ProcessingHelpPanel } from "./ProcessingHelpPanel";
import { Elapsed, Glows, Ring, STEP_ICONS, StepDot } from "./ProcessingMotion";
import { storedProcessingPrefs, type ProcessingPrefs } from "./prefs";
import {
  ProcessingRun,
  stopLabel,
  type ProcessedClip,
  type ProcessingInputs,
  type RunDependencies,
  type RunView,
} from "./run";
import "./processing.css";

const LOCAL_AI_HOST = "http://127.0.0.1:11435";

type AiInputs = "aiMode" | "apiKey" | "apiProvider" | "apiModel";

export interface ProcessingPageProps extends Omit<ProcessingInputs, AiInputs> {
  /** The rendered path and the clips; both null when the page ran nothing (the shell keeps its own). */
  onNext: (renderedPath: string | null, clips: ProcessedClip[] | null) => void;
  /** The run's rendered path and clips, as soon as every step is done: the project holds them from then on. */
  onComplete?: (renderedPath: string | null, clips: ProcessedClip[]) => void;
  onCancel: () => void;
  prefs?: ProcessingPrefs;
}

function platformText(): string {
  return `${navigator.platform ?? ""} ${navigator.userAgent ?? ""}`;
}

/** The page's properties with the AI settings in effect, as the run takes them. */
type RunProps = ProcessingPageProps & Pick<ProcessingInputs, AiInputs>;

function useRun(props: RunProps): ProcessingRun {
  const latest = useRef(props);
  latest.current = props;
  // One run record for as long as the page is open: made by the state's initialiser, which runs once.
  const [run] = useState(() => {
    const deps: RunDependencies = {
      invoke: invokeCommand,
      listen: listenPayload,
      health: async () => {
        const reply = await fetch(`${LOCAL_AI_HOST}/health`);
        if (!reply.ok) throw new Error(`HTTP ${reply.status}`);
        return reply.json();
      },
      prefs: props.prefs ?? storedProcessingPrefs,
      productEvent: (name, fields, runId) => void sendProductEvent(name, fields, runId),
      platform: platformText,
      now: () => Date.now(),
      onCancel: () => latest.current.onCancel(),
    };
    return new ProcessingRun(deps, props);
  });
  useEffect(() => run.setInputs(props));
  useEffect(() => {
    void loadPrices();
    run.open();
    return () => run.leave();
  }, [run]);
  return run;
}

/**
 * The step's detail line, in a box of its own as high as its text's lines: the engine lays out and repaints that box
 * alone when the text changes within as many lines, where a line that took its text's size laid out the column again
 * and repainted the page from the line down to its foot. The box takes another height only when the text needs
 * another number of lines.
 */
function DetailLine({ text }: { text: string }) {
  const [box, setBox] = useState<HTMLParagraphElement | null>(null);
  const [lines, setLines] = useState(1);
  useLayoutEffect(() => {
    const content = box?.firstElementChild;
    if (!box || !(content instanceof HTMLElement)) return;
    const lineHeight = Number.parseFloat(getComputedStyle(box).lineHeight);
    if (!(lineHeight > 0)) return;
    setLines(Math.max(1, Math.round(content.getBoundingClientRect().height / lineHeight)));
  }, [box, text]);
  return (
    <p
      ref={setBox}
      className="processing-detail"
      style={{ height: `${lines * 1.4}em` }}
      data-testid="processing-detail"
    >
      <span>{text}</span>
    </p>
  );
}

function TokenPill({ view, props, completion }: { view: RunView; props: RunProps; completion: boolean }) {
  const usage = view.tokenUsage;
  if (!usage) return null;
  const local = (props.aiMode ?? "local") === "local";
  const label = usage.modelDisplay ?? (usage.model === "local" ? "Local AI" : "API");
  const cost = local ? 0 : costOf(props.apiProvider ?? "gemini", props.apiModel ?? null, usage.input, usage.output);
  return (
    <div className="processing-tokens" data-testid="token-pill">
      <Lightning size={14} weight="fill" color={local ? "#10b981" : "#a1a1aa"} />
      <span>{label}</span>
      <span>in {grouped(usage.input)}</span>
      <span>out {grouped(usage.output)}</span>
      {completion && !local && view.costEstimate && (
        <span title="Pre-run estimate based on transcript length × ~$/token">
          est. {costText(view.costEstimate.dollars)}
        </span>
      )}
      {cost === null ? (
        <span title="Price unknown for this model">—</span>
      ) : (
        <span style={{ color: local ? "#10b981" : costColor(cost) }}>
          {completion && !local && view.costEstimate ? "usage est. " : ""}
          {costText(cost)}
        </span>
      )}
      {!local && <div className="processing-note">{COST_NOTE}</div>}
    </div>
  );
}

const BADGE_NAMES = { "apple-metal": "Apple Metal", cuda: "NVIDIA CUDA", cpu: "CPU" } as const;

export function ProcessingPage(pageProps: ProcessingPageProps) {
  const ai = useAiSettings();
  const props: RunProps = {
    ...pageProps,
    aiMode: ai.mode,
    apiKey: ai.apiKey,
    apiProvider: ai.provider,
    apiModel: ai.model,
  };
  const run = useRun(props);
  const view = useSyncExternalStore(run.subscribe, run.snapshot);
  const aiMode = props.aiMode ?? "local";
  const active = view.steps.findIndex((step) => step.status === "active");
  const complete = view.steps.every((step) => step.status === "done");
  const prefs = props.prefs ?? storedProcessingPrefs;
  const finished = complete && !view.error;
  const { onComplete } = pageProps;
  useEffect(() => {
    if (finished) onComplete?.(view.renderedPath, view.clips);
  }, [finished, onComplete, view.renderedPath, view.clips]);

  if (finished) {
    const n = view.clips.length;
    return (
      <div className="processing-page" data-testid="processing-complete">
        <Glows />
        <div className="processing-column processing-complete">
          <CheckCircle size={64} weight="fill" color="#10b981" />
          <h2>{n > 0 ? `${plural(n, "clip", "clips")} ready` : "Processing complete"}</h2>
          <p>Review and edit your clips in the next step.</p>
          {view.renderTimeMs !== null && (
            <p className="processing-muted">Rendered in {shortTime(view.renderTimeMs / 1000)}</p>
          )}
          <TokenPill view={view} props={props} completion />
          <button
            type="button"
            className="btn-primary"
            onClick={() =>
              props.alreadyComplete && n === 0 ? props.onNext(null, null) : props.onNext(view.renderedPath, view.clips)
            }
          >
            Review clips
          </button>
        </div>
      </div>
    );
  }

  const heading = view.error
    ? view.missingModel
      ? view.missingModel.kind === "transcription"
        ? "Transcription model needs downloading"
        : "AI model needs downloading"
      : view.notEnoughSpeech
        ? "Not enough spoken content"
        : "Something went wrong"
    : active >= 0
      ? view.steps[active].label
      : "Preparing...";
  const detail = view.error
    ? view.error.slice(0, 120)
    : active >= 0
      ? (view.steps[active].detail ?? "Preparing this stage...")
      : "Preparing this stage...";
  const stop = stopLabel(view);
  const download = view.modelDownload;
  const downloading = download !== null && download.error === null;
  const showPanel = view.error !== null && !view.missingModel && !view.notEnoughSpeech && !view.cancelled;
  const costEstimate = view.costEstimate;

  return (
    <div className="processing-page" data-testid="processing-page">
      <Glows />
      <div className="processing-column">
        <Ring view={view} />
        <h2
          className={view.error ? "processing-heading is-error" : "processing-heading"}
          data-testid="processing-heading"
        >
          {heading}
        </h2>
        {view.error && view.missingModel && (
          <div className="processing-download">
            <button
              type="button"
              className="btn-primary"
              disabled={downloading}
              onClick={() => void run.downloadMissingModel()}
            >
              {downloading
                ? `${view.missingModel.kind === "transcription" ? "Downloading transcription model..." : "Downloading AI model..."} ${Math.round(download.percent)}%`
                : view.missingModel.kind === "transcription"
                  ? "Download the transcription model and continue"
                  : "Download the AI model and continue"}
            </button>
            {download?.error && <p className="processing-error-line">{download.error}</p>}
            {!downloading && (
              <button type="button" className="processing-text-button" onClick={props.onCancel}>
                Go back
              </button>
            )}
          </div>
        )}
        {view.error && view.notEnoughSpeech && (
          <button type="button" className="btn-secondary" onClick={props.onCancel}>
            Choose another source or clip length
          </button>
        )}
        <DetailLine text={detail} />
        <Elapsed view={view} />
        <div className="processing-dots">
          {view.steps.map((step, index) => (
            <StepDot
              key={step.label}
              status={step.status}
              label={step.label}
              icon={step.status === "done" ? CheckCircle : step.status === "error" ? Warning : STEP_ICONS[index]}
            />
          ))}
        </div>
        {active === 0 && !view.error && view.transcriptionBadge && (
          <span className={`processing-badge${view.transcriptionBadge === "cpu" ? " is-amber" : ""}`}>
            {view.transcriptionBadge === "cpu"
              ? "CPU transcription"
              : `${BADGE_NAMES[view.transcriptionBadge]} acceleration`}
          </span>
        )}
        {active === 1 && !view.error && aiMode === "local" && view.aiBadge && (
          <>
            <span className={`processing-badge${view.aiBadge === "cpu" ? " is-amber" : ""}`}>
              <Cpu size={14} /> Local AI using {BADGE_NAMES[view.aiBadge]}
            </span>
            {view.aiBadge === "cpu" && (
              <div className="processing-note-card">
                <strong>Running on CPU</strong>
                <p>
                  Analysis will be slow without a GPU. For faster results, switch to API mode in Settings and use your
                  own provider key.
                </p>
              </div>
            )}
          </>
        )}
        {active === 1 && !view.error && aiMode === "api" && props.apiModel && !view.tokenUsage && costEstimate && (
          <div className="processing-tokens" data-testid="cost-estimate">
            <span>Estimated cost</span>
            <span>
              ~{grouped(costEstimate.inputTokens)} input · ~{costEstimate.outputTokens} output tokens
            </span>
            <span style={{ color: costColor(costEstimate.dollars) }}>{costText(costEstimate.dollars)}</span>
            <div className="processing-note">{COST_NOTE}</div>
          </div>
        )}
        <TokenPill view={view} props={props} completion={false} />
        {stop && (
          <button type="button" className="btn-danger" onClick={() => void run.stop()}>
            {stop}
          </button>
        )}
      </div>
      {showPanel && (
        <ProcessingHelpPanel
          error={view.error as string}
          onRetry={() => run.retry()}
          onGoBack={props.onCancel}
          context={{
            aiMode,
            apiProvider: props.apiProvider ?? null,
            providerReason: view.providerError?.reason ?? null,
            providerStatus: view.providerError?.status ?? null,
            failureCode: view.failureCode,
          }}
          onUseLocalAi={
            aiMode === "api"
              ? () =>
                  run.switchToLocal(() => {
                    localStore.remove(LocalKey.apiProvider);
                    dispatchWindowEvent(WindowEvent.apiPrefsChanged);
                  })
              : undefined
          }
          providerPages={prefs.providerPages(props.apiProvider ?? null)}
        />
      )}
      <LanguageMismatchDialog
        mismatch={view.mismatch}
        onUseHeard={() => run.answerLanguage("heard")}
        onKeepChosen={() => run.answerLanguage("chosen")}
        onBack={() => run.answerLanguage("back")}
      />
      <MemoryPreflightDialog
        prompt={view.memoryPrompt}
        checking={view.memoryChecking}
        onBack={() => run.answerMemory("leave")}
        onRecheck={() => void run.recheckMemory()}
        onUseSmaller={() => void run.useSmallerModel()}
        onContinue={() => run.answerMemory("continue")}
      />
    </div>
  );
}
