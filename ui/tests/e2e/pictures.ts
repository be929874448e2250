// Screenshots compared as a person sees them. Two drawings of the same screen can differ in the last bit of an edge's
// blend (the browser rasterizes in tiles, split and scheduled differently from one drawing to the next: 22 pixels
// one level apart along a field's edge were seen on a busy machine), which no one can see; a moved, missing or
// restyled element differs by far more.

import { PNG } from "pngjs";

/** The most two pixels' channels may differ by and still show the same. */
const SAME_WITHIN = 2;

/**
 * Null when the two screenshots show the same picture (every channel of every pixel within `SAME_WITHIN` levels),
 * else where and by how much they differ.
 */
export function pictureDifference(before: Buffer, after: Buffer): string | null {
  if (before.equals(after)) return null;
  // Decoded as 8-bit RGBA whatever the file's own colour type and depth.
  const [a, b] = [PNG.sync.read(before), PNG.sync.read(after)];
  if (a.width !== b.width || a.height !== b.height) return `sizes ${a.width}x${a.height} and ${b.width}x${b.height}`;
  let [count, most, left, top, right, bottom] = [0, 0, a.width, a.height, -1, -1];
  for (let i = 0; i < a.data.length; i += 4) {
    let worst = 0;
    for (let c = 0; c < 4; c++) worst = Math.max(worst, Math.abs(a.data[i + c] - b.data[i + c]));
    if (worst <= SAME_WITHIN) continue;
    const pixel = i / 4;
    const [x, y] = [pixel % a.width, Math.floor(pixel / a.width)];
    [count, most] = [count + 1, Math.max(most, worst)];
    [left, top, right, bottom] = [Math.min(left, x), Math.min(top, y), Math.max(right, x), Math.max(bottom, y)];
  }
  return count === 0
    ? null
    : `${count} pixels differ, by up to ${most} levels, within x ${left}-${right}, y ${top}-${bottom}`;
}
