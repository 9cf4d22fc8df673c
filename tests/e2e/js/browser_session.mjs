// Headless Chromium against Quarlo, as a visitor's browser: a page stored in the
// web-access bucket loads a script and an image from the same bucket; a presigned URL
// opens an object of a private bucket; an unsigned request to the private bucket is
// refused. The pytest wrapper uploads the files and passes the URLs.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

import { check, checkEqual, env, runSession } from "./lib.mjs";

const pageUrl = env("QUARLO_PAGE_URL"); // index.html in the web-access bucket
const presignedUrl = env("QUARLO_PRESIGNED_URL"); // an object of the private bucket
const presignedText = env("QUARLO_PRESIGNED_TEXT"); // its content
const unsignedUrl = env("QUARLO_UNSIGNED_URL"); // the same object, unsigned
const uploadUrl = env("QUARLO_UPLOAD_URL"); // a presigned PUT into the private bucket
const uploadText = env("QUARLO_UPLOAD_TEXT"); // what the page uploads there
const expectedPixels = JSON.parse(env("QUARLO_EXPECTED_PIXELS")); // [[r,g,b,a], ...] row by row
const screenshotPath = process.env.QUARLO_SCREENSHOT; // optional

const profile = mkdtempSync(join(tmpdir(), "quarlo-chromium-"));
// A persistent context on a fresh profile directory: the browser keeps nothing from
// any earlier run and reaches nothing but the server (no updates, sync or QUIC).
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.QUARLO_CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  timeout: 60000,
});
const cleanup = async () => {
  await context.close().catch(() => {});
  rmSync(profile, { recursive: true, force: true });
};
process.on("exit", () => rmSync(profile, { recursive: true, force: true }));
const page = context.pages()[0] || (await context.newPage());
page.setDefaultTimeout(30000);
const consoleErrors = [];
page.on("console", (m) => { if (m.type() === "error") consoleErrors.push(m.text()); });
page.on("pageerror", (e) => consoleErrors.push(String(e)));
const result = {};

await runSession("browser", [
  ["the page from the web-access bucket", async () => {
    const res = await page.goto(pageUrl, { waitUntil: "load" });
    checkEqual(res.status(), 200, "status of the page");
    check((res.headers()["content-type"] || "").startsWith("text/html"),
          `content type of the page: ${res.headers()["content-type"]}`);
    await page.waitForFunction(() => document.getElementById("status").dataset.done === "yes");
    checkEqual(await page.textContent("#status"), "script from the bucket ran", "text the script set");
    checkEqual(await page.title(), "Quarlo web access", "page title");
  }],
  ["the image from the web-access bucket", async () => {
    const img = await page.evaluate(() => {
      const el = document.getElementById("picture");
      return { complete: el.complete, w: el.naturalWidth, h: el.naturalHeight };
    });
    checkEqual(img, { complete: true, w: expectedPixels[0].length, h: expectedPixels.length },
               "the image as decoded");
    // Its name has a space and an umlaut: the browser sends them percent-encoded.
    const photo = await page.evaluate(() => {
      const el = document.getElementById("photo");
      return [el.complete, el.naturalWidth, el.naturalHeight];
    });
    checkEqual(photo, [true, expectedPixels[0].length, 1], "the image with a space in its name");
    // The script drew the image on a canvas and read the pixels back; the page is
    // of the same origin, so the canvas is readable.
    checkEqual(JSON.parse(await page.textContent("#pixels")), expectedPixels, "pixels of the image");
    if (screenshotPath) await page.screenshot({ path: screenshotPath });
  }],
  ["fetch() from the page", async () => {
    const seen = await page.evaluate(async () => {
      const head = await fetch("picture.png", { method: "HEAD" });
      const range = await fetch("app.js", { headers: { Range: "bytes=0-1" } });
      const missing = await fetch("no-such-file.txt");
      return {
        head: [head.status, head.headers.get("content-type"), Number(head.headers.get("content-length")) > 0],
        range: [range.status, range.headers.get("content-range") !== null, (await range.text()).length],
        missing: missing.status,
      };
    });
    checkEqual(seen, { head: [200, "image/png", true], range: [206, true, 2], missing: 404 },
               "fetch() results");
  }],
  ["an upload from the page to a presigned PUT URL", async () => {
    // The page and the private bucket share the origin, so no CORS is involved.
    const status = await page.evaluate(async ([url, text]) => {
      const res = await fetch(url, { method: "PUT", body: new Blob([text]) });
      return res.status;
    }, [uploadUrl, uploadText]);
    checkEqual(status, 200, "status of the upload from the page");
  }],
  ["a presigned URL of the private bucket", async () => {
    const res = await page.goto(presignedUrl);
    checkEqual(res.status(), 200, "status of the presigned URL");
    checkEqual((await res.body()).toString(), presignedText, "body of the presigned URL");
  }],
  ["an unsigned request to the private bucket", async () => {
    const res = await page.goto(unsignedUrl);
    checkEqual(res.status(), 403, "status of the unsigned request");
    const body = (await res.body()).toString();
    check(body.includes("<Code>AccessDenied</Code>"), `body of the refusal: ${body}`);
    result.refusal = body;
  }],
  ["no errors in the page", async () => {
    // The fetch of a missing file logs a 404, and the refused navigation a 403: those
    // are expected; nothing else may have failed.
    const unexpected = consoleErrors.filter((t) => !/status of 40[34]/.test(t));
    checkEqual(unexpected, [], "console errors");
    await cleanup();
  }],
], result);
