"""Headless Chromium (driven by playwright-core) against the server: a page, its script
and an image stored in the web-access bucket, a presigned URL of the private bucket,
and the refusal of an unsigned request to it. js/browser_session.mjs does the
browsing; this file makes and uploads the files."""
import json
import os
import struct
import zlib

from conftest import OTHER_KEY, RW_KEY
from jsclients import run_session

# A 4 x 3 opaque image whose every pixel differs, as RGBA rows.
PIXELS = [
    [[255, 0, 0, 255], [0, 255, 0, 255], [0, 0, 255, 255], [255, 255, 255, 255]],
    [[0, 0, 0, 255], [255, 255, 0, 255], [0, 255, 255, 255], [255, 0, 255, 255]],
    [[128, 64, 32, 255], [32, 64, 128, 255], [10, 200, 90, 255], [250, 128, 1, 255]],
]

PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Quarlo web access</title></head>
<body>
<h1 id="status">the script did not run</h1>
<img id="picture" src="picture.png" alt="test picture" style="width:160px;image-rendering:pixelated">
<img id="photo" src="img/phöto 1.png" alt="a file name with a space and an umlaut">
<pre id="pixels"></pre>
<!-- a version query, as pages use to defeat caches: not part of the key -->
<script src="app.js?v=3"></script>
</body></html>
"""

SCRIPT = """const status = document.getElementById("status");
const picture = document.getElementById("picture");
function readPixels() {
  const canvas = document.createElement("canvas");
  canvas.width = picture.naturalWidth;
  canvas.height = picture.naturalHeight;
  const ctx = canvas.getContext("2d");
  ctx.drawImage(picture, 0, 0);
  const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
  const rows = [];
  for (let y = 0; y < canvas.height; y++) {
    const row = [];
    for (let x = 0; x < canvas.width; x++) {
      const i = 4 * (y * canvas.width + x);
      row.push([data[i], data[i + 1], data[i + 2], data[i + 3]]);
    }
    rows.push(row);
  }
  document.getElementById("pixels").textContent = JSON.stringify(rows);
  status.textContent = "script from the bucket ran";
  status.dataset.done = "yes";
}
if (picture.complete && picture.naturalWidth > 0) {
  readPixels();
} else {
  picture.addEventListener("load", readPixels);
  picture.addEventListener("error", () => {
    status.textContent = "the image did not load";
    status.dataset.done = "yes";
  });
}
"""


def png(rows):
    """An RGBA PNG of `rows` (no gamma or color profile, so pixels read back exactly)."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def test_browser_session(server, tmp_path):
    public = server.client(OTHER_KEY)
    for key, body, ctype in [("site/index.html", PAGE.encode(), "text/html; charset=utf-8"),
                             ("site/app.js", SCRIPT.encode(), "text/javascript"),
                             ("site/picture.png", png(PIXELS), "image/png"),
                             ("site/img/phöto 1.png", png(PIXELS[:1]), "image/png")]:
        public.put_object(Bucket="public", Key=key, Body=body, ContentType=ctype)
    private = server.client(RW_KEY)
    secret = "only for those holding a signed link\n"
    private.put_object(Bucket="data", Key="private/note.txt", Body=secret.encode(),
                       ContentType="text/plain")
    presigned = server.client(RW_KEY, signature_version="s3v4").generate_presigned_url(
        "get_object", Params={"Bucket": "data", "Key": "private/note.txt"}, ExpiresIn=600)

    upload = server.client(RW_KEY, signature_version="s3v4").generate_presigned_url(
        "put_object", Params={"Bucket": "data", "Key": "private/from-browser.txt"},
        ExpiresIn=600)
    upload_text = "uploaded by the page with a presigned PUT\n"

    shot = tmp_path / "page.png"
    result = run_session(server, "browser_session.mjs", extra_env={
        "QUARLO_PAGE_URL": f"{server.endpoint}/public/site/index.html",
        "QUARLO_PRESIGNED_URL": presigned,
        "QUARLO_PRESIGNED_TEXT": secret,
        "QUARLO_UNSIGNED_URL": f"{server.endpoint}/data/private/note.txt",
        "QUARLO_UPLOAD_URL": upload,
        "QUARLO_UPLOAD_TEXT": upload_text,
        "QUARLO_EXPECTED_PIXELS": json.dumps(PIXELS),
        "QUARLO_SCREENSHOT": str(shot),
    })
    assert "<Code>AccessDenied</Code>" in result["refusal"]
    assert shot.read_bytes().startswith(b"\x89PNG")
    with open(os.path.join(server.root, "data", "private", "from-browser.txt")) as f:
        assert f.read() == upload_text
