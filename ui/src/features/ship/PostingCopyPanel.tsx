// The clip editor's "Posting copy" section: the spoken opening, the post caption, and three AI options for the
// headline and the post caption, written by the AI in effect (local AI runs under its own owner for one
// generation only).

import { Info } from "@phosphor-icons/react/dist/csr/Info";
import { SpinnerGap } from "@phosphor-icons/react/dist/csr/SpinnerGap";
import { useEffect, useRef, useState } from "react";
import { invokeCommand } from "../../bridge";
import type { ClipCaptions, ClipCopy, ClipHeadline } from "../../bridge/records";
import { useAiSettings } from "../ai/ai-settings-context";
import { readActiveLocalModel, readLocalAiDevice } from "../ai/prefs";
import { failureText } from "../failures/categories";
import { randomUuid } from "../../startup/reportFilter";
import { copyToneLabels } from "./exportRules";
import "./ship.css";

const POST_CAPTION_LIMIT = 1000;

interface PostingCopyPanelProps {
  /** The clip's copy, headline or captions are still being read: nothing of them is shown or changed meanwhile. */
  loading?: boolean;
  captions: ClipCaptions | null;
  copy: ClipCopy;
  headline: ClipHeadline;
  writeCopy: (copy: ClipCopy) => void;
  writeHeadline: (headline: ClipHeadline) => void;
  /** The clip's `titles` entry and its own title. */
  titleEntry: string;
  clipTitle: string;
}

export function PostingCopyPanel(props: PostingCopyPanelProps) {
  const { loading = false, captions, copy, headline, writeCopy, writeHeadline } = props;
  const [generating, setGenerating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const ai = useAiSettings();
  const latest = useRef({ ...props, ai });
  latest.current = { ...props, ai };
  const options = useRef<HTMLDivElement>(null);
  const hasWords = (captions?.words.length ?? 0) > 0;
  const alternatives = copy.alternatives ?? [];

  const count = alternatives.length;
  useEffect(() => {
    if (count > 0) options.current?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  }, [count]);

  const generate = async () => {
    const now = latest.current;
    if (now.loading || !now.captions || now.captions.words.length === 0 || running.current) return;
    running.current = true;
    setGenerating(true);
    setError(null);
    const owner = `clip-copy-${randomUuid()}`;
    const local = now.ai.mode === "local";
    let started = false;
    try {
      if (local) {
        await invokeCommand("start_llm_server", {
          devicePreference: readLocalAiDevice(),
          modelKey: readActiveLocalModel(),
          owner,
        });
        started = true;
      }
      const reply = await invokeCommand("generate_clip_copy_alternatives", {
        transcript: now.captions.words
          .map((word) => word.word)
          .join(" ")
          .trim(),
        currentHeadline: now.headline.text || now.titleEntry || now.clipTitle,
        spokenHook: now.copy.spoken_hook,
        apiKey: local ? null : now.ai.apiKey,
        provider: local ? "local" : now.ai.provider,
        model: local ? null : now.ai.model,
      });
      latest.current.writeCopy({ ...latest.current.copy, alternatives: reply });
      console.log(`[ClipEditor] generated ${reply.length} posting-copy options`);
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      if (started) {
        invokeCommand("stop_llm_server", { reason: "copy_generation_finished", owner }).catch((failure: unknown) =>
          console.error("[ClipEditor] couldn't unload local AI after copy generation:", failure),
        );
      }
      running.current = false;
      setGenerating(false);
    }
  };

  const hookLabel = "The words already spoken at the beginning of this clip. Reelvane does not add or replace speech.";
  if (loading) {
    return (
      <section className="editor-section" aria-labelledby="posting-copy-heading" aria-busy="true">
        <h3 id="posting-copy-heading">Posting copy</h3>
        <p className="copy-note edit-loading" data-testid="copy-loading">
          Loading this clip's posting copy…
        </p>
      </section>
    );
  }
  return (
    <section className="editor-section" aria-labelledby="posting-copy-heading">
      <h3 id="posting-copy-heading">Posting copy</h3>
      <p className="copy-note">Optional wording for the on-video headline and the caption you post with this clip.</p>
      <span className="copy-label">
        Opening hook
        <span title="The words already spoken at the beginning of this clip." aria-label={hookLabel} role="img">
          <Info size={13} />
        </span>
      </span>
      <p className="copy-note">
        The first words already spoken in this clip. Reelvane uses them as context for the options below.
      </p>
      <p className={`copy-hook${copy.spoken_hook ? "" : " is-empty"}`} data-testid="copy-hook">
        {copy.spoken_hook || "No clear spoken opening was found for this clip."}
      </p>
      <label className="copy-label" htmlFor="post-caption">
        Post caption
      </label>
      <textarea
        id="post-caption"
        className="copy-caption"
        rows={4}
        maxLength={POST_CAPTION_LIMIT}
        placeholder="Write the caption that will accompany this clip."
        value={copy.post_caption}
        onChange={(event) => writeCopy({ ...copy, post_caption: event.target.value })}
      />
      <button
        type="button"
        className="btn-secondary copy-generate"
        disabled={generating || !hasWords}
        aria-busy={generating}
        title={hasWords ? undefined : "This clip needs a transcript before options can be generated."}
        onClick={() => void generate()}
      >
        {generating ? (
          <>
            <SpinnerGap size={14} className="ship-spin" /> Generating options...
          </>
        ) : (
          "Generate 3 headline and post caption options"
        )}
      </button>
      {error && (
        <p className="copy-error" role="alert">
          {error}
        </p>
      )}
      {alternatives.length > 0 && (
        <div className="copy-options" ref={options}>
          <p className="copy-status">3 options ready. Choose Use to apply one.</p>
          {alternatives.map((option, index) => (
            <div className="copy-option" key={index} data-testid="copy-option">
              <span className="copy-option-tone">{copyToneLabels[option.tone] ?? option.tone}</span>
              <span className="copy-option-headline">{option.headline}</span>
              <span className="copy-option-caption">{option.post_caption}</span>
              <button
                type="button"
                className="btn-secondary"
                onClick={() => {
                  writeHeadline({ ...headline, enabled: true, text: option.headline });
                  writeCopy({ ...copy, post_caption: option.post_caption });
                }}
              >
                Use
              </button>
            </div>
          ))}
        </div>
      )}
    </section>
  );
}
