"""What web applications rely on: standard headers kept with an object, response-*
overrides on signed reads, CORS and browser form uploads (presigned POST)."""
import datetime

import requests

from conftest import OTHER_KEY, RW_KEY


def test_standard_headers_are_kept_and_overridden_on_signed_reads(server):
    s3 = server.client(RW_KEY, signature_version="s3v4")
    expires = datetime.datetime(2094, 12, 1, 16, 0, tzinfo=datetime.timezone.utc)
    s3.put_object(Bucket="data", Key="asset.js", Body=b"x", ContentType="text/javascript",
                  CacheControl="public, max-age=31536000, immutable",
                  ContentDisposition='inline; filename="asset.js"', ContentEncoding="gzip",
                  ContentLanguage="en", Expires=expires)
    head = s3.head_object(Bucket="data", Key="asset.js")
    assert head["CacheControl"] == "public, max-age=31536000, immutable"
    assert head["ContentDisposition"] == 'inline; filename="asset.js"'
    assert head["ContentEncoding"] == "gzip"
    assert head["ContentLanguage"] == "en"
    assert head["ResponseMetadata"]["HTTPHeaders"]["expires"] == "Wed, 01 Dec 2094 16:00:00 GMT"

    got = s3.get_object(Bucket="data", Key="asset.js", ResponseContentType="application/pdf",
                        ResponseContentDisposition='attachment; filename="report.pdf"',
                        ResponseCacheControl="no-cache")
    assert got["ContentType"] == "application/pdf"
    assert got["ContentDisposition"] == 'attachment; filename="report.pdf"'
    assert got["CacheControl"] == "no-cache"
    assert got["ContentEncoding"] == "gzip"  # not asked to change

    url = s3.generate_presigned_url("get_object", ExpiresIn=600, Params={
        "Bucket": "data", "Key": "asset.js",
        "ResponseContentDisposition": 'attachment; filename="download.bin"'})
    r = requests.get(url, headers={"Accept-Encoding": "identity"})
    assert r.status_code == 200
    assert r.headers["Content-Disposition"] == 'attachment; filename="download.bin"'

    # An anonymous read may not shape the reply.
    server.client(OTHER_KEY).put_object(Bucket="public", Key="page.html", Body=b"<p>hi</p>")
    anonymous = requests.get(f"{server.endpoint}/public/page.html",
                             params={"response-content-type": "text/plain"})
    assert anonymous.status_code == 400
    assert "<Code>InvalidRequest</Code>" in anonymous.text
    assert requests.get(f"{server.endpoint}/public/page.html").status_code == 200
