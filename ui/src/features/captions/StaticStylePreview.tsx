// The still sample of a built-in style, shown in a tile whose preview video cannot play, and over a preview video
// that has no picture yet.

import type { CSSProperties, ReactNode } from "react";

interface Still {
  lines: ReactNode[];
  look: CSSProperties;
}

const IMPACT = 'Impact, "Arial Black", sans-serif';

const STILLS: Record<string, Still> = {
  karaoke: {
    lines: [
      "the quick",
      <>
        <span style={{ color: "#FFFF00", background: "rgba(0,0,0,0.2)", padding: "0 4px" }}>brown</span> fox
      </>,
      "jumps over",
      "the lazy dog",
    ],
    look: {
      fontFamily: IMPACT,
      fontSize: 18,
      fontWeight: 900,
      color: "#fff",
      textTransform: "uppercase",
      letterSpacing: 0.5,
      lineHeight: 1.05,
      textShadow: "2px 2px 0 rgba(0,0,0,0.5)",
    },
  },
  "deep-diver": {
    lines: ["The quick brown fox", "jumps over the", "lazy dog"],
    look: { fontFamily: "Georgia, serif", fontSize: 13, color: "#fff", lineHeight: 1.35 },
  },
  grallo: {
    lines: ["the quick", "brown fox", "jumps over", "the lazy dog"],
    look: {
      fontFamily: IMPACT,
      fontSize: 18,
      fontWeight: 900,
      color: "#ff3333",
      textTransform: "uppercase",
      letterSpacing: 1,
      lineHeight: 1,
    },
  },
  "pod-p": {
    lines: ["the quick brown", "fox jumps over", "the lazy dog"],
    look: { fontSize: 15, fontWeight: 800, color: "#f0abfc", lineHeight: 1.15 },
  },
  popline: {
    lines: [
      <>
        the <span style={{ background: "#7c3aed", padding: "0 6px", borderRadius: 3 }}>quick</span>
      </>,
      "brown fox",
      "jumps over",
      "the lazy dog",
    ],
    look: {
      fontFamily: IMPACT,
      fontSize: 17,
      fontWeight: 900,
      color: "#fff",
      textTransform: "uppercase",
      lineHeight: 1.1,
    },
  },
  "seamless-bounce": {
    lines: ["The quick brown", "fox jumps over", "the lazy dog"],
    look: { fontSize: 16, fontWeight: 800, color: "#10b981", lineHeight: 1.1 },
  },
  ruvel: {
    lines: ["the quick", "brown fox", "jumps over", "the lazy dog"],
    look: {
      fontSize: 16,
      fontWeight: 700,
      color: "#fff",
      textTransform: "uppercase",
      lineHeight: 1.1,
      textShadow: "3px 3px 0 #ec4899",
    },
  },
};

function hasStill(id: string): boolean {
  return Object.prototype.hasOwnProperty.call(STILLS, id);
}

export function StaticStylePreview({ id, over = false }: { id: string; over?: boolean }) {
  const still = hasStill(id) ? STILLS[id] : null;
  return (
    <div className={`caption-still${over ? " is-over" : ""}`} data-still={id}>
      {still && (
        <div style={still.look}>
          {still.lines.map((line, index) => (
            <div key={index}>{line}</div>
          ))}
        </div>
      )}
    </div>
  );
}
