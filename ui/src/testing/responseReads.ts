// Set up before every unit test file (vitest.config.ts): a response whose body is read a second time fails the
// test. Views catch a failed read and carry on without the answer, so a fake that hands one Response to every
// request, or code that reads one response twice, would otherwise show only as a logged "Body is unusable".

import { afterAll, afterEach } from "vitest";

const BODY_READS = ["arrayBuffer", "blob", "bytes", "formData", "json", "text"] as const;

const rereads: string[] = [];

for (const name of BODY_READS) {
  const read = (Response.prototype as unknown as Record<string, unknown>)[name];
  if (typeof read !== "function") continue;
  Object.defineProperty(Response.prototype, name, {
    configurable: true,
    writable: true,
    value: function (this: Response, ...args: unknown[]) {
      if (this.bodyUsed)
        rereads.push(`${name}() of a response${this.url ? ` from ${this.url}` : ""} whose body was read already`);
      return read.apply(this, args);
    },
  });
}

function failOnRereads(): void {
  const found = rereads.splice(0);
  if (found.length) {
    throw new Error(
      `A response body was read twice (a fake answered with a used response, or one response was read twice):\n${found.join("\n")}`,
    );
  }
}

// After each test, and once more after the file for a read that came later.
afterEach(failOnRereads);
afterAll(failOnRereads);
