"""What web applications rely on: standard headers kept with an object, response-*
overrides on signed reads, CORS and browser form uploads (presigned POST)."""
import datetime

import pytest
import requests

from conftest import OTHER_KEY, RO_KEY, RW_KEY, Quarlo, with_data_bucket
from ondisk import stored

APP_ORIGIN = "http://app.localhost:8123"

CORS = """[[bucket.cors]]
allowed_origins = ["http://app.localhost:*"]
allowed_methods = ["GET", "HEAD", "PUT", "POST"]
allowed_headers = ["*"]
expose_headers = ["ETag", "x-amz-meta-*"]
max_age_seconds = 600
"""


@pytest.fixture
def cors_server(tmp_root):
    """The default buckets; "data" with the CORS rule above."""
    s = Quarlo(tmp_root, with_data_bucket(CORS))
    yield s
    s.stop()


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


def test_cors_preflight_and_actual_answers(cors_server):
    url = f"{cors_server.endpoint}/data/up/file.txt"
    ok = requests.options(url, headers={"Origin": APP_ORIGIN,
                                        "Access-Control-Request-Method": "PUT",
                                        "Access-Control-Request-Headers": "content-type"})
    assert ok.status_code == 200
    assert ok.headers["Access-Control-Allow-Origin"] == APP_ORIGIN
    assert ok.headers["Access-Control-Allow-Methods"] == "GET, HEAD, PUT, POST"
    assert ok.headers["Access-Control-Allow-Headers"] == "content-type"
    assert ok.headers["Access-Control-Max-Age"] == "600"
    for origin, method in [("http://evil.localhost", "PUT"), (APP_ORIGIN, "DELETE")]:
        denied = requests.options(url, headers={"Origin": origin,
                                                "Access-Control-Request-Method": method})
        assert denied.status_code == 403, (origin, method)
        assert "<Code>AccessForbidden</Code>" in denied.text
        assert "Access-Control-Allow-Origin" not in denied.headers

    s3 = cors_server.client(RW_KEY)
    s3.put_object(Bucket="data", Key="up/file.txt", Body=b"x", Metadata={"color": "red"})
    got = requests.get(cors_server.client(RW_KEY, signature_version="s3v4")
                       .generate_presigned_url("get_object", ExpiresIn=60,
                                               Params={"Bucket": "data", "Key": "up/file.txt"}),
                       headers={"Origin": APP_ORIGIN})
    assert got.status_code == 200
    assert got.headers["Access-Control-Allow-Origin"] == APP_ORIGIN
    assert got.headers["Access-Control-Expose-Headers"] == "ETag, x-amz-meta-color"
    unsigned = requests.get(url, headers={"Origin": APP_ORIGIN})
    assert unsigned.status_code == 403
    assert unsigned.headers["Access-Control-Allow-Origin"] == APP_ORIGIN


# ---- Browser form uploads (presigned POST).

def presigned_post(server, key, fields=None, conditions=None, expires=600, creds=RW_KEY):
    return server.client(creds, signature_version="s3v4").generate_presigned_post(
        "data", key, Fields=fields, Conditions=conditions, ExpiresIn=expires)


def post_form(post, content, filename="hello.txt", extra=None):
    fields = dict(post["fields"])
    fields.update(extra or {})
    return requests.post(post["url"], data=fields,
                         files={"file": (filename, content, "application/octet-stream")})


def test_presigned_post_stores_the_file_with_its_fields(server):
    post = presigned_post(server, "uploads/${filename}",
                          fields={"Content-Type": "text/plain", "x-amz-meta-owner": "ann",
                                  "Cache-Control": "max-age=60", "success_action_status": "201"},
                          conditions=[["starts-with", "$key", "uploads/"],
                                      {"Content-Type": "text/plain"},
                                      {"x-amz-meta-owner": "ann"}, {"Cache-Control": "max-age=60"},
                                      {"success_action_status": "201"},
                                      ["content-length-range", 1, 1024]])
    r = post_form(post, b"hello form\n", filename="note.txt")
    assert r.status_code == 201, r.text
    assert "<Key>uploads/note.txt</Key>" in r.text and "<Bucket>data</Bucket>" in r.text
    assert r.headers["Location"].endswith("/data/uploads/note.txt")
    head = server.client().head_object(Bucket="data", Key="uploads/note.txt")
    assert head["ContentType"] == "text/plain"
    assert {k.lower(): v for k, v in head["Metadata"].items()} == {"owner": "ann"}
    assert head["CacheControl"] == "max-age=60"
    assert head["ETag"] == r.headers["ETag"]
    assert stored(server, "uploads/note.txt") == b"hello form\n"

    # Without a status field: 204, as S3 answers.
    plain = presigned_post(server, "plain.bin")
    r = post_form(plain, b"\x00\r\n--x\r\n" * 1000)
    assert r.status_code == 204, r.text
    assert stored(server, "plain.bin") == b"\x00\r\n--x\r\n" * 1000


def test_presigned_post_of_boto3s_default_signer(server):
    """boto3's generate_presigned_post signs the policy with Signature V2 unless told
    otherwise (AWSAccessKeyId, signature): such a form uploads as well."""
    post = server.client().generate_presigned_post(
        "data", "v2/${filename}", Conditions=[["content-length-range", 1, 100]])
    assert {"AWSAccessKeyId", "signature"} <= set(post["fields"])
    assert post_form(post, b"signed by V2", filename="a.txt").status_code == 204
    assert stored(server, "v2/a.txt") == b"signed by V2"
    tampered = dict(post, fields=dict(post["fields"], signature="A" * 28))
    r = post_form(tampered, b"x", filename="b.txt")
    assert (r.status_code, "<Code>SignatureDoesNotMatch</Code>" in r.text) == (403, True)
    read_only = server.client(RO_KEY).generate_presigned_post("data", "v2/ro.txt")
    assert post_form(read_only, b"x").status_code == 403
    assert stored(server, "v2/b.txt") is None and stored(server, "v2/ro.txt") is None


def test_presigned_post_refusals_store_nothing(server):
    limited = presigned_post(server, "uploads/${filename}",
                             conditions=[["starts-with", "$key", "uploads/"],
                                         ["content-length-range", 10, 100]])
    expired = presigned_post(server, "uploads/old.txt", expires=-10)
    read_only = presigned_post(server, "uploads/ro.txt", creds=RO_KEY)
    bad_signature = dict(presigned_post(server, "uploads/sig.txt"))
    bad_signature["fields"] = dict(bad_signature["fields"], **{"x-amz-signature": "0" * 64})
    cases = [
        ("too large", limited, b"x" * 101, "big.txt", None, 400, "EntityTooLarge"),
        ("too small", limited, b"x" * 9, "small.txt", None, 400, "EntityTooSmall"),
        ("key outside the prefix", limited, b"x" * 20, "k.txt", {"key": "other/k.txt"}, 403,
         "AccessDenied"),
        ("a field the policy does not name", limited, b"x" * 20, "f.txt",
         {"x-amz-meta-extra": "1"}, 403, "AccessDenied"),
        ("expired policy", expired, b"x", "old.txt", None, 403, "AccessDenied"),
        ("bad signature", bad_signature, b"x", "sig.txt", None, 403, "SignatureDoesNotMatch"),
        ("read-only key", read_only, b"x", "ro.txt", None, 403, "AccessDenied"),
    ]
    for name, post, content, filename, extra, status, code in cases:
        r = post_form(post, content, filename=filename, extra=extra)
        assert (r.status_code, f"<Code>{code}</Code>" in r.text) == (status, True), (name, r.text)
    assert "Policy expired" in post_form(expired, b"x").text
    listed = server.client().list_objects_v2(Bucket="data").get("Contents", [])
    assert listed == []
