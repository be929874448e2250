// The caption styles as the interface names and shows them: the built-in catalogue with its preview videos,
// the bases a custom style builds on, the sample words of the live previews, the messages of the template
// pages, and the style-override CSS built from a custom style's parameters. Every parameter is checked for its
// kind before it becomes CSS: a value that could end a rule or reach another property is left out.

import type { TemplateParams } from "../../bridge/records";
import { captionStyleFamily } from "./styleFamilies";

interface BuiltInStyle {
  id: string;
  name: string;
  description: string;
  isNew: boolean;
}

export const BUILT_IN_STYLES: readonly BuiltInStyle[] = [
  { id: "karaoke", name: "Karaoke", description: "Impact · yellow pop", isNew: false },
  { id: "deep-diver", name: "Deep Diver", description: "Serif · minimal", isNew: false },
  { id: "grallo", name: "Grallo", description: "Impact · red · intense", isNew: false },
  { id: "pod-p", name: "Pod P", description: "Pink · soft", isNew: false },
  { id: "popline", name: "Popline", description: "Keyword box", isNew: false },
  { id: "seamless-bounce", name: "Seamless Bounce", description: "Green · bounce", isNew: false },
  { id: "ruvel", name: "Ruvel", description: "Offset pink shadow", isNew: false },
  { id: "neon-coast", name: "Neon Coast", description: "Sunset gradient · six looks", isNew: true },
];

interface BaseTemplate {
  id: string;
  name: string;
  description: string;
}

export const BASE_TEMPLATES: readonly BaseTemplate[] = [
  { id: "karaoke", name: "Karaoke", description: "Yellow-highlighted active word, neutral baseline." },
  { id: "grallo", name: "Grallo", description: "Aggressive red pop with deep-drop shadow." },
  { id: "deep-diver", name: "Deep Diver", description: "Italic Georgia, soft shadow, documentary tone." },
  { id: "ruvel", name: "Ruvel", description: "Pink offset shadow, dynamic energy." },
  { id: "pod-p", name: "Pod-P", description: "Soft Montserrat, podcast-friendly." },
  { id: "popline", name: "Popline", description: "Highlighted word fills with violet pill background." },
  { id: "seamless-bounce", name: "Seamless Bounce", description: "Smooth green active word, bouncy entry." },
];

const CUSTOM_PREFIX = "custom:";
export const STYLE_FILE_EXTENSION = "reelvane-style";
export const STYLE_FILTER = { name: "Reelvane caption style", extensions: [STYLE_FILE_EXTENSION] };

export function customStyleId(slug: string): string {
  return `${CUSTOM_PREFIX}${slug}`;
}

/** The preview video of a tile: the selected look inside a selected family, else the tile's own. */
export function previewVideoPath(tileId: string, selectedId: string): string {
  const id = captionStyleFamily(selectedId) === tileId ? selectedId : tileId;
  return `/caption-previews/${id}.mp4`;
}

/** A tile's video source: web and package addresses as they are, anything else a local file. */
export function previewSource(source: string, mediaUrl: (path: string) => string): string {
  return source.startsWith("http") || source.startsWith("/") ? source : mediaUrl(source);
}

interface SampleWord {
  word: string;
  start: number;
  end: number;
}

export const previewSampleWords: readonly SampleWord[] = [
  { word: "the", start: 0, end: 0.25 },
  { word: "quick", start: 0.25, end: 0.65 },
  { word: "brown", start: 0.65, end: 1.1 },
  { word: "fox", start: 1.1, end: 1.55 },
  { word: "jumps", start: 1.55, end: 2.1 },
  { word: "over", start: 2.1, end: 2.55 },
  { word: "the", start: 2.55, end: 2.8 },
  { word: "lazy", start: 2.8, end: 3.2 },
  { word: "dog", start: 3.2, end: 3.8 },
];
export const PREVIEW_LOOP_SECONDS = 4.45;
export const PREVIEW_MAX_WORDS = 3;
export const TEMPLATE_WIDTH = 1080;
export const TEMPLATE_HEIGHT = 1920;

export const PreviewMessage = {
  gsap: "reelvane:gsap",
  captions: "reelvane:captions",
  styleOverrides: "reelvane:style-overrides",
  time: "reelvane:time",
  error: "reelvane:error",
} as const;

// ---- Checking values ----------------------------------------------------------------------------------------

const HEX_COLOUR = /^#(?:[0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const FUNCTION_COLOUR = /^(?:rgb|rgba|hsl|hsla)\(\s*[-+0-9.%]+(?:\s*[,\s/]\s*[-+0-9.%]+){2,3}\s*\)$/i;
const NAMED_COLOUR = /^[a-z]{3,30}$/i;

/** A colour that can stand as a CSS value on its own: hex, rgb/hsl with numbers only, or a colour name. */
export function safeColour(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const text = value.trim();
  return HEX_COLOUR.test(text) || FUNCTION_COLOUR.test(text) || NAMED_COLOUR.test(text) ? text : null;
}

const FONT_NAME = /^[A-Za-z0-9][A-Za-z0-9 _-]{0,80}$/;

/** A font stack: comma-separated names, each bare or in quotes, with nothing that could leave the value. */
export function safeFontFamily(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const parts = value.split(",").map((part) => part.trim());
  if (parts.length === 0 || parts.length > 10) return null;
  for (const part of parts) {
    const quoted = /^"([^"]*)"$/.exec(part) ?? /^'([^']*)'$/.exec(part);
    const name = quoted ? quoted[1] : part;
    if (!FONT_NAME.test(name)) return null;
  }
  return parts.join(", ");
}

/** A finite number (CSS takes it as written). */
function safeNumber(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

// ---- Override CSS -------------------------------------------------------------------------------------------

/** "rgba(R, G, B, A)" of rgb()/rgba() numbers or a 3- or 6-digit hex colour; anything else counts as black. */
export function rgba(colour: string, alpha: number): string {
  let rgb = [0, 0, 0];
  const fn = /^rgba?\((\d+),\s*(\d+),\s*(\d+)/i.exec(colour);
  const short = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(colour);
  const long = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(colour);
  if (fn) rgb = [Number(fn[1]), Number(fn[2]), Number(fn[3])];
  else if (short) rgb = short.slice(1).map((digit) => parseInt(digit + digit, 16));
  else if (long) rgb = long.slice(1).map((pair) => parseInt(pair, 16));
  return `rgba(${rgb[0]}, ${rgb[1]}, ${rgb[2]}, ${alpha})`;
}

function outline(colour: string, width: number | null): string {
  if (width === null || !(width > 0)) return "";
  const i = Math.max(1, Math.floor(width));
  const d = Math.max(1, Math.floor(i * 0.85));
  return [
    `${i}px 0 0 ${colour}`,
    `-${i}px 0 0 ${colour}`,
    `0 ${i}px 0 ${colour}`,
    `0 -${i}px 0 ${colour}`,
    `${d}px ${d}px 0 ${colour}`,
    `-${d}px ${d}px 0 ${colour}`,
    `${d}px -${d}px 0 ${colour}`,
    `-${d}px -${d}px 0 ${colour}`,
  ].join(", ");
}

const STROKE_DEFAULT_WIDTH: Record<string, number> = { grallo: 7, ruvel: 3, "deep-diver": 2, "pod-p": 4 };

function strokeShadow(base: string, colour: string | null, width: number | null): string {
  const c = colour ?? "#000000";
  const w = width ?? STROKE_DEFAULT_WIDTH[base] ?? 5;
  switch (base) {
    case "grallo": {
      const drop = Math.max(1, Math.round(w * 1.7));
      return [outline(c, w), `${drop}px ${drop}px 0 rgba(0,0,0,0.35)`].filter(Boolean).join(", ");
    }
    case "ruvel":
      return ["6px 6px 0 #ec4899", outline(c, w)].filter(Boolean).join(", ");
    case "deep-diver": {
      const l = rgba(c, 0.8);
      const r = 2 * w;
      return [`${w}px 0 ${r}px ${l}`, `-${w}px 0 ${r}px ${l}`, `0 ${w}px ${r}px ${l}`, `0 -${w}px ${r}px ${l}`].join(
        ", ",
      );
    }
    case "pod-p": {
      const l = rgba(c, 0.7);
      const t = rgba(c, 0.4);
      const k = Math.max(1, Math.round(w * 0.75));
      return [
        `${w}px 0 0 ${l}`,
        `-${w}px 0 0 ${l}`,
        `0 ${w}px 0 ${l}`,
        `0 -${w}px 0 ${l}`,
        `${k}px ${k}px ${w + 2}px ${t}`,
      ].join(", ");
    }
    default:
      return outline(c, w);
  }
}

/** The override style sheet of a custom style: one rule per line for each parameter that is set and sound. */
export function buildStyleOverrideCss(base: string, params: TemplateParams | null | undefined): string {
  const p = params ?? {};
  const rules: string[] = [];
  const font = safeFontFamily(p.font_family);
  if (font) rules.push(`html, body { font-family: ${font}; }`);
  const size = safeNumber(p.font_size_px);
  if (size !== null) rules.push(`.word { font-size: ${size}px; }`);
  const weight = safeNumber(p.font_weight);
  if (weight !== null) rules.push(`.word { font-weight: ${weight}; }`);
  const spacing = safeNumber(p.letter_spacing_px);
  if (spacing !== null) rules.push(`.word { letter-spacing: ${spacing}px; }`);
  const primary = safeColour(p.primary_color);
  if (primary) rules.push(`.word { color: ${primary}; }`);
  const highlight = safeColour(p.highlight_color);
  if (highlight) {
    if (base === "popline") {
      rules.push(`.word.highlight { background-color: ${highlight}; }`);
      rules.push(`.word.highlight { box-shadow: 0 0 24px ${rgba(highlight, 0.6)}; }`);
    } else {
      rules.push(`.word.highlight, .word.hot { color: ${highlight}; }`);
      if (base === "grallo") rules.push(`.word.hot { filter: drop-shadow(0 0 18px ${rgba(highlight, 0.55)}); }`);
    }
  }
  const bottom = safeNumber(p.bottom_offset_px);
  if (bottom !== null) rules.push(`.caption-phrase { bottom: ${bottom}px; }`);
  const padding = safeNumber(p.padding_x_px);
  if (padding !== null) rules.push(`.caption-phrase { padding: 0 ${padding}px; }`);
  const strokeColour = safeColour(p.stroke_color);
  const strokeWidth = safeNumber(p.stroke_width_px);
  if (strokeColour !== null || strokeWidth !== null)
    rules.push(`.word { text-shadow: ${strokeShadow(base, strokeColour, strokeWidth)}; }`);
  return rules.join("\n");
}

/** How many parameters of a custom style have a value. */
export function tweakCount(params: TemplateParams | null | undefined): number {
  return Object.values(params ?? {}).filter((value) => value !== null && value !== undefined && value !== "").length;
}

export function tweakLabel(count: number): string {
  return `${count} tweak${count === 1 ? "" : "s"}`;
}
