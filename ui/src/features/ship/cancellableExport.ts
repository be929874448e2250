// One cancellable export run, written once for the clip editor's single-clip export and the Ship page's folder
// export: one run at a time; the stages of the clip being exported ("export-progress" for that clip only), which the
// progress dialog shows; the person's Cancel (cancel_export); how the run ended, "exported", "cancelled" or a
// failure, where a cancel is a state of the run (the person's press, or the host's answer) and never read from a
// failure's text; and what an ending sends: "export_completed" and the survey offer, or the failure's report and
// "export_failed".

import { useCallback, useRef, useState } from "react";
import { invokeCommand } from "../../bridge";
import type { CommandArgs } from "../../bridge/commands";
import { NativeEvent } from "../../bridge/events";
import { useNativeEvent } from "../../state/listeners";
import { sendProductEvent } from "../analytics/productEvents";
import { reportExportFailure } from "../failures/categories";
import { surveyAfterExport } from "../survey/surveyState";
import { exportStage, settleExport, type ExportOutcome, type ExportStage } from "./exportRules";

/** The outcome of a run that a cancel stopped. */
export const EXPORT_CANCELLED: ExportOutcome = { end: "cancelled" };

/** What a run's work is handed. */
export interface ExportSteps {
  /** Exports one clip with export_clip and says how that ended; from now on the run follows that clip's stages. */
  exportClip(args: CommandArgs<"export_clip">): Promise<ExportOutcome>;
  /** Whether the person pressed Cancel in this run: the work stops at its next step. */
  stopped(): boolean;
}

export interface CancellableExport {
  /** A run is under way, from its start until its end was handled. */
  running: boolean;
  /** The stage of the clip being exported; "starting" until its first stage arrives. */
  stage: ExportStage;
  /** The clip's length in seconds, once its caption stage said it. */
  duration: number | null;
  /** The person pressed Cancel in this run. */
  cancelling: boolean;
  /** The host answered this run's cancel_export: the run ends at its next step. */
  cancelAnswered: boolean;
  /** Whether a run is under way now, as of this call (a run still ending after its cancel was answered counts). */
  busy(): boolean;
  /**
   * Runs `work` as one export run unless a run is under way. A failure that `work` throws is the run's failure, or
   * its cancel when the person had pressed Cancel. `ended` gets the outcome after its events were sent and before
   * the run stops being under way.
   */
  run(work: (steps: ExportSteps) => Promise<ExportOutcome>, ended: (outcome: ExportOutcome) => void): Promise<void>;
  /** The person's Cancel: the run stops at its next step, and the host ends the export that runs (cancel_export). */
  cancel(): Promise<void>;
}

/** `surface` names the page in failure reports. */
export function useCancellableExport(surface: "clip_editor" | "ship"): CancellableExport {
  const [running, setRunning] = useState(false);
  const [stage, setStage] = useState<ExportStage>("starting");
  const [duration, setDuration] = useState<number | null>(null);
  const [cancelling, setCancelling] = useState(false);
  const [cancelAnswered, setCancelAnswered] = useState(false);
  const active = useRef(false);
  // The number of the current run, the person's press in it, and the clip whose stages it follows.
  const runNumber = useRef(0);
  const pressed = useRef(false);
  const following = useRef(0);

  useNativeEvent(
    NativeEvent.exportProgress,
    (event) => {
      if (event?.clip_index !== following.current) return;
      setStage(exportStage(event.stage));
      if (typeof event.duration_s === "number") setDuration(event.duration_s);
    },
    running,
  );

  const run = useCallback<CancellableExport["run"]>(
    async (work, ended) => {
      if (active.current) return;
      active.current = true;
      const mine = ++runNumber.current;
      pressed.current = false;
      following.current = 0;
      setStage("starting");
      setDuration(null);
      setCancelling(false);
      setCancelAnswered(false);
      setRunning(true);
      const stopped = () => pressed.current && runNumber.current === mine;
      const steps: ExportSteps = {
        stopped,
        exportClip: (args) => {
          following.current = args.clipIndex;
          setStage("starting");
          setDuration(null);
          return settleExport(invokeCommand("export_clip", args), stopped);
        },
      };
      const outcome = await work(steps).catch((failure: unknown): ExportOutcome =>
        stopped() ? EXPORT_CANCELLED : { end: "failed", failure },
      );
      if (outcome.end === "exported") {
        void sendProductEvent("export_completed");
        surveyAfterExport();
      } else if (outcome.end === "failed") {
        reportExportFailure(outcome.failure, surface);
        void sendProductEvent("export_failed", { failureStage: "export" });
      }
      ended(outcome);
      following.current = 0;
      active.current = false;
      setRunning(false);
    },
    [surface],
  );

  const cancel = useCallback(async () => {
    if (!active.current) return;
    const mine = runNumber.current;
    pressed.current = true;
    setCancelling(true);
    await invokeCommand("cancel_export").catch(() => undefined);
    // A late answer belongs to its own run, never to one started after it.
    if (runNumber.current === mine && active.current) setCancelAnswered(true);
  }, []);

  const busy = useCallback(() => active.current, []);

  return { running, stage, duration, cancelling, cancelAnswered, busy, run, cancel };
}
