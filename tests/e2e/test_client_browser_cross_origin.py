"""Headless Chromium (playwright-core) as the visitor of a web application on another
origin than Quarlo: presigned POST forms and PUTs into a private bucket with CORS rules,
fetch() across origins, a download named by response-content-disposition, and a
pre-compressed script. js/cross_origin_session.mjs does the browsing; this file starts
the application's small static server and makes the URLs."""
import gzip
import http.server
import json
import os
import threading

import pytest

from conftest import OTHER_KEY, RW_KEY, Quarlo, with_data_bucket
from jsclients import run_session

APP_PAGE = b"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>app</title></head>
<body><h1>an application of another origin</h1></body></html>
"""
SCRIPT = "window.quarloGzipRan = true; // " + "padding " * 200 + "\n"


class AppHandler(http.server.BaseHTTPRequestHandler):
    """The application's origin: one page, and the page uploads redirect back to."""

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(APP_PAGE)))
        self.end_headers()
        self.wfile.write(APP_PAGE)

    def log_message(self, *args):
        pass


@pytest.fixture
def app_origin():
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), AppHandler)
    thread = threading.Thread(target=srv.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{srv.server_address[1]}"
    srv.shutdown()
    srv.server_close()
    thread.join()


def test_cross_origin_browser_session(tmp_root, app_origin):
    cors = f"""[[bucket.cors]]
allowed_origins = ["{app_origin}"]
allowed_methods = ["GET", "HEAD", "PUT", "POST"]
allowed_headers = ["content-type"]
expose_headers = ["ETag"]
"""
    server = Quarlo(tmp_root, with_data_bucket(cors))
    try:
        s3 = server.client(RW_KEY, signature_version="s3v4")

        def presign(method, key, **params):
            return s3.generate_presigned_url(method, ExpiresIn=600,
                                             Params={"Bucket": "data", "Key": key, **params})

        done = f"{app_origin}/done"
        form = s3.generate_presigned_post(
            "data", "forms/${filename}", ExpiresIn=600,
            Fields={"success_action_redirect": done, "Content-Type": "text/plain"},
            Conditions=[["starts-with", "$key", "forms/"], {"success_action_redirect": done},
                        ["starts-with", "$Content-Type", "text/"],
                        ["content-length-range", 1, 10 * 1024 * 1024]])
        fetched = s3.generate_presigned_post("data", "forms/fetched.txt", ExpiresIn=600)
        texts = {"form": "picked by the visitor\n", "fetch": "sent by fetch()\n",
                 "put": "put by the page\n"}
        server.client(RW_KEY).put_object(Bucket="data", Key="assets/app.js.gz",
                                         Body=gzip.compress(SCRIPT.encode()),
                                         ContentType="text/javascript", ContentEncoding="gzip")
        server.client(RW_KEY).put_object(Bucket="data", Key="reports/r-2025.bin", Body=b"%PDF-1.4")
        server.client(OTHER_KEY).put_object(Bucket="public", Key="open.txt", Body=b"open")

        result = run_session(server, "cross_origin_session.mjs", extra_env={
            "QUARLO_APP_URL": f"{app_origin}/index.html",
            "QUARLO_POST": json.dumps(form),
            "QUARLO_FETCH_POST": json.dumps(fetched),
            "QUARLO_PUT_URL": presign("put_object", "puts/page.txt", ContentType="text/plain"),
            "QUARLO_READ_URLS": json.dumps({"form": presign("get_object", "forms/picked file.txt"),
                                            "fetch": presign("get_object", "forms/fetched.txt"),
                                            "put": presign("get_object", "puts/page.txt")}),
            "QUARLO_DOWNLOAD_URL": presign(
                "get_object", "reports/r-2025.bin",
                ResponseContentDisposition='attachment; filename="Quarterly report.pdf"'),
            "QUARLO_DOWNLOAD_NAME": "Quarterly report.pdf",
            "QUARLO_GZ_URL": presign("get_object", "assets/app.js.gz"),
            "QUARLO_GZ_TEXT": SCRIPT,
            "QUARLO_NO_CORS_URL": f"{server.endpoint}/public/open.txt",
            "QUARLO_TEXTS": json.dumps(texts),
        })
        assert result["downloaded"]
        for key, text in [("forms/picked file.txt", texts["form"]),
                          ("forms/fetched.txt", texts["fetch"]), ("puts/page.txt", texts["put"])]:
            with open(os.path.join(server.root, "data", key)) as f:
                assert f.read() == text
        head = server.client().head_object(Bucket="data", Key="forms/picked file.txt")
        assert head["ContentType"] == "text/plain"
    finally:
        server.stop()
