// The Import page's online source: a link the native side downloads, with its progress, the way to cancel it,
// and the failure report that carries the last percent and stage seen during the download.

import { useRef, useState } from "react";
import { invokeCommand } from "../../bridge";
import { NativeEvent, type OnlineDownloadProgress, type OnlineImportStage } from "../../bridge/events";
import type { OnlineVideo } from "../../bridge/records";
import { errorText } from "../../components/errorText";
import { useNativeEvent } from "../../state/listeners";
import { durationBucket, newRunId, sendProductEvent } from "../analytics/productEvents";
import { onlineImportStage, reportOnlineImportFailure } from "../failures/categories";
import { checkLink, importErrorText, linkPlatform } from "./importRules";
import { probe, type LocalSource } from "./localSource";

export interface OnlineImport {
  link: string;
  /** A new link text; clears the link's error. */
  changeLink: (text: string) => void;
  importing: boolean;
  progress: Partial<OnlineDownloadProgress> | null;
  linkError: string | null;
  clearError: () => void;
  startImport: () => Promise<void>;
  cancelImport: () => void;
}

/** A downloaded video shows through the page's `source`, which the start of a download clears. */
export function useOnlineImport(source: Pick<LocalSource, "showVideo" | "clear">): OnlineImport {
  const [link, setLink] = useState("");
  const [importing, setImporting] = useState(false);
  const [progress, setProgress] = useState<Partial<OnlineDownloadProgress> | null>(null);
  const [linkError, setLinkError] = useState<string | null>(null);
  const lastPercent = useRef<number | null>(null);
  const lastStage = useRef("initializing");
  // The person pressed Cancel during this import: its failure is the cancel, whatever its text says.
  const cancelPressed = useRef(false);
  const importingRef = useRef(false);
  importingRef.current = importing;

  useNativeEvent(NativeEvent.onlineDownloadProgress, (payload) => {
    if (!importingRef.current) return;
    lastPercent.current = typeof payload?.percent === "number" ? payload.percent : lastPercent.current;
    setProgress(payload);
  });
  useNativeEvent(NativeEvent.onlineImportStage, (payload: OnlineImportStage) => {
    if (!importingRef.current || payload?.stage === "retrying") return;
    lastStage.current = onlineImportStage(payload?.stage);
  });

  const startImport = async () => {
    const message = checkLink(link);
    if (message) {
      setLinkError(message);
      return;
    }
    const url = link.trim();
    const platform = linkPlatform(url) ?? "unknown";
    setImporting(true);
    importingRef.current = true;
    lastPercent.current = null;
    lastStage.current = "initializing";
    cancelPressed.current = false;
    setLinkError(null);
    setProgress({ percent: 0 });
    source.clear();
    try {
      let result: OnlineVideo;
      try {
        result = (await invokeCommand("import_online_video", { url })) as OnlineVideo;
      } catch (error) {
        reportOnlineImportFailure(error, platform, lastPercent.current, lastStage.current, cancelPressed.current);
        setLinkError(importErrorText(errorText(error)));
        return;
      }
      try {
        const loaded = await probe(result.file_path);
        source.showVideo(loaded);
        void sendProductEvent(
          "video_imported",
          { sourceType: result.platform, durationBucket: durationBucket(loaded.duration_secs) },
          newRunId(),
        );
      } catch (error) {
        const text = `Download finished but we couldn't read the file: ${errorText(error)}`;
        reportOnlineImportFailure(text, result.platform, lastPercent.current, lastStage.current);
        setLinkError(text);
      }
    } finally {
      importingRef.current = false;
      setImporting(false);
      setProgress(null);
    }
  };

  const cancelImport = () => {
    if (importingRef.current) cancelPressed.current = true;
    invokeCommand("abort_online_video_download").catch((error: unknown) =>
      console.error("[import] abort_online_video_download failed:", error),
    );
  };

  return {
    link,
    changeLink: (text: string) => {
      setLink(text);
      setLinkError(null);
    },
    importing,
    progress,
    linkError,
    clearError: () => setLinkError(null),
    startImport,
    cancelImport,
  };
}
