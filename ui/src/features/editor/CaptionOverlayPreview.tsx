// The live caption overlay over the clip editor's player: the style's template page in a frame, given its
// animation library, the clip's captions and the layout for several people, and driven by the video's time.

import { useEffect, useRef, useState } from "react";
import { invokeCommand } from "../../bridge";
import type { ClipCaptions } from "../../bridge/records";
import { useVideoTimeFeed } from "./useVideoTimeFeed";

const MULTI_PERSON_OVERRIDE =
  ".caption-phrase { bottom: auto !important; top: 50% !important; transform: translate(-50%, -50%) !important; white-space: nowrap !important; }";

interface CaptionOverlayPreviewProps {
  styleId: string;
  captions: ClipCaptions;
  video: HTMLVideoElement | null;
  width: number;
  height: number;
  multiPerson: boolean;
}

/**
 * The style's template page over the player. The frame is sandboxed without same-origin access, so the page
 * can never reach the application's bridge; it talks only through messages.
 */
export function CaptionOverlayPreview({
  styleId,
  captions,
  video,
  width,
  height,
  multiPerson,
}: CaptionOverlayPreviewProps) {
  const frame = useRef<HTMLIFrameElement>(null);
  const [gsap, setGsap] = useState<string | null>(null);
  const [html, setHtml] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const overrides = multiPerson ? MULTI_PERSON_OVERRIDE : "";
  const post = (type: string, data: Record<string, unknown>) =>
    frame.current?.contentWindow?.postMessage({ type, ...data }, "*");

  useEffect(() => {
    let open = true;
    invokeCommand("read_caption_template_resource", { relative: "gsap.min.js" }).then(
      (text) => open && setGsap(text),
      (failure: unknown) => open && setError(`gsap fetch failed: ${String(failure)}`),
    );
    return () => {
      open = false;
    };
  }, []);

  useEffect(() => {
    let current = true;
    setHtml(null);
    setLoaded(false);
    const args = styleId.startsWith("custom:")
      ? { style: "", customTemplateSlug: styleId.slice("custom:".length) }
      : { style: styleId, customTemplateSlug: null };
    invokeCommand("substitute_caption_template_html", args).then(
      (page) => current && setHtml(page),
      (failure: unknown) => current && setError(`template fetch failed (${styleId}): ${String(failure)}`),
    );
    return () => {
      current = false;
    };
  }, [styleId]);

  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      if (event.source !== frame.current?.contentWindow) return;
      const data = event.data as { type?: unknown; message?: unknown } | null;
      if (data && typeof data === "object" && data.type === "reelvane:error")
        setError(`iframe: ${String(data.message)}`);
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, []);

  useEffect(() => {
    if (loaded && gsap !== null) post("reelvane:gsap", { source: gsap });
  }, [loaded, gsap]);
  useEffect(() => {
    if (loaded) post("reelvane:captions", { captions });
  }, [loaded, captions]);
  useEffect(() => {
    if (loaded) post("reelvane:style-overrides", { css: overrides });
  }, [loaded, overrides]);

  useVideoTimeFeed(video, loaded, (time) => post("reelvane:time", { time }));

  const scale = Math.min(width / 1080, height / 1920);
  return (
    <div className="caption-overlay" data-testid="caption-overlay">
      {html !== null && !error?.startsWith("template") && (
        <iframe
          ref={frame}
          title="caption overlay"
          sandbox="allow-scripts"
          srcDoc={html}
          width={1080}
          height={1920}
          // The page's own colour scheme, so the frame stays transparent over the dark player.
          style={{ transform: `scale(${scale})`, colorScheme: "light" }}
          onLoad={() => {
            if (!frame.current?.contentWindow) setError("iframe has no contentWindow on load");
            else setLoaded(true);
          }}
        />
      )}
      {error && <span className="caption-overlay-error">ERROR: {error}</span>}
    </div>
  );
}
