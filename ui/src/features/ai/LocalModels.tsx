// The "Local AI models" part of the AI settings: the memory status of a unified-memory machine, the installed
// models (use, delete) and the ones that can be downloaded, each as a card with its size and what it needs.

import { ArrowsClockwise } from "@phosphor-icons/react/dist/csr/ArrowsClockwise";
import { CaretRight } from "@phosphor-icons/react/dist/csr/CaretRight";
import { Check } from "@phosphor-icons/react/dist/csr/Check";
import { DownloadSimple } from "@phosphor-icons/react/dist/csr/DownloadSimple";
import { Spinner } from "@phosphor-icons/react/dist/csr/Spinner";
import { Trash } from "@phosphor-icons/react/dist/csr/Trash";
import { useState } from "react";
import type { LocalModelEntry, SystemInfo } from "../../bridge/records";
import { SettingsSectionHeader } from "../../components/settingsBlocks";
import { formatMemory } from "./sizes";
import { modelSizeText, useLocalModels } from "./useLocalModels";

/** `machine` names this computer in the texts ("Mac" or "PC"); `unified`: its graphics share its memory. */
export function LocalModels({
  hardware,
  unified,
  machine,
}: {
  hardware: SystemInfo | null;
  unified: boolean;
  machine: string;
}) {
  const {
    models,
    installed,
    available,
    recommended,
    activeKey,
    soleInstalled,
    busyKey,
    message,
    memory,
    checkingMemory,
    memoryUnavailable,
    checkMemory,
    use,
    download,
    remove,
  } = useLocalModels(hardware, unified);
  const [showMore, setShowMore] = useState(false);

  let memoryWord = "Checking";
  let dot = "grey";
  if (!checkingMemory && memoryUnavailable) memoryWord = "Unavailable";
  else if (!checkingMemory && memory) {
    memoryWord = memory.should_warn ? "Limited" : "Good";
    dot = memory.should_warn ? "amber" : "green";
  }

  return (
    <div className="local-models">
      <SettingsSectionHeader
        title="Local AI models"
        sub={`Installed on this ${machine}. Free to use. Choose which model handles clip analysis.`}
      />
      {unified ? (
        <div className="memory-row">
          <span className={`dot ${dot}`} />
          <span>
            {`Memory status: ${memoryWord}`}
            {memory && !checkingMemory ? ` · ${formatMemory(memory.available_bytes)} available now` : ""}
          </span>
          <button
            type="button"
            className="round-button"
            aria-label="Recheck memory"
            title="Recheck memory"
            disabled={checkingMemory || models === null}
            onClick={() => void checkMemory()}
          >
            {checkingMemory ? <Spinner size={14} className="spin" /> : <ArrowsClockwise size={14} />}
          </button>
        </div>
      ) : null}
      {message ? (
        <div className="message-green" role="status">
          {message}
        </div>
      ) : null}
      {models === null ? (
        <p className="dialog-quiet">Checking installed models…</p>
      ) : (
        <>
          {installed.length === 0 ? (
            <div className="dashed-box">
              No models installed yet. Pick one below to download, the recommended model matches your hardware.
            </div>
          ) : (
            installed.map((m) => (
              <LocalModelCard
                key={m.key}
                model={m}
                recommended={m.key === recommended}
                active={m.key === activeKey || m.key === soleInstalled}
                unified={unified}
                busy={busyKey === m.key}
                machine={machine}
                kind="delete"
                onActivate={() => use(m)}
                onAction={() => void remove(m)}
              />
            ))
          )}
          {available.length > 0 ? (
            <>
              <button
                type="button"
                className="more-toggle"
                aria-expanded={showMore}
                onClick={() => setShowMore((v) => !v)}
              >
                <CaretRight size={12} style={{ transform: showMore ? "rotate(90deg)" : undefined }} />
                {`${showMore ? "Hide" : "Show"} ${available.length} more model${available.length === 1 ? "" : "s"} you can download`}
              </button>
              {showMore
                ? available.map((m) => (
                    <LocalModelCard
                      key={m.key}
                      model={m}
                      recommended={m.key === recommended}
                      active={false}
                      unified={unified}
                      busy={busyKey === m.key}
                      machine={machine}
                      kind="download"
                      onActivate={() => {}}
                      onAction={() => download(m)}
                    />
                  ))
                : null}
            </>
          ) : null}
        </>
      )}
    </div>
  );
}

function LocalModelCard({
  model,
  recommended,
  active,
  unified,
  busy,
  machine,
  kind,
  onActivate,
  onAction,
}: {
  model: LocalModelEntry;
  recommended: boolean;
  active: boolean;
  unified: boolean;
  busy: boolean;
  machine: string;
  kind: "delete" | "download";
  onActivate: () => void;
  onAction: () => void;
}) {
  const need =
    model.min_vram_gb === 0
      ? unified
        ? "any Apple Silicon Mac"
        : "no GPU needed"
      : unified
        ? `${model.min_vram_gb} GB unified memory`
        : `${model.min_vram_gb} GB VRAM`;
  return (
    <div className={`model-card${recommended ? " recommended" : ""}`} data-testid={`model-${model.key}`}>
      <div className="model-main">
        <div className="model-name">
          {model.display_name}
          {recommended ? <span className="pill violet">{`Recommended for your ${machine}`}</span> : null}
          {active ? <span className="pill green">Active</span> : null}
        </div>
        <div className="model-meta">{`${modelSizeText(model) ?? "Size unavailable"} · ${need} · ${model.notes}`}</div>
      </div>
      {kind === "delete" && !active ? (
        <button
          type="button"
          className="use-button"
          title={`Use ${model.display_name} for local clip analysis`}
          disabled={busy}
          onClick={onActivate}
        >
          <Check size={14} /> Use
        </button>
      ) : null}
      <button
        type="button"
        className={`model-action ${kind}`}
        aria-label={kind === "delete" ? "Delete" : "Download"}
        title={kind === "delete" ? "Delete this model" : "Download this model"}
        disabled={busy}
        onClick={onAction}
      >
        {busy ? (
          <Spinner size={16} className="spin" />
        ) : kind === "delete" ? (
          <Trash size={16} />
        ) : (
          <DownloadSimple size={16} />
        )}
      </button>
    </div>
  );
}
