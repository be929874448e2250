// The sign-in screen's colour glows as the page draws them, from their one declaration (glows.json), which the
// window also paints under the page until the page has drawn.

import type { CSSProperties } from "react";
import declaration from "./glows.json";

interface Glow {
  name: string;
  size: number;
  left?: number;
  right?: number;
  top?: number;
  bottom?: number;
  colour: [number, number, number];
  stops: [number, number][];
}

export const GLOWS: readonly Glow[] = declaration.glows as Glow[];

/** A glow's box and gradient, as the element's own style. */
export function glowStyle(glow: Glow): CSSProperties {
  const [red, green, blue] = glow.colour;
  const stops = glow.stops.map(([offset, opacity]) => `rgba(${red}, ${green}, ${blue}, ${opacity}) ${offset * 100}%`);
  const px = (value: number | undefined) => (value === undefined ? undefined : `${value}px`);
  return {
    width: px(glow.size),
    height: px(glow.size),
    left: px(glow.left),
    right: px(glow.right),
    top: px(glow.top),
    bottom: px(glow.bottom),
    background: `radial-gradient(circle, ${stops.join(", ")})`,
  };
}
