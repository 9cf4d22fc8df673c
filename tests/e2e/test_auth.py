"""Authentication outcomes for requests signed by botocore and by curl --aws-sigv4,
and the bucket-level operations ListBuckets and HeadBucket."""
import datetime
import os
import re
import shutil
import subprocess
import tempfile
from unittest import mock

import botocore.auth
import pytest
import requests

from conftest import OTHER_KEY, RO_KEY, RW_KEY, Quarlo
from s3raw import signed

WRONG_SECRET = (RW_KEY[0], "not-the-secret")
MISMATCH = "The request signature we calculated does not match the signature you provided"
SKEWED = "The difference between the request time and the current time is too large"


@pytest.fixture(scope="module")
def srv():
    with tempfile.TemporaryDirectory(prefix="quarlo-e2e-") as d:
        s = Quarlo(d)
        s.client().put_object(Bucket="data", Key="k", Body=b"hello")
        s.client(OTHER_KEY).put_object(Bucket="public", Key="p", Body=b"open")
        yield s
        s.stop()


def error(r):
    code = re.search(rb"<Code>([^<]*)</Code>", r.content)
    msg = re.search(rb"<Message>([^<]*)</Message>", r.content)
    return (r.status_code, code and code.group(1).decode(), msg and msg.group(1).decode())


class _Earlier(datetime.datetime):
    @classmethod
    def utcnow(cls):
        return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None) \
            - datetime.timedelta(minutes=16)


def signed_16_minutes_ago(server, method, path, key=RW_KEY):
    with mock.patch.object(botocore.auth.datetime, "datetime", _Earlier):
        return signed(server, method, path, key=key)


def unsigned(server, method, path, headers=None):
    return requests.request(method, server.endpoint + path, headers=headers or {})


@pytest.mark.parametrize("name, send, want", [
    ("read-write key reads", lambda s: signed(s, "GET", "/data/k"), (200, None, None)),
    ("read-only key reads", lambda s: signed(s, "GET", "/data/k", key=RO_KEY), (200, None, None)),
    ("read-only key cannot write", lambda s: signed(s, "PUT", "/data/n", key=RO_KEY, body=b"x"),
     (403, "AccessDenied", "Access Denied")),
    ("unsigned read of a web-access bucket", lambda s: unsigned(s, "GET", "/public/p"),
     (200, None, None)),
    ("unsigned write of a web-access bucket", lambda s: unsigned(s, "PUT", "/public/p"),
     (403, "AccessDenied", "Access Denied")),
    ("unsigned read of a private bucket", lambda s: unsigned(s, "GET", "/data/k"),
     (403, "AccessDenied", "Access Denied")),
    ("other scheme on a public bucket",
     lambda s: unsigned(s, "GET", "/public/p", {"Authorization": "Basic dXNlcjpwYXNz"}),
     (400, "InvalidRequest", "unsupported authorization scheme")),
    ("key of another bucket", lambda s: signed(s, "GET", "/data/k", key=OTHER_KEY),
     (403, "SignatureDoesNotMatch", MISMATCH)),
    ("wrong secret", lambda s: signed(s, "GET", "/data/k", key=WRONG_SECRET),
     (403, "SignatureDoesNotMatch", MISMATCH)),
    ("unknown key", lambda s: signed(s, "GET", "/data/k", key=("AKIDUNKNOWN", "x")),
     (403, "SignatureDoesNotMatch", MISMATCH)),
    ("dated 16 minutes ago", lambda s: signed_16_minutes_ago(s, "GET", "/data/k"),
     (403, "RequestTimeTooSkewed", SKEWED)),
    ("malformed authorization",
     lambda s: unsigned(s, "GET", "/data/k", {"Authorization": "AWS4-HMAC-SHA256 Credential=x"}),
     (400, "InvalidRequest", None)),
])
def test_authentication_outcomes(srv, name, send, want):
    got = error(send(srv))
    if want[2] is None and want[0] == 400:
        assert got[:2] == want[:2]
    else:
        assert got == want


# ---- curl --aws-sigv4, an independent signer.

def curl(server, path, key, method="GET", data=None):
    args = ["curl", "-sS", "-o", "-", "-w", "\n%{http_code}", "-X", method,
            "--aws-sigv4", "aws:amz:us-east-1:s3", "--user", f"{key[0]}:{key[1]}",
            # curl before 8 signs an empty body's hash without sending the header;
            # naming the payload unsigned works with every version.
            "-H", "x-amz-content-sha256: UNSIGNED-PAYLOAD"]
    if data is not None:
        args += ["--data-binary", data, "-H", "Content-Type: application/octet-stream"]
    p = subprocess.run(args + [server.endpoint + path], capture_output=True, check=True)
    body, _, status = p.stdout.rpartition(b"\n")
    return int(status), body


@pytest.mark.skipif(shutil.which("curl") is None, reason="curl is not installed")
@pytest.mark.parametrize("path, key, method, data, status, needle", [
    ("/", RW_KEY, "GET", None, 200, b"<Name>data</Name>"),
    ("/data?list-type=2", RO_KEY, "GET", None, 200, b"<Key>k</Key>"),
    ("/data/k", RO_KEY, "GET", None, 200, b"hello"),
    ("/data/curl.txt", RW_KEY, "PUT", "from curl", 200, b""),
    ("/data/curl.txt", RO_KEY, "PUT", "from curl", 403, b"<Code>AccessDenied</Code>"),
    ("/data/k", WRONG_SECRET, "GET", None, 403, b"<Code>SignatureDoesNotMatch</Code>"),
    ("/data/k", OTHER_KEY, "GET", None, 403, b"<Code>SignatureDoesNotMatch</Code>"),
])
def test_curl_signed_requests(srv, path, key, method, data, status, needle):
    got_status, body = curl(srv, path, key, method, data)
    assert got_status == status and needle in body, body


# ---- ListBuckets and HeadBucket.

def creation_date(path):
    t = datetime.datetime.fromtimestamp(os.stat(path).st_mtime, datetime.timezone.utc)
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + f"{t.microsecond // 1000:03d}Z"


@pytest.mark.parametrize("key, bucket", [(RW_KEY, "data"), (RO_KEY, "data"), (OTHER_KEY, "public")])
def test_list_buckets_lists_the_key_s_bucket(srv, key, bucket):
    r = signed(srv, "GET", "/", key=key)
    assert r.status_code == 200
    names = re.findall(rb"<Name>([^<]*)</Name>", r.content)
    dates = re.findall(rb"<CreationDate>([^<]*)</CreationDate>", r.content)
    assert names == [bucket.encode()]
    assert dates == [creation_date(os.path.join(srv.root, bucket)).encode()]
    assert b"<Owner>" not in r.content


@pytest.mark.parametrize("send", [
    lambda s: unsigned(s, "GET", "/"),
    lambda s: unsigned(s, "HEAD", "/"),
    lambda s: signed_16_minutes_ago(s, "GET", "/"),
    lambda s: signed(s, "GET", "/", key=WRONG_SECRET),
    lambda s: unsigned(s, "GET", "/", {"Authorization": "AWS4-HMAC-SHA256 Credential=x"}),
])
def test_list_buckets_refuses_with_access_denied(srv, send):
    r = send(srv)
    assert r.status_code == 403
    if r.request.method == "GET":
        assert error(r) == (403, "AccessDenied", "Access Denied")


def test_creation_date_follows_the_directory(srv):
    before = re.findall(rb"<CreationDate>([^<]*)<", signed(srv, "GET", "/", key=OTHER_KEY).content)
    os.utime(os.path.join(srv.root, "public"), (1_000_000_000.5, 1_000_000_000.5))
    after = re.findall(rb"<CreationDate>([^<]*)<", signed(srv, "GET", "/", key=OTHER_KEY).content)
    assert after == [b"2001-09-09T01:46:40.500Z"] and before != after


@pytest.mark.parametrize("send, status", [
    (lambda s: unsigned(s, "HEAD", "/nosuchbucket"), 404),
    (lambda s: signed(s, "HEAD", "/nosuchbucket"), 404),
    (lambda s: unsigned(s, "HEAD", "/public"), 200),
    (lambda s: unsigned(s, "HEAD", "/data"), 403),
    (lambda s: signed(s, "HEAD", "/data", key=RO_KEY), 200),
    (lambda s: signed(s, "HEAD", "/data", key=OTHER_KEY), 403),
    (lambda s: signed_16_minutes_ago(s, "HEAD", "/data"), 403),
    (lambda s: unsigned(s, "HEAD", "/data", {"Authorization": "AWS4-HMAC-SHA256 Credential=x"}), 400),
])
def test_head_bucket(srv, send, status):
    r = send(srv)
    assert r.status_code == status
    assert r.content == b""
    assert "Content-Type" not in r.headers
