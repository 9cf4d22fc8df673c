// A session of the AWS SDK for JavaScript v3 against Quarlo, with the SDK's default
// checksum behaviour: single uploads from a buffer and from a stream (the stream goes
// out as an aws-chunked body with a CRC32 trailer), reads, a paged listing, a 50 MiB
// multipart upload through lib-storage, a multi-object delete, presigned GETs and the
// errors a program sees. Every request is recorded as it leaves the SDK (after
// signing), so the body encodings actually used are checked, not assumed.
import {
  DeleteObjectsCommand,
  GetObjectCommand,
  HeadBucketCommand,
  HeadObjectCommand,
  ListObjectsCommand,
  ListObjectsV2Command,
  PutObjectCommand,
  S3Client,
  paginateListObjectsV2,
} from "@aws-sdk/client-s3";
import { Upload } from "@aws-sdk/lib-storage";
import { getSignedUrl } from "@aws-sdk/s3-request-presigner";

import { check, checkEqual, pseudoRandomStream, runSession, settings, sha256 } from "./lib.mjs";

const cfg = settings();
const bucket = cfg.bucket;

function makeClient(accessKeyId, secretAccessKey) {
  return new S3Client({
    endpoint: cfg.endpoint,
    region: "us-east-1",
    forcePathStyle: true,
    credentials: { accessKeyId, secretAccessKey },
    maxAttempts: 1, // a failure shows at once instead of being retried away
  });
}

// Defaults apart from path style: the SDK sends bucket operations (ListObjectsV2,
// ListObjects, DeleteObjects, HeadBucket) to "/<bucket>/", which is the bucket.
const s3 = makeClient(cfg.accessKeyId, cfg.secretAccessKey);
const readOnly = makeClient(cfg.readOnlyAccessKeyId, cfg.readOnlySecretAccessKey);

// The requests as sent: operation, method, path and the headers that tell how the
// body is encoded and checksummed.
const sent = [];
const WIRE_HEADERS = ["content-encoding", "content-length", "transfer-encoding",
                      "x-amz-content-sha256", "x-amz-trailer", "x-amz-decoded-content-length",
                      "x-amz-checksum-crc32", "x-amz-sdk-checksum-algorithm", "content-md5"];
s3.middlewareStack.add(
  (next, context) => async (args) => {
    const h = Object.fromEntries(
      Object.entries(args.request.headers).map(([k, v]) => [k.toLowerCase(), v]));
    sent.push({
      op: context.commandName,
      method: args.request.method,
      path: args.request.path,
      headers: Object.fromEntries(WIRE_HEADERS.filter((k) => k in h).map((k) => [k, h[k]])),
    });
    return next(args);
  },
  // The deserialize step runs last before the HTTP handler: the request is signed.
  { step: "deserialize", name: "quarloWireRecorder", priority: "low" },
);
const lastSent = (op) => sent.filter((r) => r.op === op).at(-1);

async function getBytes(client, key, extra = {}) {
  const out = await client.send(new GetObjectCommand({ Bucket: bucket, Key: key, ...extra }));
  return { out, body: Buffer.from(await out.Body.transformToByteArray()) };
}

async function expectError(promise, name, status, what) {
  try {
    await promise;
  } catch (err) {
    checkEqual([err.name, err.$metadata && err.$metadata.httpStatusCode], [name, status], what);
    return;
  }
  throw new Error(`${what}: succeeded, want ${name}`);
}

const small = Buffer.from("Hello from the AWS SDK for JavaScript v3\n".repeat(20));
const streamed = pseudoRandomStream(3 * 1024 * 1024 + 17, "sdk-stream", 64 * 1024);
const big = pseudoRandomStream(50 * 1024 * 1024, "sdk-upload");
const listKeys = Array.from({ length: 7 }, (_, i) => `list/item-${String(i).padStart(2, "0")}.txt`);
const result = { objects: {} };

await runSession("aws-sdk", [
  ["PutObject from a buffer", async () => {
    const out = await s3.send(new PutObjectCommand({
      Bucket: bucket, Key: "sdk/hello.txt", Body: small, ContentType: "text/plain",
      Metadata: { origin: "aws-sdk-js" },
    }));
    check(/^"[0-9a-f]{32}"$/.test(out.ETag), `ETag ${out.ETag} is not a quoted MD5`);
    result.objects["sdk/hello.txt"] = sha256(small);
  }],
  ["PutObject from a stream (aws-chunked, unsigned payload, CRC32 trailer)", async () => {
    await s3.send(new PutObjectCommand({
      Bucket: bucket, Key: "sdk/streamed.bin", Body: streamed.stream(),
      ContentLength: 3 * 1024 * 1024 + 17,
    }));
    const h = lastSent("PutObjectCommand").headers;
    checkEqual(h["x-amz-content-sha256"], "STREAMING-UNSIGNED-PAYLOAD-TRAILER",
               "payload hash header of the streamed PutObject");
    check(/aws-chunked/.test(h["content-encoding"] || ""),
          `content-encoding of the streamed PutObject: ${h["content-encoding"]}`);
    checkEqual(h["x-amz-trailer"], "x-amz-checksum-crc32", "trailer of the streamed PutObject");
    checkEqual(h["x-amz-decoded-content-length"], String(3 * 1024 * 1024 + 17),
               "decoded length of the streamed PutObject");
    result.objects["sdk/streamed.bin"] = streamed.sha256;
    result.streamedHeaders = h;
  }],
  ["GetObject and HeadObject", async () => {
    const { out, body } = await getBytes(readOnly, "sdk/hello.txt");
    check(body.equals(small), "GetObject sdk/hello.txt: bytes differ from what was put");
    checkEqual(out.ContentType, "text/plain", "ContentType");
    checkEqual(out.Metadata, { origin: "aws-sdk-js" }, "Metadata");
    const s = await getBytes(readOnly, "sdk/streamed.bin");
    checkEqual(sha256(s.body), streamed.sha256, "sha256 of sdk/streamed.bin read back");
    const head = await readOnly.send(new HeadObjectCommand({ Bucket: bucket, Key: "sdk/streamed.bin" }));
    checkEqual(head.ContentLength, 3 * 1024 * 1024 + 17, "HeadObject ContentLength");
    const r = await getBytes(readOnly, "sdk/hello.txt", { Range: "bytes=6-9" });
    checkEqual([r.out.ContentRange, r.body.toString()], ["bytes 6-9/" + small.length, "from"],
               "ranged GetObject");
  }],
  ["ListObjectsV2 in pages of 2", async () => {
    for (const key of listKeys) {
      await s3.send(new PutObjectCommand({ Bucket: bucket, Key: key, Body: key }));
    }
    const pages = [];
    for await (const page of paginateListObjectsV2(
      { client: readOnly, pageSize: 2 }, { Bucket: bucket, Prefix: "list/" })) {
      pages.push((page.Contents || []).map((o) => o.Key));
    }
    checkEqual(pages.map((p) => p.length), [2, 2, 2, 1], "page sizes");
    checkEqual(pages.flat(), listKeys, "keys over all pages");
    const top = await readOnly.send(new ListObjectsV2Command({ Bucket: bucket, Delimiter: "/" }));
    checkEqual((top.CommonPrefixes || []).map((p) => p.Prefix), ["list/", "sdk/"],
               "common prefixes at the top");
    const v1 = await readOnly.send(new ListObjectsCommand({ Bucket: bucket, Prefix: "list/",
                                                             MaxKeys: 3 }));
    checkEqual([(v1.Contents || []).map((o) => o.Key), v1.IsTruncated],
               [listKeys.slice(0, 3), true], "ListObjects (version 1), first page");
  }],
  ["HeadBucket", async () => {
    await readOnly.send(new HeadBucketCommand({ Bucket: bucket }));
    await expectError(readOnly.send(new HeadBucketCommand({ Bucket: "no-such-bucket" })),
                      "NotFound", 404, "HeadBucket of an unknown bucket");
  }],
  ["ListObjectsV2 by folders, in pages of 1", async () => {
    const tree = ["tree/a/1", "tree/a/2", "tree/b/1", "tree/c", "tree/d/1", "tree/e"];
    for (const key of tree) {
      await s3.send(new PutObjectCommand({ Bucket: bucket, Key: key, Body: key }));
    }
    const objects = [];
    const prefixes = new Set();
    for await (const page of paginateListObjectsV2(
      { client: readOnly, pageSize: 1 }, { Bucket: bucket, Prefix: "tree/", Delimiter: "/" })) {
      objects.push(...(page.Contents || []).map((o) => o.Key));
      // MaxKeys counts objects only, so a folder can show on two consecutive pages.
      for (const p of page.CommonPrefixes || []) prefixes.add(p.Prefix);
    }
    checkEqual(objects, ["tree/c", "tree/e"], "objects over all pages, each once");
    checkEqual([...prefixes].sort(), ["tree/a/", "tree/b/", "tree/d/"], "folders over all pages");
  }],
  ["Upload of a 50 MiB stream (lib-storage, multipart)", async () => {
    const upload = new Upload({
      client: s3,
      params: { Bucket: bucket, Key: "sdk/big.bin", Body: big.stream(),
                ContentType: "application/x-test" },
      partSize: 5 * 1024 * 1024,
      queueSize: 4,
    });
    const out = await upload.done();
    check(/^"?[0-9a-f]{32}-10"?$/.test(out.ETag), `multipart ETag ${out.ETag}, want 10 parts`);
    const head = await readOnly.send(new HeadObjectCommand({ Bucket: bucket, Key: "sdk/big.bin" }));
    checkEqual([head.ContentLength, head.ContentType], [50 * 1024 * 1024, "application/x-test"],
               "HeadObject of the uploaded object");
    checkEqual(sent.filter((r) => r.op === "UploadPartCommand").length, 10, "UploadPart requests");
    result.objects["sdk/big.bin"] = big.sha256;
    result.partHeaders = lastSent("UploadPartCommand").headers;
  }],
  ["GetObject of the 50 MiB object", async () => {
    const { body } = await getBytes(readOnly, "sdk/big.bin");
    checkEqual(sha256(body), big.sha256, "sha256 of sdk/big.bin read back");
  }],
  ["DeleteObjects", async () => {
    const out = await s3.send(new DeleteObjectsCommand({
      Bucket: bucket,
      Delete: { Objects: [...listKeys, "list/never-existed"].map((Key) => ({ Key })) },
    }));
    checkEqual((out.Deleted || []).map((d) => d.Key).sort(),
               [...listKeys, "list/never-existed"].sort(), "Deleted keys");
    checkEqual(out.Errors || [], [], "Errors of DeleteObjects");
    const left = await readOnly.send(new ListObjectsV2Command({ Bucket: bucket, Prefix: "list/" }));
    checkEqual(left.Contents || [], [], "keys left under list/");
    result.deleteHeaders = lastSent("DeleteObjectsCommand").headers;
    checkEqual(lastSent("DeleteObjectsCommand").path, `/${bucket}/`, "path of DeleteObjects as sent");
  }],
  ["presigned GET fetched with fetch()", async () => {
    const url = await getSignedUrl(readOnly, new GetObjectCommand({ Bucket: bucket, Key: "sdk/hello.txt" }),
                                   { expiresIn: 300 });
    check(url.includes("X-Amz-Signature="), `not a presigned URL: ${url}`);
    const res = await fetch(url);
    checkEqual(res.status, 200, "status of the presigned GET");
    check(Buffer.from(await res.arrayBuffer()).equals(small), "presigned GET: bytes differ");
    const tampered = url.replace("sdk%2Fhello.txt", "sdk%2Fstreamed.bin").replace("sdk/hello.txt", "sdk/streamed.bin");
    checkEqual((await fetch(tampered)).status, 403, "status of a presigned URL for another key");
  }],
  ["errors as the SDK reports them", async () => {
    await expectError(readOnly.send(new GetObjectCommand({ Bucket: bucket, Key: "sdk/missing" })),
                      "NoSuchKey", 404, "GetObject of a missing key");
    await expectError(readOnly.send(new HeadObjectCommand({ Bucket: bucket, Key: "sdk/missing" })),
                      "NotFound", 404, "HeadObject of a missing key");
    await expectError(readOnly.send(new PutObjectCommand({ Bucket: bucket, Key: "sdk/ro", Body: "x" })),
                      "AccessDenied", 403, "PutObject with the read-only key");
    await expectError(s3.send(new GetObjectCommand({ Bucket: "no-such-bucket", Key: "k" })),
                      "NoSuchBucket", 404, "GetObject in an unknown bucket");
  }],
], result);
