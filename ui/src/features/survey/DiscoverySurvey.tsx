// The discovery survey dialog: where did the user hear about the product. Skipping or answering is remembered
// per user; a failed answer can be retried or skipped.

import { X } from "@phosphor-icons/react/dist/csr/X";
import { useId, useState } from "react";
import { Modal } from "../../components/Modal";
import type { SessionUser } from "../../state/session";
import { DETAIL_LIMIT, DISCOVERY_SOURCES, SAVE_FAILED, cleanDetail, detailKind, submitDiscovery } from "./discovery";
import { recordSurveyOutcome } from "./surveyState";
import "./survey.css";

interface DiscoverySurveyProps {
  open: boolean;
  user: SessionUser | null;
  appVersion: string;
  onClose: () => void;
}

export function DiscoverySurvey({ open, user, appVersion, onClose }: DiscoverySurveyProps) {
  const [source, setSource] = useState("");
  const [detail, setDetail] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const headingId = useId();
  const kind = detailKind(source);

  const reset = () => {
    setSource("");
    setDetail("");
    setError("");
  };

  const skip = () => {
    if (saving) return;
    recordSurveyOutcome("dismissed", user?.uid ?? null);
    reset();
    onClose();
  };

  const submit = async () => {
    if (!source || !user || saving) return;
    setSaving(true);
    setError("");
    try {
      const firebaseIdToken = await user.getIdToken();
      await submitDiscovery({ firebaseIdToken, source, detail: cleanDetail(kind, detail), appVersion });
      recordSurveyOutcome("submitted", user.uid);
      reset();
      onClose();
    } catch (failure) {
      setError(failure instanceof Error && failure.message ? failure.message : SAVE_FAILED);
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal
      open={open}
      onClose={skip}
      layer={120}
      backdrop={0.7}
      busy={saving}
      labelledBy={headingId}
      className="survey-card"
    >
      <div className="survey-head">
        <div>
          <h2 id={headingId}>One quick question</h2>
          <p>Where did you hear about Reelvane?</p>
        </div>
        <button type="button" className="survey-close" aria-label="Close" disabled={saving} onClick={skip}>
          <X size={18} />
        </button>
      </div>
      <label className="survey-label">
        I heard about it from
        <select
          required
          data-autofocus
          value={source}
          onChange={(e) => {
            const next = e.target.value;
            if (detailKind(next) !== kind) setDetail("");
            setSource(next);
          }}
        >
          <option value="">Select one</option>
          {DISCOVERY_SOURCES.map((entry) => (
            <option key={entry.id} value={entry.id}>
              {entry.label}
            </option>
          ))}
        </select>
      </label>
      {kind === "creator" && (
        <label className="survey-label">
          <span>
            Which creator, channel or group? <span className="survey-optional">(optional)</span>
          </span>
          <input
            type="text"
            maxLength={DETAIL_LIMIT}
            placeholder="For example: a clipping tips channel"
            value={detail}
            onChange={(e) => setDetail(e.target.value.slice(0, DETAIL_LIMIT))}
          />
        </label>
      )}
      {kind === "other" && (
        <label className="survey-label">
          <span>
            Where did you hear about it? <span className="survey-optional">(optional)</span>
          </span>
          <textarea
            rows={3}
            maxLength={DETAIL_LIMIT}
            placeholder="For example: a podcast or a newsletter"
            value={detail}
            onChange={(e) => setDetail(e.target.value.slice(0, DETAIL_LIMIT))}
          />
        </label>
      )}
      {error && (
        <p className="survey-error" role="alert">
          {error}
        </p>
      )}
      <div className="survey-actions">
        <button type="button" className="survey-skip" disabled={saving} onClick={skip}>
          Skip
        </button>
        <button
          type="button"
          className="survey-submit"
          disabled={!source || !user || saving}
          onClick={() => void submit()}
        >
          {saving ? "Saving..." : "Submit"}
        </button>
      </div>
    </Modal>
  );
}
