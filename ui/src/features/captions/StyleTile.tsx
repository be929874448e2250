// A built-in caption style's tile on the Style page: its still sample, and on the selected tile its preview video
// played in a loop of the page's own while it may move.

import { useEffect, useRef, useState } from "react";
import { useMediaReleasedWhenGone } from "../../components/mediaRelease";
import { useMayMove } from "../../components/motion";
import { isPackageAddress, usePreviewVideo } from "./previewMedia";
import { watchForStall } from "./previewStall";
import { StaticStylePreview } from "./StaticStylePreview";

/**
 * Takes a preview back to its start and plays it on while it may move. The loop is the page's own: the engine's own
 * looping starts each play with a seek of a kind that its pausing of a video out of view can deadlock with. Back to
 * the start is an ordinary seek.
 */
function loopToStart(video: HTMLVideoElement, moving: boolean): void {
  video.currentTime = 0;
  if (moving) Promise.resolve(video.play()).catch(() => {});
}

export function StyleTile({
  id,
  name,
  description,
  isNew,
  selected,
  video,
  onClick,
}: {
  id: string;
  name: string;
  description: string;
  isNew: boolean;
  selected: boolean;
  video: string;
  onClick(): void;
}) {
  const preview = usePreviewVideo(video);
  // Only the selected tile plays its video; the others show their still sample, as does the selected one while its
  // video is read and when it cannot be read or played. The web view's media engine can stop the whole page when
  // many looping players are paused and played again as they scroll in and out of view, so there is one player at
  // a time, and where it lies on the page does not stop it: it holds its frame only beneath a covering dialog or
  // panel, while the window is hidden, and where the desktop asks for reduced motion.
  const [unplayable, setUnplayable] = useState<string | null>(null);
  const playable = selected && preview.state === "ready" && unplayable !== preview.src ? preview.src : null;
  const [player, setPlayer] = useState<HTMLVideoElement | null>(null);
  const [pictured, setPictured] = useState<HTMLVideoElement | null>(null);
  const moving = useMayMove(player, { anywhere: true });
  const movingNow = useRef(moving);
  movingNow.current = moving;
  // Each style chosen would otherwise leave its player behind.
  useMediaReleasedWhenGone(player);
  useEffect(() => {
    if (!player) return;
    if (!moving) {
      player.pause();
      return;
    }
    // A video that cannot play reports it through its error event; a start cut short by a pause is no fault. (Not
    // every engine answers play() with a promise.)
    Promise.resolve(player.play()).catch(() => {});
    // One that stands still while it says it plays is taken back to its start, as at its end.
    return watchForStall(player, () => loopToStart(player, movingNow.current));
  }, [player, moving]);
  return (
    <button
      type="button"
      className={`caption-tile${selected ? " is-selected" : ""}`}
      aria-pressed={selected}
      onClick={onClick}
      data-style={id}
    >
      <div className="caption-tile-box">
        {playable === null ? (
          <StaticStylePreview id={id} />
        ) : (
          <video
            key={playable}
            ref={setPlayer}
            src={playable}
            data-preview={video}
            // The package's previews carry no sound, so they play unmuted: the engine pauses a muted video that
            // scrolls out of view and can fail to resume it when it comes back, and that pause, landing while a
            // seek is under way, stopped the whole page. A video from elsewhere may have sound and stays muted.
            muted={!isPackageAddress(video)}
            playsInline
            preload="auto"
            onEnded={(event) => loopToStart(event.currentTarget, movingNow.current)}
            onLoadedData={(event) => setPictured(event.currentTarget)}
            onError={() => setUnplayable(playable)}
          />
        )}
        {/* Until the video has its first picture (seconds on a loaded machine) the still sample stands over it. */}
        {playable !== null && (player === null || pictured !== player) && <StaticStylePreview id={id} over />}
        {isNew && <span className="caption-new">NEW</span>}
      </div>
      <strong>{name}</strong>
      <span>{description}</span>
    </button>
  );
}
