// The wizard's local model picker: the local models with the one that fits the graphics memory recommended, the
// limited-hardware hint, and the list's loading, its failure with Retry, or the way to API key mode.

import { CheckCircle } from "@phosphor-icons/react/dist/csr/CheckCircle";
import { Spinner } from "@phosphor-icons/react/dist/csr/Spinner";
import { useEffect } from "react";
import type { SystemInfo } from "../../bridge";
import { recommendLocalModel, vramGb } from "../ai/hardware";
import type { LocalModels } from "./localModels";

export function ModelPickerStep({
  hardware,
  local,
  error,
  onBack,
  onSwitchToApi,
}: {
  hardware: SystemInfo | null;
  local: LocalModels;
  error: string | null;
  onBack: () => void;
  onSwitchToApi: () => void;
}) {
  const { models, selected, listAttempt, load } = local;
  const vram = vramGb(hardware);
  const recommended = recommendLocalModel(models, vram);
  const selectedEntry = models.find((m) => m.key === selected) ?? null;

  // The list, whenever the step is shown with an empty list (and on Retry).
  useEffect(() => load(), [listAttempt, load]);

  return (
    <div className="onb-step fits-window" data-testid="step-model-picker">
      <h2 className="onb-title">Choose your local AI model</h2>
      <p className="onb-line">We&apos;ve recommended one based on your hardware. You can pick a different one.</p>
      {vram < 4 && models.length > 0 ? (
        <div className="onb-box amber">
          <strong>Your hardware is limited</strong>
          <p>
            Local clip-finding models will be slow on this machine. API key mode moves clip finding to your provider;
            transcription still runs locally.
          </p>
          <button type="button" className="link-button" onClick={onSwitchToApi}>
            Switch to API key mode →
          </button>
        </div>
      ) : null}
      {models.length === 0 ? (
        error ? (
          <div className="onb-error" role="alert">
            {error}
            <div className="onb-actions">
              <button type="button" className="btn-neutral" onClick={local.retry}>
                Retry
              </button>
              <button type="button" className="btn-neutral" onClick={onSwitchToApi}>
                Skip — use API mode instead
              </button>
            </div>
          </div>
        ) : (
          <div className="onb-box">
            <Spinner size={16} className="spin" /> Loading models…
            <p className="onb-dim">
              First-launch antivirus scans of the bundled runtime can take a minute. If it sticks here for 30 seconds
              you&apos;ll get a Skip option.
            </p>
          </div>
        )
      ) : (
        <div className="onb-models">
          {models.map((m) => {
            const chosen = m.key === selected;
            const isRecommended = m.key === recommended;
            return (
              <button
                key={m.key}
                type="button"
                className={`onb-choice${chosen ? " chosen" : ""}`}
                aria-pressed={chosen}
                data-testid={`pick-${m.key}`}
                onClick={() => local.select(m.key)}
              >
                <span className="onb-choice-text">
                  <span className="onb-choice-title">
                    {m.display_name}
                    {isRecommended ? <span className="pill violet">RECOMMENDED</span> : null}
                  </span>
                  {m.size_mb !== null ? (
                    <span className="onb-dim">{`Download ${(m.size_mb / 1024).toFixed(1)} GB`}</span>
                  ) : null}
                  <span className="onb-dim">
                    {m.min_vram_gb === 0 ? "Runs without a GPU" : `Needs ${m.min_vram_gb} GB video memory`}
                  </span>
                  {m.min_vram_gb > vram ? <span className="onb-amber">CPU fallback, slower</span> : null}
                  {isRecommended ? (
                    <span className="onb-violet">
                      {vram > 0 ? `Best fit for your ${vram} GB GPU` : "Best balance for most PCs"}
                    </span>
                  ) : null}
                  <span className="onb-dim">{m.notes}</span>
                </span>
                {chosen ? <CheckCircle size={18} weight="fill" className="onb-violet" /> : null}
              </button>
            );
          })}
        </div>
      )}
      <p className="onb-dim small">
        Models larger than your VRAM still work but run on CPU, which is much slower. The recommended option matches
        your hardware for best speed.
      </p>
      <div className="onb-actions">
        <button type="button" className="btn-neutral" onClick={onBack}>
          ← Back
        </button>
        <button type="button" className="btn-primary" disabled={!selected} onClick={() => void local.complete()}>
          {selectedEntry?.downloaded ? "Use installed model" : "Download and continue"}
        </button>
      </div>
    </div>
  );
}
