// Screenshots compared as a person sees them. Two drawings of the same screen can differ in the last bit of an edge's
// blend (the browser rasterizes in tiles, split and scheduled differently from one drawing to the next: 22 pixels
// one level apart along a field's edge were seen on a busy machine), which no one can see; a moved, missing or
// restyled element differs by far more.

import { inflateSync } from "node:zlib";

/** The most two pixels' channels may differ by and still show the same. */
const SAME_WITHIN = 2;

interface Pixels {
  width: number;
  height: number;
  channels: number;
  data: Uint8Array;
}

const paeth = (a: number, b: number, c: number) => {
  const p = a + b - c;
  const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
};

/** A screenshot's pixels: the browser writes 8-bit RGB or RGBA, not interlaced. */
function decode(png: Buffer): Pixels {
  let width = 0;
  let height = 0;
  let channels = 0;
  const compressed: Buffer[] = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    const type = png.toString("ascii", at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      [width, height] = [body.readUInt32BE(0), body.readUInt32BE(4)];
      const [depth, colour, interlace] = [body[8], body[9], body[12]];
      if (depth !== 8 || interlace !== 0 || (colour !== 2 && colour !== 6)) {
        throw new Error(`a PNG of depth ${depth}, colour type ${colour}, interlace ${interlace}`);
      }
      channels = colour === 6 ? 4 : 3;
    } else if (type === "IDAT") {
      compressed.push(body);
    } else if (type === "IEND") {
      break;
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(compressed));
  const stride = width * channels;
  const data = new Uint8Array(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = y * stride;
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? data[row + x - channels] : 0;
      const up = y > 0 ? data[row - stride + x] : 0;
      const upLeft = x >= channels && y > 0 ? data[row - stride + x - channels] : 0;
      const predicted = [0, left, up, (left + up) >> 1, paeth(left, up, upLeft)][filter];
      if (predicted === undefined) throw new Error(`a PNG line with filter ${filter}`);
      data[row + x] = (line[x] + predicted) & 255;
    }
  }
  return { width, height, channels, data };
}

/**
 * Null when the two screenshots show the same picture (every channel of every pixel within `SAME_WITHIN` levels),
 * else where and by how much they differ.
 */
export function pictureDifference(before: Buffer, after: Buffer): string | null {
  if (before.equals(after)) return null;
  const [a, b] = [decode(before), decode(after)];
  if (a.width !== b.width || a.height !== b.height || a.channels !== b.channels) {
    return `sizes ${a.width}x${a.height}x${a.channels} and ${b.width}x${b.height}x${b.channels}`;
  }
  let [count, most, left, top, right, bottom] = [0, 0, a.width, a.height, -1, -1];
  for (let i = 0; i < a.data.length; i += a.channels) {
    let worst = 0;
    for (let c = 0; c < a.channels; c++) worst = Math.max(worst, Math.abs(a.data[i + c] - b.data[i + c]));
    if (worst <= SAME_WITHIN) continue;
    const pixel = i / a.channels;
    const [x, y] = [pixel % a.width, Math.floor(pixel / a.width)];
    [count, most] = [count + 1, Math.max(most, worst)];
    [left, top, right, bottom] = [Math.min(left, x), Math.min(top, y), Math.max(right, x), Math.max(bottom, y)];
  }
  return count === 0
    ? null
    : `${count} pixels differ, by up to ${most} levels, within x ${left}-${right}, y ${top}-${bottom}`;
}
