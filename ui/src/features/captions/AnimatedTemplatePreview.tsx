// Plays one caption style live: the style's template page in a sandboxed frame (scripts only, no same-origin
// access, so the page can never reach the application's bridge), fed the sample words, the animation library,
// the override CSS and the time of a 4.45 s loop.

import { useEffect, useRef, useState } from "react";
import { invokeCommand } from "../../bridge";
import { useMayMove } from "../../components/motion";
import type { TemplateParams } from "../../bridge/records";
import {
  PREVIEW_LOOP_SECONDS,
  PREVIEW_MAX_WORDS,
  PreviewMessage,
  TEMPLATE_HEIGHT,
  TEMPLATE_WIDTH,
  buildStyleOverrideCss,
  previewSampleWords,
} from "./captionStyles";

interface AnimatedTemplatePreviewProps {
  baseTemplate: string;
  params: TemplateParams | null | undefined;
  width: number;
  height: number;
}

/** The frame's sandbox: scripts run, but the page gets an opaque origin of its own. */
const PREVIEW_SANDBOX = "allow-scripts";

// The library's text is the same for every preview: asked for once per page.
let gsapText: Promise<string> | null = null;
function loadGsap(): Promise<string> {
  gsapText ??= invokeCommand("read_caption_template_resource", { relative: "gsap.min.js" }).then(String);
  gsapText.catch(() => {
    gsapText = null;
  });
  return gsapText;
}

function post(frame: HTMLIFrameElement | null, message: Record<string, unknown>): void {
  const target = frame?.contentWindow;
  if (target) target.postMessage(message, "*");
}

export function AnimatedTemplatePreview({ baseTemplate, params, width, height }: AnimatedTemplatePreviewProps) {
  const frame = useRef<HTMLIFrameElement>(null);
  const [html, setHtml] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [gsap, setGsap] = useState<string | null>(null);
  const loaded = useRef(false);
  const css = buildStyleOverrideCss(baseTemplate, params);
  const latest = useRef({ css, gsap, baseTemplate });
  latest.current = { css, gsap, baseTemplate };

  useEffect(() => {
    let active = true;
    loadGsap().then(
      (text) => active && setGsap(text),
      (error: unknown) => console.error("[AnimatedTemplatePreview] gsap load failed:", error),
    );
    return () => {
      active = false;
    };
  }, []);

  useEffect(() => {
    let active = true;
    setLoading(true);
    loaded.current = false;
    invokeCommand("substitute_caption_template_html", { style: baseTemplate, customTemplateSlug: null }).then(
      (page) => {
        if (!active) return;
        setHtml(String(page));
        setLoading(false);
      },
      (error: unknown) => {
        if (!active) return;
        console.error("[AnimatedTemplatePreview] substitute failed:", error);
        setHtml(null);
        setLoading(false);
      },
    );
    return () => {
      active = false;
    };
  }, [baseTemplate]);

  // The library may arrive after the page.
  useEffect(() => {
    if (gsap && loaded.current) post(frame.current, { type: PreviewMessage.gsap, source: gsap });
  }, [gsap]);

  useEffect(() => {
    if (loaded.current) post(frame.current, { type: PreviewMessage.styleOverrides, css });
  }, [css]);

  // The loop's clock: starts from the beginning with every new page, and runs only while the stage can be seen;
  // elsewhere the page holds its frame, and the loop goes on from there once it is seen again.
  const [stage, setStage] = useState<HTMLDivElement | null>(null);
  const moving = useMayMove(stage);
  const loopTime = useRef(0);
  useEffect(() => {
    loopTime.current = 0;
  }, [html]);
  useEffect(() => {
    if (!html || !moving) return;
    const started = performance.now() - loopTime.current * 1000;
    let handle = requestAnimationFrame(function tick(now) {
      loopTime.current = (Math.max(0, now - started) / 1000) % PREVIEW_LOOP_SECONDS;
      post(frame.current, { type: PreviewMessage.time, time: loopTime.current });
      handle = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(handle);
  }, [html, moving]);

  const onLoad = () => {
    loaded.current = true;
    const { gsap: library, css: overrides, baseTemplate: base } = latest.current;
    if (library) post(frame.current, { type: PreviewMessage.gsap, source: library });
    post(frame.current, {
      type: PreviewMessage.captions,
      captions: { words: previewSampleWords, max_words: PREVIEW_MAX_WORDS, style_preset: base },
    });
    post(frame.current, { type: PreviewMessage.styleOverrides, css: overrides });
    // A stage that cannot be seen yet shows the frame its loop holds.
    post(frame.current, { type: PreviewMessage.time, time: loopTime.current });
  };

  const scale = Math.max(0.01, Math.min((width - 8) / TEMPLATE_WIDTH, (height - 8) / TEMPLATE_HEIGHT));
  if (loading || !html) {
    return <div className="caption-preview-rendering">Rendering...</div>;
  }
  return (
    <div className="caption-preview-stage" ref={setStage} style={{ width, height }}>
      <iframe
        ref={frame}
        title="caption preview"
        sandbox={PREVIEW_SANDBOX}
        srcDoc={html}
        onLoad={onLoad}
        className="caption-preview-frame"
        style={{
          width: TEMPLATE_WIDTH,
          height: TEMPLATE_HEIGHT,
          colorScheme: "normal",
          transform: `translate(-50%, -50%) scale(${scale})`,
        }}
      />
    </div>
  );
}
