// The wizard's first steps: the hardware scan while it runs, then its summary with the three cards, or why the
// scan failed.

import { Cpu } from "@phosphor-icons/react/dist/csr/Cpu";
import { GraphicsCard } from "@phosphor-icons/react/dist/csr/GraphicsCard";
import { Memory } from "@phosphor-icons/react/dist/csr/Memory";
import { Spinner } from "@phosphor-icons/react/dist/csr/Spinner";
import { Warning } from "@phosphor-icons/react/dist/csr/Warning";
import type { SystemInfo } from "../../bridge";
import { specsSummary } from "./rules";

export function DetectingStep() {
  return (
    <div className="onb-step center" data-testid="step-detecting">
      <Spinner size={32} className="spin onb-violet" />
      <h2 className="onb-title">Scanning your system</h2>
      <p className="onb-line">Checking your processor, memory and graphics card.</p>
    </div>
  );
}

export function SpecsStep({
  hardware,
  hardwareError,
  onContinue,
  onContinueAnyway,
}: {
  hardware: SystemInfo | null;
  hardwareError: string | null;
  onContinue: () => void;
  onContinueAnyway: () => void;
}) {
  if (hardwareError || !hardware) {
    return (
      <div className="onb-step" data-testid="step-specs">
        <div className="onb-icon amber">
          <Warning size={28} weight="fill" />
        </div>
        <h2 className="onb-title">Could not detect hardware</h2>
        <p className="onb-line">{hardwareError}</p>
        <div className="onb-actions">
          <button type="button" className="btn-primary" onClick={onContinueAnyway}>
            Continue anyway
          </button>
        </div>
      </div>
    );
  }
  return <SpecsView hardware={hardware} onContinue={onContinue} />;
}

function SpecsView({ hardware, onContinue }: { hardware: SystemInfo; onContinue: () => void }) {
  const summary = specsSummary(hardware);
  const cards = [
    { label: "Processor", icon: Cpu, ...summary.processor },
    { label: "Memory", icon: Memory, ...summary.memory },
    { label: "Graphics", icon: GraphicsCard, ...summary.graphics },
  ];
  return (
    <div className="onb-step" data-testid="step-specs">
      <h2 className="onb-title">{summary.title}</h2>
      <p className="onb-line">{summary.line}</p>
      <div className="onb-cards">
        {cards.map(({ label, icon: CardIcon, value, detail, color }, i) => (
          <div
            key={label}
            className="onb-card"
            style={{ animationDelay: `${0.1 * (i + 1)}s` }}
            data-testid={`card-${label}`}
          >
            <div className="onb-card-label">
              <CardIcon size={14} /> {label}
            </div>
            <div className="onb-card-value">{value}</div>
            <div className="onb-card-detail" style={{ color }}>
              {detail}
            </div>
          </div>
        ))}
      </div>
      {summary.belowMinimum ? (
        <p className="onb-note amber">
          Best on this PC: short videos or a section of a long one, with an API key for the AI step.
        </p>
      ) : null}
      <div className="onb-actions fade-late">
        <button type="button" className="btn-primary" onClick={onContinue}>
          Continue
        </button>
      </div>
    </div>
  );
}
