// The Style page: what the clip finder looks for, which part of the video to process, the framing, headlines
// and the caption style; "Start processing" checks whether the part is long for this machine, then hands the
// settings to the shell.

import { useEffect, useRef, useState } from "react";
import type { SystemInfo } from "../../bridge/records";
import { WindowEvent, dispatchWindowEvent } from "../../state/windowEvents";
import { cachedHardware, getHardware } from "../ai/pageCaches";
import { useAiSettings } from "../ai/ai-settings-context";
import { CaptionStylePicker } from "../captions/CaptionStylePicker";
import { SectionLengthDialog, type SectionLengthRequest } from "./SectionLengthDialog";
import { Field, FramingChoice, OptionSelect, Switch } from "./StyleControls";
import {
  CLIP_LENGTHS,
  DEFAULT_CHOICES,
  GENRES,
  TARGET_COUNTS,
  assessLongVideo,
  minutesSeconds,
  offersTwoPeople,
  spokenLanguageOptions,
  type ClipLength,
  type Genre,
  type StyleChoices,
  type StyleSettings,
} from "./styleRules";
import { TimeRangeSlider, type TimeRangeSliderHandle } from "./TimeRangeSlider";
import "./style.css";

interface StyleSelectProps {
  videoDuration: number;
  initialLanguage: string;
  previous: StyleChoices | null;
  onContinue(settings: StyleSettings): void;
}

const HARDWARE_WAIT_MS = 800;

export function StyleSelect({ videoDuration, initialLanguage, previous, onContinue }: StyleSelectProps) {
  const aiMode = useAiSettings().mode;
  const first = previous ?? DEFAULT_CHOICES;
  const upper = videoDuration > 0 ? videoDuration : 900;
  const [captionStyle, setCaptionStyle] = useState(first.captionStyle);
  const [genre, setGenre] = useState<Genre>(first.genre);
  const [clipLength, setClipLength] = useState<ClipLength>(first.clipLength);
  const [targetClipCount, setTargetClipCount] = useState(first.targetClipCount);
  const [autoHook, setAutoHook] = useState(first.autoHook);
  const [isMultiPerson, setMultiPerson] = useState(offersTwoPeople(first.genre) ? first.isMultiPerson : false);
  const [headlineEnabled, setHeadlineEnabled] = useState(first.headlineEnabled);
  const [reframeMode, setReframeMode] = useState(first.reframeMode);
  const [language, setLanguage] = useState(
    spokenLanguageOptions.some((o) => o.id === initialLanguage) ? initialLanguage : "auto",
  );
  const [range, setRange] = useState({ start: 0, end: upper });
  const [hardware, setHardware] = useState<SystemInfo | null>(() => cachedHardware());
  const [request, setRequest] = useState<SectionLengthRequest | null>(null);
  const [rangeFlash, setRangeFlash] = useState(false);
  const acceptedRange = useRef<string | null>(null);
  const rangeBox = useRef<HTMLDivElement>(null);
  const slider = useRef<TimeRangeSliderHandle>(null);

  useEffect(() => {
    let active = true;
    getHardware().then(
      (record) => active && setHardware(record),
      () => {},
    );
    return () => {
      active = false;
    };
  }, []);

  useEffect(() => {
    if (!offersTwoPeople(genre)) setMultiPerson(false);
  }, [genre]);

  const settings = (): StyleSettings => ({
    captionStyle,
    clipLength,
    targetClipCount,
    genre,
    autoHook: aiMode === "api" ? autoHook : false,
    promptText: "",
    timeframeStart: range.start,
    timeframeEnd: range.end,
    isMultiPerson,
    headlineEnabled,
    transcriptionLanguage: language,
    reframeMode,
  });

  const rangeKey = () => `${videoDuration}:${range.start}:${range.end}`;

  const start = async () => {
    if (videoDuration === 0 || acceptedRange.current === rangeKey()) {
      onContinue(settings());
      return;
    }
    let record = hardware;
    if (!record) {
      record = await Promise.race([
        getHardware().catch(() => null),
        new Promise<null>((resolve) => setTimeout(() => resolve(null), HARDWARE_WAIT_MS)),
      ]);
    }
    const section = range.start > 0 || range.end < videoDuration ? range.end - range.start : null;
    const warning = record ? assessLongVideo(record, aiMode, videoDuration, section) : null;
    if (!record || !warning) {
      onContinue(settings());
      return;
    }
    setRequest({ warning, hardware: record });
  };

  const shorterSection = () => {
    setRequest(null);
    setRangeFlash(true);
    setTimeout(() => setRangeFlash(false), 2400);
    setTimeout(() => {
      const reduced =
        typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
      rangeBox.current?.scrollIntoView({ block: "center", behavior: reduced ? "auto" : "smooth" });
      slider.current?.focusEnd();
    }, 60);
  };

  return (
    <div className="style-page" data-testid="style-select">
      <header className="style-header">
        <h1>Set it up</h1>
        <p>Tell the AI what to look for, then pick your caption style.</p>
      </header>
      <section className="style-card">
        <h2>How should AI find your clips?</h2>
        <p>Guide the AI so it picks moments that match what you're making.</p>
        <div className="style-grid">
          <Field label="Genre">
            <OptionSelect
              label="Genre"
              value={genre}
              options={GENRES}
              onChange={(next) => {
                setGenre(next);
                if (next === "gaming") setReframeMode("full");
              }}
            />
          </Field>
          <Field label="Clip length">
            <OptionSelect label="Clip length" value={clipLength} options={CLIP_LENGTHS} onChange={setClipLength} />
          </Field>
          <Field label="Target clips" aside={targetClipCount === 0 ? "Duration based" : "Maximum"}>
            <OptionSelect
              label="Target clips"
              value={String(targetClipCount)}
              options={TARGET_COUNTS}
              onChange={(count) => setTargetClipCount(Number(count))}
            />
          </Field>
          <Field
            label="Spoken language"
            help="Choose the actual language when auto detection gets short or accented speech wrong."
          >
            <OptionSelect
              label="Spoken language"
              value={language}
              options={spokenLanguageOptions}
              onChange={setLanguage}
            />
          </Field>
          {aiMode === "api" && (
            <Field label="Strong openings only" aside="API mode only">
              <Switch on={autoHook} label="Strong openings only" onToggle={() => setAutoHook(!autoHook)} />
            </Field>
          )}
          <Field
            label="Process only this range"
            aside={videoDuration > 0 ? `0:00 - ${minutesSeconds(videoDuration)}` : undefined}
            wide
          >
            <div ref={rangeBox} className={`style-range${rangeFlash ? " is-flash" : ""}`}>
              <TimeRangeSlider
                ref={slider}
                min={0}
                max={upper}
                start={range.start}
                end={range.end}
                onChange={(s, e) => setRange({ start: s, end: e })}
              />
            </div>
          </Field>
        </div>
        <Field
          label="Visual emphasis"
          aside="Default for this run"
          help="This controls framing, not captions. You can still change each clip later in Review."
          wide
        >
          <FramingChoice value={reframeMode} onChange={setReframeMode} />
        </Field>
        {offersTwoPeople(genre) && (
          <label className="style-check">
            <input type="checkbox" checked={isMultiPerson} onChange={(event) => setMultiPerson(event.target.checked)} />
            <span>
              <strong>Two people on screen</strong>
              <span>Stacks both speakers vertically so both faces stay visible.</span>
            </span>
          </label>
        )}
      </section>
      <section className="style-card">
        <h2>Style your clips</h2>
        <p>Choose the default headline and caption treatment for this run.</p>
        <div className="style-headline">
          <span>
            <strong>Add AI-generated headlines</strong>
            <span>Starts with each generated clip title. Every clip remains independently editable.</span>
          </span>
          <Switch
            on={headlineEnabled}
            label="Add AI-generated headlines"
            onToggle={() => setHeadlineEnabled(!headlineEnabled)}
          />
        </div>
        <CaptionStylePicker selected={captionStyle} onSelect={setCaptionStyle} />
      </section>
      <footer className="style-footer">
        <button type="button" className="btn-primary" disabled={!captionStyle} onClick={() => void start()}>
          Start processing
        </button>
      </footer>
      <SectionLengthDialog
        request={request}
        onBack={() => setRequest(null)}
        onContinueAnyway={() => {
          acceptedRange.current = rangeKey();
          setRequest(null);
          onContinue(settings());
        }}
        onUseApiKey={() => {
          setRequest(null);
          dispatchWindowEvent(WindowEvent.openApiKeys);
        }}
        onShorterSection={shorterSection}
      />
    </div>
  );
}
