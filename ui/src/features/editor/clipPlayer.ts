// The Review page's player: the video element of the clip on show, kept inside the clip's trim, with its play
// state, volume and the time shown under it.

import { useCallback, useEffect, useState, type SyntheticEvent } from "react";
import { useMediaReleasedWhenGone } from "../../components/mediaRelease";

export interface ClipPlayer {
  video: HTMLVideoElement | null;
  /** The ref callback for the video element. */
  setVideo: (element: HTMLVideoElement | null) => void;
  playing: boolean;
  muted: boolean;
  volume: number;
  shownTime: number;
  mediaDuration: number;
  seek: (time: number) => void;
  toggle: () => void;
  jumpIn: () => void;
  jumpOut: () => void;
  toggleMuted: () => void;
  changeVolume: (value: number) => void;
  /** Stops and rewinds before another clip shows. */
  rewind: () => void;
  /** The video element's event handlers. */
  events: {
    onTimeUpdate: (event: SyntheticEvent<HTMLVideoElement>) => void;
    onLoadedMetadata: (event: SyntheticEvent<HTMLVideoElement>) => void;
  };
}

/** The video element's events after which its play state may have changed. */
const PLAY_STATE_EVENTS = ["play", "playing", "pause", "ended"] as const;

/** `inAt` and `outAt` are the trim's points in clip time; another clip or file gets the volume and mute again. */
export function useClipPlayer(
  inAt: number,
  outAt: number,
  position: number,
  path: string | null | undefined,
): ClipPlayer {
  const [playing, setPlaying] = useState(false);
  const [muted, setMuted] = useState(false);
  const [volume, setVolume] = useState(1);
  const [shownTime, setShownTime] = useState(0);
  const [mediaDuration, setMediaDuration] = useState(0);
  const [video, setVideo] = useState<HTMLVideoElement | null>(null);
  // A clip's element that leaves the page (another clip, a re-rendered file, Review left or the project closed)
  // lets its player go.
  useMediaReleasedWhenGone(video);

  const seek = useCallback(
    (time: number) => {
      setShownTime(time);
      if (video) video.currentTime = time;
    },
    [video],
  );

  // The play state is the element's own: read from it on each of its play and pause events, and again whenever
  // another element takes its place (a re-rendered file), which starts paused whatever the one before it did.
  useEffect(() => {
    if (!video) {
      setPlaying(false);
      return;
    }
    const follow = () => setPlaying(!video.paused && !video.ended);
    follow();
    for (const name of PLAY_STATE_EVENTS) video.addEventListener(name, follow);
    return () => {
      for (const name of PLAY_STATE_EVENTS) video.removeEventListener(name, follow);
    };
  }, [video]);

  const toggle = () => {
    if (!video) return;
    if (!video.paused) {
      video.pause();
      return;
    }
    if (video.currentTime < inAt || video.currentTime >= outAt) seek(inAt);
    video.play().catch((error: unknown) => {
      console.error("[Reelvane] video.play() failed:", error);
      setPlaying(false);
    });
  };
  const jumpIn = () => {
    video?.pause();
    seek(inAt);
  };
  const jumpOut = () => {
    video?.pause();
    seek(outAt);
  };
  const rewind = () => {
    setPlaying(false);
    setShownTime(0);
    if (video) {
      video.pause();
      video.currentTime = 0;
    }
  };

  // A new in-point after the playhead moves the playhead to it.
  useEffect(() => {
    if (video && video.currentTime < inAt) seek(inAt);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a moved in-point; a new element is kept inside the trim by its time updates
  }, [inAt]);

  useEffect(() => {
    if (!video) return;
    video.volume = volume;
    video.muted = muted;
  }, [video, volume, muted, position, path]);

  return {
    video,
    setVideo,
    playing,
    muted,
    volume,
    shownTime,
    mediaDuration,
    seek,
    toggle,
    jumpIn,
    jumpOut,
    toggleMuted: () => setMuted((value) => !value),
    changeVolume: (value: number) => {
      setVolume(value);
      setMuted(value === 0);
    },
    rewind,
    events: {
      onTimeUpdate: (event) => {
        const element = event.currentTarget;
        if (element.currentTime < inAt) element.currentTime = inAt;
        else if (element.currentTime > outAt) {
          element.currentTime = outAt;
          element.pause();
        }
        setShownTime(element.currentTime);
      },
      onLoadedMetadata: (event) => {
        const element = event.currentTarget;
        setMediaDuration(element.duration);
        element.volume = volume;
        element.muted = muted;
      },
    },
  };
}
