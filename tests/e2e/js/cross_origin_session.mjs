// Headless Chromium as the visitor of a web application served from another origin
// than Quarlo: the page uploads to a private bucket with a presigned POST form (a real
// form submission and a fetch() of FormData) and a presigned PUT, reads the objects back
// with fetch() across origins, downloads one under the name a presigned URL gives it,
// and runs a pre-compressed script. The pytest wrapper starts the page's server and
// passes the URLs.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

import { check, checkEqual, env, runSession } from "./lib.mjs";

const appUrl = env("QUARLO_APP_URL"); // the application's page, of another origin
const post = JSON.parse(env("QUARLO_POST")); // {url, fields} for the form upload
const fetchPost = JSON.parse(env("QUARLO_FETCH_POST")); // {url, fields} for fetch()
const putUrl = env("QUARLO_PUT_URL"); // presigned PUT (Content-Type text/plain)
const readUrls = JSON.parse(env("QUARLO_READ_URLS")); // {form, fetch, put}: presigned GETs
const downloadUrl = env("QUARLO_DOWNLOAD_URL"); // presigned GET with a file name
const downloadName = env("QUARLO_DOWNLOAD_NAME");
const gzUrl = env("QUARLO_GZ_URL"); // app.js.gz, stored with Content-Encoding: gzip
const gzText = env("QUARLO_GZ_TEXT"); // its uncompressed text
const noCorsUrl = env("QUARLO_NO_CORS_URL"); // an object of a bucket without CORS rules
const texts = JSON.parse(env("QUARLO_TEXTS")); // {form, fetch, put}: what each upload sends

const profile = mkdtempSync(join(tmpdir(), "quarlo-chromium-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.QUARLO_CHROMIUM || "/usr/bin/chromium",
  headless: true,
  acceptDownloads: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  timeout: 60000,
});
process.on("exit", () => rmSync(profile, { recursive: true, force: true }));
const page = context.pages()[0] || (await context.newPage());
page.setDefaultTimeout(30000);
const result = {};

await runSession("cross-origin browser", [
  ["the application's page", async () => {
    const res = await page.goto(appUrl);
    checkEqual(res.status(), 200, "status of the application's page");
  }],
  ["a form upload submitted by the browser", async () => {
    // A plain HTML form as a server-rendered page has it: the signed fields, then the
    // file the visitor picked; Quarlo redirects back to the application.
    await page.evaluate(({ url, fields }) => {
      const form = document.createElement("form");
      form.method = "post";
      form.action = url;
      form.enctype = "multipart/form-data";
      for (const [name, value] of Object.entries(fields)) {
        const input = document.createElement("input");
        input.type = "hidden";
        input.name = name;
        input.value = value;
        form.appendChild(input);
      }
      const file = document.createElement("input");
      file.type = "file";
      file.name = "file";
      file.id = "file";
      form.appendChild(file);
      document.body.appendChild(form);
    }, post);
    await page.setInputFiles("#file", { name: "picked file.txt", mimeType: "text/plain",
                                         buffer: Buffer.from(texts.form) });
    await Promise.all([page.waitForURL(/\/done\?/), page.evaluate(() => document.forms[0].submit())]);
    const back = new URL(page.url());
    checkEqual(back.searchParams.get("key"), "forms/picked file.txt", "key in the redirect");
    check(/^"[0-9a-f]{32}"$/.test(back.searchParams.get("etag")), `etag in the redirect: ${page.url()}`);
    result.redirect = page.url();
  }],
  ["a form upload with fetch() across origins", async () => {
    const seen = await page.evaluate(async ({ url, fields, text }) => {
      const fd = new FormData();
      for (const [name, value] of Object.entries(fields)) fd.append(name, value);
      fd.append("file", new Blob([text], { type: "text/plain" }), "fetched.txt");
      const res = await fetch(url, { method: "POST", body: fd });
      return [res.status, res.headers.get("etag") !== null];
    }, { ...fetchPost, text: texts.fetch });
    checkEqual(seen, [204, true], "status and readable ETag of the fetch() upload");
  }],
  ["an upload to a presigned PUT URL across origins", async () => {
    // The Content-Type header makes the browser ask first (a preflight).
    const seen = await page.evaluate(async ([url, text]) => {
      const res = await fetch(url, { method: "PUT", body: text, headers: { "Content-Type": "text/plain" } });
      return [res.status, res.headers.get("etag") !== null];
    }, [putUrl, texts.put]);
    checkEqual(seen, [200, true], "status and readable ETag of the presigned PUT");
  }],
  ["the uploads read back with fetch() across origins", async () => {
    const got = await page.evaluate(async (urls) => {
      const out = {};
      for (const [name, url] of Object.entries(urls)) {
        const res = await fetch(url);
        out[name] = [res.status, await res.text()];
      }
      return out;
    }, readUrls);
    checkEqual(got, { form: [200, texts.form], fetch: [200, texts.fetch], put: [200, texts.put] },
               "objects read back");
  }],
  ["a download under the name the presigned URL gives", async () => {
    await page.evaluate((url) => {
      const a = document.createElement("a");
      a.href = url;
      a.id = "download";
      a.textContent = "download";
      document.body.appendChild(a);
    }, downloadUrl);
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
    checkEqual(download.suggestedFilename(), downloadName, "suggested file name");
    result.downloaded = (await download.failure()) === null;
  }],
  ["a pre-compressed script, decoded by the browser", async () => {
    const text = await page.evaluate(async (url) => (await fetch(url)).text(), gzUrl);
    checkEqual(text, gzText, "the script as fetch() decoded it");
    await page.evaluate((url) => new Promise((resolve, reject) => {
      const s = document.createElement("script");
      s.src = url;
      s.onload = resolve;
      s.onerror = () => reject(new Error("the script did not load"));
      document.head.appendChild(s);
    }), gzUrl);
    checkEqual(await page.evaluate(() => window.quarloGzipRan), true, "the script ran");
  }],
  ["a bucket without CORS rules stays closed to the page", async () => {
    const outcome = await page.evaluate(async (url) => {
      try {
        await fetch(url);
        return "read";
      } catch (e) {
        return "refused";
      }
    }, noCorsUrl);
    checkEqual(outcome, "refused", "fetch() of a bucket without CORS rules");
    await context.close();
  }],
], result);
