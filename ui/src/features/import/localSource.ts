// The Import page's local source: the video the page shows, read from a file the user chose in the open dialog,
// dropped on the window, or recorded in the project. Reading probes the file and takes its thumbnail; the native
// side names each step as its tool starts ("local-video-import-stage") and answers at once, without a step, for a
// file it has read before and that has not changed since.

import { useCallback, useEffect, useRef, useState } from "react";
import { invokeCommand, isInsideHost, listenPayload, openDialog } from "../../bridge";
import { NativeEvent, type LocalImportStage } from "../../bridge/events";
import { ShellEvent, type DragPathsPayload } from "../../bridge/operations";
import type { VideoInfo } from "../../bridge/records";
import { errorText } from "../../components/errorText";
import { holdListener, useNativeEvent } from "../../state/listeners";
import { durationBucket, newRunId, sendProductEvent } from "../analytics/productEvents";
import { NOT_A_VIDEO, VIDEO_FILTER, isAcceptedDrop } from "./importRules";

type LoadedVideo = VideoInfo & { thumbnail?: string };

/** The video's details and thumbnail; a missing thumbnail is no failure. */
export async function probe(path: string): Promise<LoadedVideo> {
  const info = (await invokeCommand("detect_source", { filePath: path })) as VideoInfo;
  let thumbnail: string | undefined;
  try {
    thumbnail = String(await invokeCommand("extract_thumbnail", { filePath: path }));
  } catch {
    thumbnail = undefined;
  }
  return { ...info, thumbnail };
}

export interface LocalSource {
  video: LoadedVideo | null;
  reading: boolean;
  /** The step of the reading that runs now, once the native side has named it. */
  step: LocalImportStage["stage"] | null;
  /** Why the last file could not be read. */
  fileError: string | null;
  /** A file drag is over the window. */
  dragging: boolean;
  /** Opens the file dialog and reads the chosen file. */
  browse: () => Promise<void>;
  /** Shows a video read elsewhere (a download). */
  showVideo: (video: LoadedVideo) => void;
  /** Forgets the video and the error, before another source is read. */
  clear: () => void;
  clearError: () => void;
}

/**
 * `existingSourcePath` is the project's recorded source, read when it changes; a file the user brings, once read, is
 * handed to `onChosen` (which marks the project changed and records it as the project's source).
 */
export function useLocalSource(existingSourcePath: string | null, onChosen: (path: string) => void): LocalSource {
  const [video, setVideo] = useState<LoadedVideo | null>(null);
  const [reading, setReading] = useState(false);
  const [step, setStep] = useState<LocalImportStage["stage"] | null>(null);
  const [fileError, setFileError] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);
  /** The file being read, whose steps the page shows. */
  const readingPath = useRef<string | null>(null);

  // Heard while the page is shown, so that a step named right after the call is never missed.
  useNativeEvent(NativeEvent.localImportStage, (event) => {
    if (event?.file_path === readingPath.current) setStep(event.stage);
  });

  // Each read has a number; only the latest read may show what it found, so a read that a later one (or a
  // change of the recorded source) overtook never brings its video back.
  const reads = useRef(0);
  const loadFile = useCallback(
    async (path: string, fromProject: boolean) => {
      const read = ++reads.current;
      readingPath.current = path;
      setReading(true);
      setStep(null);
      setFileError(null);
      setVideo(null);
      try {
        const loaded = await probe(path);
        if (read !== reads.current) return;
        setVideo(loaded);
        if (!fromProject) {
          void sendProductEvent(
            "video_imported",
            { sourceType: "file", durationBucket: durationBucket(loaded.duration_secs) },
            newRunId(),
          );
          onChosen(path);
        }
      } catch (error) {
        if (read === reads.current) setFileError(errorText(error));
      } finally {
        if (readingPath.current === path) readingPath.current = null;
        if (read === reads.current) {
          setReading(false);
          setStep(null);
        }
      }
    },
    [onChosen],
  );

  useEffect(() => {
    if (existingSourcePath) {
      void loadFile(existingSourcePath, true);
      return;
    }
    // The recorded source went away (another project): its video goes with it.
    reads.current += 1;
    readingPath.current = null;
    setReading(false);
    setStep(null);
    setFileError(null);
    setVideo(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a change of the recorded path reloads it
  }, [existingSourcePath]);

  const browse = useCallback(async () => {
    let chosen: string | null = null;
    try {
      chosen = await openDialog({ multiple: false, filters: [VIDEO_FILTER] });
    } catch {
      return;
    }
    if (typeof chosen === "string" && chosen) void loadFile(chosen, false);
  }, [loadFile]);

  // The window's file drags, while the page is shown.
  const latestLoad = useRef(loadFile);
  latestLoad.current = loadFile;
  useEffect(() => {
    if (!isInsideHost()) return;
    const on = () => setDragging(true);
    const off = () => setDragging(false);
    const drop = (payload: DragPathsPayload | null) => {
      setDragging(false);
      const paths = Array.isArray(payload?.paths) ? payload.paths : [];
      if (paths.length === 0) return;
      const accepted = paths.find((path) => typeof path === "string" && isAcceptedDrop(path));
      if (accepted) void latestLoad.current(accepted, false);
      else setFileError(NOT_A_VIDEO);
    };
    const stops = [
      holdListener(listenPayload(ShellEvent.dragEnter, on), "import"),
      holdListener(listenPayload(ShellEvent.dragOver, on), "import"),
      holdListener(listenPayload(ShellEvent.dragDrop, drop), "import"),
      holdListener(listenPayload(ShellEvent.dragLeave, off), "import"),
      holdListener(listenPayload(ShellEvent.dragCancelled, off), "import"),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);

  return {
    video,
    reading,
    step,
    fileError,
    dragging,
    browse,
    showVideo: setVideo,
    clear: () => {
      setFileError(null);
      setVideo(null);
    },
    clearError: () => setFileError(null),
  };
}
