// A session of the MinIO JavaScript client against Quarlo: uploads from a buffer, from
// a stream of known size, of unknown size and over the part size (multipart, after
// looking for an upload to resume), incomplete uploads, keys with "%" and "+", reads (whole, ranged, stat), listings (the client's
// own paging stream and explicit pages), a multi-object delete, a presigned GET and
// the errors a program sees. The client's trace of every request is kept, so the way
// it signed the uploads is checked, not assumed.
import * as Minio from "minio";
import { Writable } from "node:stream";

import { check, checkEqual, pseudoRandomStream, readAll, runSession, settings, sha256 } from "./lib.mjs";

const cfg = settings();
const bucket = cfg.bucket;
const url = new URL(cfg.endpoint);

function makeClient(accessKey, secretKey) {
  return new Minio.Client({
    endPoint: url.hostname,
    port: Number(url.port),
    useSSL: url.protocol === "https:",
    pathStyle: true,
    // With the region given the client signs for it and never asks the bucket's
    // location (GET ?location, which Quarlo refuses).
    region: "us-east-1",
    accessKey,
    secretKey,
  });
}

const mc = makeClient(cfg.accessKeyId, cfg.secretAccessKey);
const readOnly = makeClient(cfg.readOnlyAccessKeyId, cfg.readOnlySecretAccessKey);

// The client's request trace ("REQUEST: PUT /bucket/key" then the headers).
let trace = "";
mc.traceOn(new Writable({
  write(chunk, _enc, done) { trace += chunk.toString(); done(); },
}));
function tracedRequests(method, path) {
  const blocks = trace.split(/(?=REQUEST: )/).filter((b) => b.startsWith(`REQUEST: ${method} ${path}`));
  return blocks.map((b) => Object.fromEntries(
    [...b.matchAll(/^([A-Za-z0-9-]+): (.*)$/gm)].map((m) => [m[1].toLowerCase(), m[2]])));
}

async function getBytes(client, key) {
  return readAll(await client.getObject(bucket, key));
}

async function expectError(promise, code, what) {
  try {
    await promise;
  } catch (err) {
    checkEqual(err.code, code, what);
    return;
  }
  throw new Error(`${what}: succeeded, want ${code}`);
}

function collect(stream) {
  return new Promise((resolve, reject) => {
    const items = [];
    stream.on("data", (o) => items.push(o));
    stream.on("error", reject);
    stream.on("end", () => resolve(items));
  });
}

const small = Buffer.from("Hello from the MinIO JavaScript client\n".repeat(30));
const streamedSize = 20 * 1024 * 1024 + 5;
const streamed = pseudoRandomStream(streamedSize, "minio-stream");
// A space and non-ASCII letters: both reach the file name and come back in listings.
const spacedKey = "minio/notes/ünïcode and space.txt";
const listKeys = Array.from({ length: 5 }, (_, i) => `mlist/k${i}.txt`);
// The client asks for URL-encoded listings and decodes them: "%" and "+" must survive.
const oddKeys = ["modd/100% sure.txt", "modd/a+b.txt", "modd/c%2B+d.txt"].sort();
const unsized = pseudoRandomStream(6 * 1024 * 1024 + 3, "minio-unsized");
const largeSize = 64 * 1024 * 1024 + 1024; // just over the client's part size
const large = pseudoRandomStream(largeSize, "minio-large");
const result = { objects: {} };

await runSession("minio", [
  ["putObject from a buffer", async () => {
    const out = await mc.putObject(bucket, "minio/hello.txt", small, small.length,
                                   { "Content-Type": "text/plain", "X-Amz-Meta-Origin": "minio-js" });
    check(/^[0-9a-f]{32}$/.test(out.etag), `etag ${out.etag} is not an MD5`);
    const [put] = tracedRequests("PUT", `/${bucket}/minio/hello.txt`);
    check(put, "no traced PUT of minio/hello.txt");
    // Over plain HTTP the client signs the payload itself: the header carries the
    // SHA-256 of the body. Over TLS it leaves the payload unsigned and sends its MD5.
    if (url.protocol === "https:") {
      checkEqual([put["x-amz-content-sha256"], Boolean(put["content-md5"])],
                 ["UNSIGNED-PAYLOAD", true], "payload hash and Content-MD5 of putObject");
    } else {
      checkEqual(put["x-amz-content-sha256"], sha256(small), "payload hash of putObject");
    }
    result.objects["minio/hello.txt"] = sha256(small);
  }],
  ["putObject from a stream of known size", async () => {
    // Streams up to the client's part size (64 MiB) go out as one PUT.
    await mc.putObject(bucket, "minio/streamed.bin", streamed.stream(), streamedSize,
                       { "Content-Type": "application/x-test" });
    result.objects["minio/streamed.bin"] = streamed.sha256;
    await mc.putObject(bucket, spacedKey, "spaced");
    result.objects[spacedKey] = sha256(Buffer.from("spaced"));
  }],
  ["multipart uploads: unknown size and over the part size", async () => {
    // Both start with ListMultipartUploads, looking for an upload to resume.
    await mc.putObject(bucket, "minio/unsized.bin", unsized.stream(), undefined,
                       { "Content-Type": "application/x-test" });
    await mc.putObject(bucket, "minio/large.bin", large.stream(), largeSize);
    for (const [key, s] of [["minio/unsized.bin", unsized], ["minio/large.bin", large]]) {
      result.objects[key] = s.sha256;
      const stat = await readOnly.statObject(bucket, key);
      check(/-\d+$/.test(stat.etag), `${key}: etag ${stat.etag} is not a multipart ETag`);
    }
    checkEqual(tracedRequests("GET", `/${bucket}?uploads`).length, 2, "ListMultipartUploads calls");
  }],
  ["listIncompleteUploads and removeIncompleteUpload", async () => {
    const id = await mc.initiateNewMultipartUpload(bucket, "minio/pending.bin", {});
    const pending = await collect(readOnly.listIncompleteUploads(bucket, "minio/", true));
    checkEqual(pending.map((u) => [u.key, u.uploadId, u.size]), [["minio/pending.bin", id, 0]],
               "incomplete uploads");
    check(Date.now() - pending[0].initiated.getTime() < 300000, "initiated time of the upload");
    await mc.removeIncompleteUpload(bucket, "minio/pending.bin");
    checkEqual(await collect(readOnly.listIncompleteUploads(bucket, "minio/", true)), [],
               "incomplete uploads after the removal");
  }],
  ["keys with % and + in listings", async () => {
    for (const key of oddKeys) await mc.putObject(bucket, key, key);
    const v2 = await collect(readOnly.listObjectsV2(bucket, "modd/", true));
    checkEqual(v2.map((o) => o.name), oddKeys, "listObjectsV2 of keys with % and +");
    const v1 = await collect(readOnly.listObjects(bucket, "modd/", true));
    checkEqual(v1.map((o) => o.name), oddKeys, "listObjects of keys with % and +");
    // The listed names delete the objects.
    await mc.removeObjects(bucket, v2.map((o) => o.name));
    checkEqual(await collect(readOnly.listObjectsV2(bucket, "modd/", true)), [], "keys left under modd/");
  }],
  ["getObject, getPartialObject and statObject", async () => {
    check((await getBytes(readOnly, "minio/hello.txt")).equals(small),
          "getObject minio/hello.txt: bytes differ from what was put");
    checkEqual(sha256(await getBytes(readOnly, "minio/streamed.bin")), streamed.sha256,
               "sha256 of minio/streamed.bin read back");
    checkEqual((await getBytes(readOnly, spacedKey)).toString(), "spaced", "the spaced key read back");
    const part = await readAll(await readOnly.getPartialObject(bucket, "minio/hello.txt", 6, 4));
    checkEqual(part.toString(), "from", "getPartialObject");
    const stat = await readOnly.statObject(bucket, "minio/hello.txt");
    checkEqual([stat.size, stat.metaData["content-type"], stat.metaData.origin],
               [small.length, "text/plain", "minio-js"], "statObject");
  }],
  ["listObjectsV2", async () => {
    for (const key of listKeys) await mc.putObject(bucket, key, key);
    const all = await collect(readOnly.listObjectsV2(bucket, "", true));
    checkEqual(all.map((o) => o.name),
               [...listKeys, "minio/hello.txt", spacedKey, "minio/streamed.bin",
                "minio/unsized.bin", "minio/large.bin"].sort(),
               "keys of a recursive listing");
    const st = all.find((o) => o.name === "minio/streamed.bin");
    checkEqual(st.size, streamedSize, "size in the listing");
    const top = await collect(readOnly.listObjectsV2(bucket, "minio/", false));
    // The client yields the objects of a page first, then its common prefixes.
    checkEqual(top.map((o) => o.prefix || o.name),
               ["minio/hello.txt", "minio/large.bin", "minio/streamed.bin", "minio/unsized.bin",
                "minio/notes/"],
               "listing with a delimiter");
    // Explicit pages of two, following the continuation token.
    const pages = [];
    let token = "";
    for (let i = 0; i < 10; i++) {
      const page = await readOnly.listObjectsV2Query(bucket, "mlist/", token, "", 2, "");
      pages.push(page.objects.map((o) => o.name));
      if (!page.isTruncated) break;
      token = page.nextContinuationToken;
    }
    checkEqual(pages, [listKeys.slice(0, 2), listKeys.slice(2, 4), listKeys.slice(4)], "pages");
  }],
  ["removeObjects", async () => {
    const out = await mc.removeObjects(bucket, [...listKeys, "mlist/never-existed"]);
    // Quiet mode: only failures are reported.
    checkEqual(out.filter((r) => r && (r.Code || r.code)), [], "removeObjects failures");
    const left = await collect(readOnly.listObjectsV2(bucket, "mlist/", true));
    checkEqual(left, [], "keys left under mlist/");
  }],
  ["presignedGetObject fetched", async () => {
    const signed = await readOnly.presignedGetObject(bucket, "minio/hello.txt", 300);
    const res = await fetch(signed);
    checkEqual(res.status, 200, "status of the presigned GET");
    check(Buffer.from(await res.arrayBuffer()).equals(small), "presigned GET: bytes differ");
    const expired = await readOnly.presignedGetObject(bucket, "minio/hello.txt", 1,
                                                      {}, new Date(Date.now() - 3600 * 1000));
    checkEqual((await fetch(expired)).status, 403, "status of an expired presigned GET");
  }],
  ["errors as the client reports them", async () => {
    await expectError(readOnly.getObject(bucket, "minio/missing"), "NoSuchKey", "getObject of a missing key");
    await expectError(readOnly.statObject(bucket, "minio/missing"), "NotFound", "statObject of a missing key");
    await expectError(readOnly.putObject(bucket, "minio/ro", "x"), "AccessDenied",
                      "putObject with the read-only key");
  }],
], result);
