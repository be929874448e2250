// The long-video dialog of the Style page: the chosen part is long for this machine; go back, continue anyway,
// use an API key or process a shorter section.

import { Scissors } from "@phosphor-icons/react/dist/csr/Scissors";
import { X } from "@phosphor-icons/react/dist/csr/X";
import type { SystemInfo } from "../../bridge/records";
import { Modal } from "../../components/Modal";
import { sectionDialogTexts, type LongVideoWarning } from "./styleRules";

export interface SectionLengthRequest {
  warning: LongVideoWarning;
  hardware: SystemInfo;
}

interface SectionLengthDialogProps {
  request: SectionLengthRequest | null;
  onBack(): void;
  onContinueAnyway(): void;
  onUseApiKey(): void;
  onShorterSection(): void;
}

export function SectionLengthDialog({
  request,
  onBack,
  onContinueAnyway,
  onUseApiKey,
  onShorterSection,
}: SectionLengthDialogProps) {
  const texts = request ? sectionDialogTexts(request.warning, request.hardware) : null;
  return (
    <Modal
      open={request !== null}
      onClose={onBack}
      layer={1200}
      backdrop={0.75}
      labelledBy="section-title"
      className="section-dialog"
      portal
    >
      {texts && request && (
        <>
          <button type="button" className="about-close" aria-label="Go back" title="Go back" onClick={onBack}>
            <X size={16} />
          </button>
          <h2 id="section-title">{texts.title}</h2>
          <p>{texts.sentence}</p>
          <div className="section-figures">
            <div>
              <span>{texts.leftLabel}</span>
              <strong>{texts.leftValue}</strong>
            </div>
            <div>
              <span>{texts.rightLabel}</span>
              <strong>{texts.rightValue}</strong>
            </div>
          </div>
          <div className="section-buttons">
            <button type="button" className="section-text-button" onClick={onContinueAnyway}>
              Continue anyway
            </button>
            <span className="style-spacer" />
            {request.warning.canUseApiKey && (
              <button type="button" className="btn-secondary" onClick={onUseApiKey}>
                Use an API key
              </button>
            )}
            <button type="button" className="btn-primary" data-autofocus onClick={onShorterSection}>
              <Scissors size={16} /> Process a shorter section
            </button>
          </div>
        </>
      )}
    </Modal>
  );
}
