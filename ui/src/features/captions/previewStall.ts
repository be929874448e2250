// The web view's media engine can leave a playing video standing on one frame for good while it still reports
// playing: not paused, not ended, its position fixed (seen on a loaded machine, short of the preview's end). A
// looping preview is watched while it plays, and one that stands still is taken back to its start, an ordinary
// seek that starts it moving again.
//
// The watch reads the video's position once a second. It does not count the frames the engine presents
// (requestVideoFrameCallback): a web view drawn without accelerated compositing never calls those callbacks, so
// every video would look stalled.

/** How often a playing preview's position is read. */
export const STALL_CHECK_MS = 1000;
/** How many readings in a row must find it standing still before it is taken back to its start. */
export const STALL_CHECKS = 3;

/** HTMLMediaElement.HAVE_CURRENT_DATA: the video has a picture at its position. */
const HAVE_CURRENT_DATA = 2;

/** What the watch reads of a video. */
interface WatchedVideo {
  readonly currentTime: number;
  readonly paused: boolean;
  readonly ended: boolean;
  readonly readyState: number;
}

/**
 * Calls `onStall` each time `video` has stood still through STALL_CHECKS readings in a row, STALL_CHECK_MS apart,
 * while it says it plays: not paused, not ended, with a picture at its position (a video still loading its first
 * frame is not stalled, and a seek there would only start its loading again). After a call the count starts again,
 * so a video that stays stalled is called about every STALL_CHECKS readings. Returns the function that stops the
 * watch.
 */
export function watchForStall(video: WatchedVideo, onStall: () => void): () => void {
  let last = video.currentTime;
  let standing = 0;
  const timer = setInterval(() => {
    const now = video.currentTime;
    if (video.paused || video.ended || video.readyState < HAVE_CURRENT_DATA || now !== last) {
      last = now;
      standing = 0;
      return;
    }
    standing += 1;
    if (standing < STALL_CHECKS) return;
    standing = 0;
    onStall();
  }, STALL_CHECK_MS);
  return () => clearInterval(timer);
}
