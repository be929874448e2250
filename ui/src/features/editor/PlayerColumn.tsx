// The Review page's middle column: the clip's preview with the live caption and headline overlays, the trim bar
// and the transport row.

import { Pause } from "@phosphor-icons/react/dist/csr/Pause";
import { Play } from "@phosphor-icons/react/dist/csr/Play";
import { SkipBack } from "@phosphor-icons/react/dist/csr/SkipBack";
import { SkipForward } from "@phosphor-icons/react/dist/csr/SkipForward";
import { SpeakerHigh } from "@phosphor-icons/react/dist/csr/SpeakerHigh";
import { SpeakerSlash } from "@phosphor-icons/react/dist/csr/SpeakerSlash";
import { useEffect, useRef, useState } from "react";
import type { ClipCaptions, ClipHeadline, ClipTrim } from "../../bridge/records";
import { useLiveClicks, useLiveViewContext } from "../../components/liveView";
import { CaptionOverlayPreview } from "./CaptionOverlayPreview";
import type { ClipPlayer } from "./clipPlayer";
import type { EditorClip } from "./clipSet";
import { clipTime, trimReadout } from "./editorRules";
import { HeadlineOverlay } from "./HeadlineEditing";
import { TrimBar } from "./TrimBar";

interface PlayerColumnProps {
  clip: EditorClip;
  position: number;
  /** The preview's address, or null when the clip has no rendered file. */
  src: string | null;
  player: ClipPlayer;
  trim: ClipTrim;
  /** The clip's trim is still being read: `trim` is no value of the clip's, and nothing sets it meanwhile. */
  trimLoading: boolean;
  /** The clip's records are read: the player (the page's heaviest part) comes in after the controls they fill. */
  recordsIn: boolean;
  writeTrim: (trim: ClipTrim) => void;
  frames: string[] | null;
  captions: ClipCaptions | null;
  /** The clip's headline; null while it is being read. */
  headline: ClipHeadline | null;
  isMultiPerson: boolean;
  onSetIn: (made: { timeStamp: number }) => void;
  onSetOut: (made: { timeStamp: number }) => void;
}

export function PlayerColumn({
  clip,
  position,
  src,
  player,
  trim,
  trimLoading,
  recordsIn,
  writeTrim,
  frames,
  captions,
  headline,
  isMultiPerson,
  onSetIn,
  onSetOut,
}: PlayerColumnProps) {
  const [playerSize, setPlayerSize] = useState({ width: 0, height: 0 });
  const playerBox = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = playerBox.current;
    if (!element) return;
    const measure = () => setPlayerSize({ width: element.clientWidth, height: element.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // The trim's controls: on once the clip's page has been on screen, taking only input made while on.
  const live = useLiveViewContext();
  const trimClicks = useLiveClicks(live);
  const { video, playing, muted, volume, shownTime, toggle } = player;
  const duration = clip.duration;
  const readout = trimReadout(clip, trim);
  const overlayStyle = captions?.style_preset && captions.style_preset !== "none" ? captions.style_preset : null;

  return (
    <div className="editor-player-column">
      <div className="editor-player" ref={playerBox} key={position}>
        {!recordsIn ? null : src ? (
          <video
            key={src}
            ref={player.setVideo}
            src={src}
            data-testid="editor-video"
            playsInline
            onClick={toggle}
            {...player.events}
            onError={(event) => {
              const failure = event.currentTarget.error;
              console.error("[Reelvane] video error:", failure?.code, failure?.message, "src:", clip.path);
            }}
          />
        ) : clip.thumbnail ? (
          <img src={clip.thumbnail} alt="" className="editor-poster" />
        ) : (
          <div className="editor-no-preview">No preview</div>
        )}
        {recordsIn && captions && overlayStyle && (
          <CaptionOverlayPreview
            styleId={overlayStyle}
            captions={captions}
            video={video}
            width={playerSize.width}
            height={playerSize.height}
            multiPerson={isMultiPerson}
          />
        )}
        <HeadlineOverlay headline={headline} />
        {recordsIn && src && !playing && (
          <button type="button" className="editor-big-play" aria-label="Play" onClick={toggle}>
            <Play size={28} weight="fill" />
          </button>
        )}
      </div>
      <TrimBar
        duration={duration}
        trim={trim}
        time={shownTime}
        frames={frames}
        loading={trimLoading}
        onSeek={player.seek}
        onTrim={writeTrim}
      />
      <div className="editor-transport">
        <button
          type="button"
          title="Jump to in-point (or start)"
          aria-label="Jump to in-point (or start)"
          onClick={player.jumpIn}
        >
          <SkipBack size={16} />
        </button>
        <button
          type="button"
          title={playing ? "Pause" : "Play (Space)"}
          aria-label={playing ? "Pause" : "Play (Space)"}
          onClick={toggle}
        >
          {playing ? <Pause size={16} /> : <Play size={16} />}
        </button>
        <button
          type="button"
          title="Jump to out-point (or end)"
          aria-label="Jump to out-point (or end)"
          onClick={player.jumpOut}
        >
          <SkipForward size={16} />
        </button>
        <button type="button" aria-label={muted ? "Unmute" : "Mute"} onClick={player.toggleMuted}>
          {muted || volume === 0 ? <SpeakerSlash size={16} /> : <SpeakerHigh size={16} />}
        </button>
        <input
          type="range"
          aria-label="Volume"
          min={0}
          max={1}
          step={0.01}
          value={muted ? 0 : volume}
          onChange={(event) => player.changeVolume(Number(event.target.value))}
        />
        <span className="editor-time" data-testid="editor-time">
          {clipTime(shownTime)} / {clipTime(player.mediaDuration || duration)}
        </span>
        <span className="editor-spacer" />
        <button
          type="button"
          title={live.on ? "Set in-point at current playhead position" : undefined}
          disabled={trimLoading || !live.on}
          onClick={onSetIn}
          {...trimClicks}
        >
          [ Set In <kbd>I</kbd>
        </button>
        <button
          type="button"
          title={live.on ? "Set out-point at current playhead position" : undefined}
          disabled={trimLoading || !live.on}
          onClick={onSetOut}
          {...trimClicks}
        >
          ] Set Out <kbd>O</kbd>
        </button>
        {trimLoading ? (
          <span className="editor-readout edit-loading" data-testid="trim-readout" aria-busy="true">
            Loading trim…
          </span>
        ) : (
          <span className="editor-readout" data-testid="trim-readout">
            {readout.text}
            {readout.trimmed && <span className="editor-trimmed"> (trimmed)</span>}
          </span>
        )}
      </div>
    </div>
  );
}
