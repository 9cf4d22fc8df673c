"""Signature V2: boto3's default presigner and its header signer (signature_version
"s3"), the access levels, sessions and refusals, the lifetime cap, and the setting that
turns V2 off."""
import base64
import hashlib
import re
import urllib.parse

import boto3
import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.exceptions
import pytest
import requests

from conftest import DEFAULT_CONFIG, OTHER_KEY, RO_KEY, RW_KEY, Quarlo
from test_auth import MISMATCH, error, srv  # noqa: F401 (srv: the seeded server fixture)
from test_sessions import create_session


def v2_client(server, key=RW_KEY, token=None):
    """A boto3 client that signs every request with Signature V2 (botocore's HmacV1Auth)."""
    return boto3.client(
        "s3", endpoint_url=server.endpoint, aws_access_key_id=key[0],
        aws_secret_access_key=key[1], aws_session_token=token, region_name="us-east-1",
        config=botocore.config.Config(signature_version="s3", s3={"addressing_style": "path"},
                                      retries={"max_attempts": 1}))


def presign(server, key=RW_KEY, method="get_object", expires=300, **params):
    """A URL from boto3's presigner with no signature setting, as users call it."""
    client = boto3.client(
        "s3", endpoint_url=server.endpoint, aws_access_key_id=key[0],
        aws_secret_access_key=key[1], region_name="us-east-1",
        config=botocore.config.Config(s3={"addressing_style": "path"}))
    return client.generate_presigned_url(method, Params=params, ExpiresIn=expires)


def client_error(call):
    with pytest.raises(botocore.exceptions.ClientError) as e:
        call()
    err = e.value.response
    return (err["ResponseMetadata"]["HTTPStatusCode"], err["Error"]["Code"])


def test_default_presigner_is_v2_and_works(srv):
    url = presign(srv, Bucket="data", Key="k")
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query)
    assert set(query) == {"AWSAccessKeyId", "Expires", "Signature"}, url
    r = requests.get(url)
    assert (r.status_code, r.content) == (200, b"hello")
    # Response overrides are signed sub-resources.
    url = presign(srv, Bucket="data", Key="k", ResponseContentType="text/x-test",
                  ResponseContentDisposition='attachment; filename="a b.txt"')
    r = requests.get(url)
    assert (r.status_code, r.content) == (200, b"hello")
    assert error(requests.get(url.replace("text%2Fx-test", "text%2Fhtml")))[:2] == \
        (403, "SignatureDoesNotMatch")


def test_presigned_put_stores_the_body_as_sent(srv):
    url = presign(srv, method="put_object", Bucket="data", Key="presigned/put")
    body = b"x" * 70000
    r = requests.put(url, data=body)
    assert r.status_code == 200, r.text
    assert r.headers["ETag"] == f'"{hashlib.md5(body).hexdigest()}"'
    assert srv.client().get_object(Bucket="data", Key="presigned/put")["Body"].read() == body


def test_header_signed_operations(srv):
    s3 = v2_client(srv)
    key = "v2/dir/caf\u00e9 & co+1.txt"
    s3.put_object(Bucket="data", Key=key, Body=b"v2 body", ContentType="text/plain",
                  Metadata={"color": "blue"})
    got = s3.get_object(Bucket="data", Key=key)
    assert got["Body"].read() == b"v2 body"
    assert got["ContentType"] == "text/plain"
    assert got["Metadata"] == {"color": "blue"}
    assert s3.head_object(Bucket="data", Key=key)["ContentLength"] == 7
    # ListObjects: botocore 1.29 signs ListObjectsV2 with "?list-type=2" in its resource.
    listed = s3.list_objects(Bucket="data", Prefix="v2/")
    assert [o["Key"] for o in listed["Contents"]] == [key]
    assert "data" in [b["Name"] for b in s3.list_buckets()["Buckets"]]
    s3.copy_object(Bucket="data", Key="v2/copy", CopySource={"Bucket": "data", "Key": key})
    assert s3.get_object(Bucket="data", Key="v2/copy")["Body"].read() == b"v2 body"
    s3.delete_object(Bucket="data", Key="v2/copy")
    s3.delete_object(Bucket="data", Key=key)
    assert client_error(lambda: s3.head_object(Bucket="data", Key=key)) == (404, "404")


def v2_signed(server, method, path, key=RW_KEY, body=b"", headers=None):
    """Sends `method path` (path may hold a query) signed with Signature V2 by botocore's
    HmacV1Auth over the URL as sent. (The boto3 client of Debian 12, botocore 1.29, signs
    the sub-resource of CreateMultipartUpload, CompleteMultipartUpload and DeleteObjects
    twice, "/b/k?uploads?uploads", which no server accepts.)"""
    req = botocore.awsrequest.AWSRequest(method=method, url=server.endpoint + path, data=body,
                                         headers=dict(headers or {}))
    botocore.auth.HmacV1Auth(botocore.credentials.Credentials(*key)).add_auth(req)
    prepared = req.prepare()
    return requests.request(method, prepared.url, headers=dict(prepared.headers), data=body)


def test_header_signed_multipart_and_multi_delete(srv):
    r = v2_signed(srv, "POST", "/data/v2/mp?uploads")
    assert r.status_code == 200, r.text
    up = re.search(rb"<UploadId>([^<]+)</UploadId>", r.content).group(1).decode()
    parts = ""
    for n, data in ((1, b"a" * (5 << 20)), (2, b"tail")):
        r = v2_signed(srv, "PUT", f"/data/v2/mp?partNumber={n}&uploadId={up}", body=data)
        assert r.status_code == 200, r.text
        parts += f"<Part><PartNumber>{n}</PartNumber><ETag>{r.headers['ETag']}</ETag></Part>"
    r = v2_signed(srv, "GET", f"/data/v2/mp?uploadId={up}")
    assert r.content.count(b"<Part>") == 2, r.text
    r = v2_signed(srv, "POST", f"/data/v2/mp?uploadId={up}",
                  body=f"<CompleteMultipartUpload>{parts}</CompleteMultipartUpload>".encode())
    assert r.status_code == 200, r.text
    assert v2_client(srv).head_object(Bucket="data", Key="v2/mp")["ContentLength"] == \
        (5 << 20) + 4
    doc = b"<Delete><Object><Key>v2/mp</Key></Object></Delete>"
    md5 = base64.b64encode(hashlib.md5(doc).digest()).decode()
    r = v2_signed(srv, "POST", "/data?delete", body=doc, headers={"Content-MD5": md5})
    assert r.status_code == 200 and b"<Deleted>" in r.content, r.text
    assert client_error(lambda: v2_client(srv).head_object(Bucket="data", Key="v2/mp")) == \
        (404, "404")


def test_content_md5_is_signed_and_checked(srv):
    s3 = v2_client(srv)
    body = b"checked body"
    good = base64.b64encode(hashlib.md5(body).digest()).decode()
    s3.put_object(Bucket="data", Key="v2/md5", Body=body, ContentMD5=good)
    wrong = base64.b64encode(hashlib.md5(b"other").digest()).decode()
    assert client_error(lambda: s3.put_object(Bucket="data", Key="v2/md5", Body=body,
                                              ContentMD5=wrong)) == (400, "BadDigest")
    assert s3.get_object(Bucket="data", Key="v2/md5")["Body"].read() == body


def test_streaming_announcement_is_not_decoded(srv):
    """A V2 request's payload is unsigned: a body announced as aws-chunked is stored as sent."""
    s3 = v2_client(srv)

    def announce(request, **kwargs):
        request.headers["x-amz-content-sha256"] = "STREAMING-AWS4-HMAC-SHA256-PAYLOAD"

    s3.meta.events.register_first("before-sign.s3.PutObject", announce)
    body = b"5;chunk-signature=00\r\nhello\r\n"
    s3.put_object(Bucket="data", Key="v2/raw", Body=body)
    assert srv.client().get_object(Bucket="data", Key="v2/raw")["Body"].read() == body


@pytest.mark.parametrize("name, call, want", [
    ("read-only key reads", lambda s: v2_client(s, RO_KEY).get_object(Bucket="data", Key="k"),
     None),
    ("read-only key cannot write",
     lambda s: v2_client(s, RO_KEY).put_object(Bucket="data", Key="n", Body=b"x"),
     (403, "AccessDenied")),
    ("key of another bucket", lambda s: v2_client(s, OTHER_KEY).get_object(Bucket="data", Key="k"),
     (403, "InvalidAccessKeyId")),
    ("unknown key", lambda s: v2_client(s, ("AKIDUNKNOWN", "x")).get_object(Bucket="data", Key="k"),
     (403, "InvalidAccessKeyId")),
    ("wrong secret", lambda s: v2_client(s, (RW_KEY[0], "x")).get_object(Bucket="data", Key="k"),
     (403, "SignatureDoesNotMatch")),
])
def test_access_levels_and_keys(srv, name, call, want):
    if want is None:
        call(srv)
    else:
        assert client_error(lambda: call(srv)) == want


def test_refused_urls(srv):
    url = presign(srv, Bucket="data", Key="k")
    expired = presign(srv, Bucket="data", Key="k", expires=-10)
    assert error(requests.get(expired)) == (403, "AccessDenied", "Request has expired")
    sig = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query)["Signature"][0]
    tampered = url.replace(urllib.parse.quote(sig, safe=""),
                           urllib.parse.quote(("A" if sig[0] != "A" else "B") + sig[1:], safe=""))
    assert tampered != url
    assert error(requests.get(tampered)) == (403, "SignatureDoesNotMatch", MISMATCH)
    assert error(requests.get(url.replace("/data/k", "/data/other"))) == \
        (403, "SignatureDoesNotMatch", MISMATCH)
    unknown = presign(srv, ("AKIDUNKNOWN", "x"), Bucket="data", Key="k")
    assert error(requests.get(unknown)) == \
        (403, "InvalidAccessKeyId", "The AWS Access Key Id you provided does not exist in our records.")
    missing = url.split("&Expires=")[0]
    assert error(requests.get(missing))[:2] == (403, "AccessDenied")


def test_header_date_skew(srv):
    s3 = v2_client(srv)

    def stale(request, **kwargs):
        request.headers["x-amz-date"] = "Mon, 01 Jan 2001 00:00:00 GMT"

    s3.meta.events.register_first("before-sign.s3.GetObject", stale)
    assert client_error(lambda: s3.get_object(Bucket="data", Key="k")) == \
        (403, "RequestTimeTooSkewed")


def test_session_credentials(srv):
    # A session created with Signature V4; its credentials then sign V2 requests and send
    # the token as x-amz-security-token, as boto3 does with session credentials.
    creds, token, _ = create_session(srv)
    s3 = v2_client(srv, creds, token)
    s3.put_object(Bucket="data", Key="v2/session", Body=b"via session")
    assert s3.get_object(Bucket="data", Key="v2/session")["Body"].read() == b"via session"
    assert client_error(lambda: v2_client(srv, creds, "0" * 48).get_object(
        Bucket="data", Key="k")) == (403, "ExpiredToken")
    ro_creds, ro_token, _ = create_session(srv, RO_KEY)
    assert client_error(lambda: v2_client(srv, ro_creds, ro_token).put_object(
        Bucket="data", Key="v2/ro", Body=b"x")) == (403, "AccessDenied")


def test_lifetime_cap(tmp_root):
    s = Quarlo(tmp_root, DEFAULT_CONFIG.replace(
        "[general]\n", "[general]\nmax_presigned_expires_seconds = 3600\n"))
    try:
        s.client().put_object(Bucket="data", Key="k", Body=b"hello")
        assert requests.get(presign(s, Bucket="data", Key="k", expires=3600)).status_code == 200
        r = requests.get(presign(s, Bucket="data", Key="k", expires=86400))
        assert error(r) == (400, "AuthorizationQueryParametersError",
                            "Expires must be at most 3600 seconds from now")
    finally:
        s.stop()


def test_turned_off_answers_as_before(tmp_root):
    s = Quarlo(tmp_root, env={"QUARLO_GENERAL_SIGNATURE_V2": "false"})
    try:
        s.client().put_object(Bucket="data", Key="k", Body=b"hello")
        s.client(OTHER_KEY).put_object(Bucket="public", Key="p", Body=b"open")
        with pytest.raises(botocore.exceptions.ClientError) as e:
            v2_client(s).get_object(Bucket="data", Key="k")
        err = e.value.response["Error"]
        assert (err["Code"], err["Message"]) == ("InvalidRequest",
                                                 "unsupported authorization scheme")
        # The query form is no signature: a private bucket refuses, a public one serves.
        assert error(requests.get(presign(s, Bucket="data", Key="k"))) == \
            (403, "AccessDenied", "Access Denied")
        r = requests.get(presign(s, OTHER_KEY, Bucket="public", Key="p"))
        assert (r.status_code, r.content) == (200, b"open")
        # A form signed with V2 is no signature either.
        post = s.client().generate_presigned_post("data", "form.txt")
        r = requests.post(post["url"], data=post["fields"], files={"file": ("f", b"x")})
        assert r.status_code == 403
        # Signature V4 is untouched.
        assert s.client(signature_version="s3v4").get_object(
            Bucket="data", Key="k")["Body"].read() == b"hello"
    finally:
        s.stop()
