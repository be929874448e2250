// What the Review page asks the native side to make for the clip on show: the trim bar's frames, and a re-render
// of the clip's preview after its reframe mode changed.

import { useEffect, useRef, useState } from "react";
import { invokeCommand } from "../../bridge";
import type { CaptionSettings, EditorClip, ReframeMode } from "./clipSet";

/** Trim frames, fetched once per clip; a reply for a clip the user left is dropped. */
export function useTrimFrames(clip: EditorClip | undefined, position: number): Record<number, string[]> {
  const [frames, setFrames] = useState<Record<number, string[]>>({});
  useEffect(() => {
    if (!clip || frames[position] || !clip.path || !clip.duration) return;
    let current = true;
    const at = position;
    const path = clip.path;
    invokeCommand("extract_trim_frames", { filePath: path, start: 0, duration: clip.duration, count: 10 }).then(
      (reply) => {
        if (!current) return;
        if (reply.length === 0)
          console.log(`[ClipEditor] extract_trim_frames returned 0 frames for clip ${at} (path=${path})`);
        else setFrames((previous) => ({ ...previous, [at]: reply }));
      },
      (error: unknown) => console.error("[ClipEditor] extract_trim_frames failed:", error),
    );
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- fetched once per clip and file; `frames` is what the fetch fills
  }, [position, clip?.path]);
  return frames;
}

interface ReframeRenderRequest {
  clip: EditorClip | undefined;
  position: number;
  sourceFilePath: string;
  settings: CaptionSettings[];
  reframeModes: ReframeMode[];
  selectedStyle: string;
  isMultiPerson: boolean;
  /** A finished re-render's new preview and thumbnail for the clip at `at`. */
  onRendered: (at: number, path: string | null | undefined, thumbnail: string | null | undefined) => void;
}

/** Re-renders the clip on show, one at a time; a failure is logged and leaves the clip as it was. */
export function useReframeRender(request: ReframeRenderRequest): { rendering: boolean; rerender: () => Promise<void> } {
  const [rendering, setRendering] = useState(false);
  const renderingRef = useRef(false);
  const rerender = async () => {
    const {
      clip,
      position: at,
      sourceFilePath,
      settings,
      reframeModes,
      selectedStyle,
      isMultiPerson,
      onRendered,
    } = request;
    if (renderingRef.current || !clip) return;
    renderingRef.current = true;
    setRendering(true);
    try {
      const reply = await invokeCommand("render_single_clip", {
        filePath: sourceFilePath,
        clipJson: JSON.stringify(clip),
        captionStyle: settings[at]?.style ?? selectedStyle,
        maxWords: settings[at]?.maxWords ?? 3,
        reframeMode: reframeModes[at] ?? "auto",
        multiPerson: isMultiPerson,
        // The clip's own number: a re-render writes only this clip's files.
        clipIndex: at + 1,
      });
      if (reply?.path) onRendered(at, reply.path, reply.thumbnail);
    } catch (error) {
      console.error("[Reelvane] Re-render failed:", error);
    } finally {
      renderingRef.current = false;
      setRendering(false);
    }
  };
  return { rendering, rerender };
}
