// Shared helpers of the client sessions: settings from the environment, checks that
// fail with a clear message, steps that say where a session broke, and reproducible
// content with its digest.
import { createHash } from "node:crypto";
import { Readable } from "node:stream";

// The value of a required environment variable.
export function env(name) {
  const v = process.env[name];
  if (v === undefined || v === "") {
    throw new Error(`environment variable ${name} is not set`);
  }
  return v;
}

// The server and credentials a session talks to, as the pytest wrapper passes them.
export function settings() {
  return {
    endpoint: env("QUARLO_ENDPOINT"), // http://127.0.0.1:<port>
    bucket: env("QUARLO_BUCKET"),
    accessKeyId: env("QUARLO_ACCESS_KEY_ID"),
    secretAccessKey: env("QUARLO_SECRET_ACCESS_KEY"),
    readOnlyAccessKeyId: env("QUARLO_RO_ACCESS_KEY_ID"),
    readOnlySecretAccessKey: env("QUARLO_RO_SECRET_ACCESS_KEY"),
  };
}

export class Mismatch extends Error {}

export function check(cond, message) {
  if (!cond) throw new Mismatch(message);
}

export function checkEqual(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Mismatch(`${what}: got ${a}, want ${e}`);
}

export function sha256(bytes) {
  return createHash("sha256").update(bytes).digest("hex");
}

// Runs the named steps in order; the first failure ends the process with status 1
// and a message naming the step. On success prints one JSON line, `result`, for the
// wrapper to check the server's side against.
export async function runSession(client, steps, result = {}) {
  const t0 = Date.now();
  for (const [name, fn] of steps) {
    const ts = Date.now();
    try {
      await fn();
    } catch (err) {
      const detail = err instanceof Mismatch ? err.message : (err && err.stack) || String(err);
      const code = err && (err.Code || err.code || err.name);
      process.stderr.write(`${client}: step "${name}" failed: ${detail}` +
                           (code && !(err instanceof Mismatch) ? ` [${code}]` : "") + "\n");
      process.exit(1);
    }
    process.stderr.write(`${client}: ${name}: ok (${Date.now() - ts} ms)\n`);
  }
  process.stdout.write(JSON.stringify({ ok: true, ms: Date.now() - t0, ...result }) + "\n");
}

// A stream of `size` pseudo-random bytes made from `seed`, delivered in pieces of
// `piece` bytes, and the digest of the bytes it will produce. The same seed always
// gives the same bytes, so the wrapper can compare the stored file to the digest.
export function pseudoRandomStream(size, seed, piece = 256 * 1024) {
  const block = (i) => createHash("sha512").update(`${seed}:${i}`).digest(); // 64 bytes
  const template = Buffer.alloc(piece);
  let offset = 0;
  let index = 0;
  const hash = createHash("sha256");
  const pieces = [];
  while (offset < size) {
    const n = Math.min(piece, size - offset);
    // Each piece is a fresh 64-byte block repeated, then its first 8 bytes replaced by
    // the piece number so no two pieces are alike.
    const b = block(index);
    for (let o = 0; o < n; o += 64) b.copy(template, o, 0, Math.min(64, n - o));
    template.writeUInt32BE(index, 0);
    const chunk = Buffer.from(template.subarray(0, n));
    hash.update(chunk);
    pieces.push(chunk);
    offset += n;
    index += 1;
  }
  const digest = hash.digest("hex");
  return { stream: () => Readable.from(pieces, { objectMode: false }), sha256: digest };
}

// All bytes of a web stream, a Node stream or an async iterable of chunks.
export async function readAll(body) {
  const parts = [];
  for await (const chunk of body) parts.push(Buffer.from(chunk));
  return Buffer.concat(parts);
}
