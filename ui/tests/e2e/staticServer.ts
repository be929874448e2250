// A small static file server on an ephemeral loopback port that serves a built package the way the shell does:
// files by path, a content type by extension, and the window's content-security policy with every page.

import { createReadStream } from "node:fs";
import { stat } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, resolve, sep } from "node:path";

const CONTENT_TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".mp4": "video/mp4",
  ".json": "application/json",
};

// The window's policy with this server standing for the application's own origin.
export const PAGE_POLICY =
  "default-src 'self' blob: data:; " +
  "script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'; " +
  "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; " +
  "connect-src 'self' http://127.0.0.1:11435 https: wss: blob: data:; " +
  "img-src 'self' blob: data: https:; " +
  "media-src 'self' blob: data:; " +
  "font-src 'self' data: https://fonts.gstatic.com; " +
  "object-src 'none'; " +
  "base-uri 'self'; " +
  "frame-src 'self' data:;";

export interface StaticServer {
  origin: string;
  close(): Promise<void>;
}

/** Serves `root`; paths for which `hidden` answers true get 404, as if missing from the package. */
export async function serveFolder(
  root: string,
  hidden: (path: string) => boolean = () => false,
): Promise<StaticServer> {
  const base = resolve(root);
  const server: Server = createServer(async (request, response) => {
    const url = new URL(request.url ?? "/", "http://localhost");
    let path: string;
    try {
      path = decodeURIComponent(url.pathname);
    } catch {
      response.writeHead(400).end();
      return;
    }
    if (path === "/") path = "/index.html";
    const file = resolve(join(base, path));
    if ((file !== base && !file.startsWith(base + sep)) || hidden(path)) {
      response.writeHead(404).end();
      return;
    }
    try {
      const info = await stat(file);
      if (!info.isFile()) throw new Error("not a file");
    } catch {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      "Content-Type": CONTENT_TYPES[extname(file)] ?? "application/octet-stream",
      "Content-Security-Policy": PAGE_POLICY,
      "Cache-Control": "no-store",
    });
    createReadStream(file).pipe(response);
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}
