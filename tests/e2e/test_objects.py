"""Object reads, writes and deletes: metadata, content types, ranges, presigned URLs
and anonymous access, through boto3 and plain HTTP."""
import datetime
import hashlib
import os
import re
from unittest import mock

import botocore.auth
import botocore.exceptions
import pytest
import requests

from conftest import DEFAULT_CONFIG, OTHER_KEY, RO_KEY, RW_KEY, Quarlo
from s3raw import signed


def presigner(server, key=RW_KEY):
    return server.client(key, signature_version="s3v4")


def error_code(exc):
    return exc.value.response["Error"]["Code"]


def test_put_get_head_delete_with_metadata(shared_server):
    s3 = shared_server.client()
    body = b"hello world"
    put = s3.put_object(Bucket="data", Key="docs/hello.txt", Body=body, ContentType="text/plain",
                        Metadata={"color": "red", "My-Key": "v"})
    assert put["ETag"] == '"%s"' % hashlib.md5(body).hexdigest()

    ro = shared_server.client(RO_KEY)
    got = ro.get_object(Bucket="data", Key="docs/hello.txt")
    assert got["Body"].read() == body
    assert got["ContentType"] == "text/plain"
    assert got["ContentLength"] == len(body)
    assert got["ETag"] == put["ETag"]
    assert got["Metadata"] == {"color": "red", "my-key": "v"}  # names as stored
    assert got["AcceptRanges"] == "bytes"
    head = ro.head_object(Bucket="data", Key="docs/hello.txt")
    assert head["ContentLength"] == len(body)
    assert head["Metadata"] == {"color": "red", "my-key": "v"}
    assert head["LastModified"].tzinfo is not None

    # Replacing keeps only the new content type and metadata.
    s3.put_object(Bucket="data", Key="docs/hello.txt", Body=b"")
    head = ro.head_object(Bucket="data", Key="docs/hello.txt")
    assert head["ContentType"] == "application/octet-stream"
    assert head["Metadata"] == {}
    assert head["ETag"] == '"d41d8cd98f00b204e9800998ecf8427e"'

    s3.delete_object(Bucket="data", Key="docs/hello.txt")
    s3.delete_object(Bucket="data", Key="docs/hello.txt")  # missing: still fine
    with pytest.raises(botocore.exceptions.ClientError) as e:
        ro.head_object(Bucket="data", Key="docs/hello.txt")
    assert e.value.response["ResponseMetadata"]["HTTPStatusCode"] == 404
    with pytest.raises(botocore.exceptions.ClientError) as e:
        ro.get_object(Bucket="data", Key="docs/hello.txt")
    assert error_code(e) == "NoSuchKey"


def test_metadata_headers_on_the_wire(shared_server):
    shared_server.client().put_object(Bucket="data", Key="wire", Body=b"x",
                                      Metadata={"color": "red"})
    url = presigner(shared_server, RO_KEY).generate_presigned_url(
        "get_object", Params={"Bucket": "data", "Key": "wire"})
    r = requests.get(url)
    assert r.status_code == 200
    raw = {k: v for k, v in r.raw.headers.items()}
    # The name as stored, not put into a canonical case: clients hand it on as it arrives.
    assert raw["x-amz-meta-color"] == "red"
    assert "X-Amz-Meta-Color" not in raw
    assert shared_server.client().head_object(Bucket="data", Key="wire")["Metadata"] == {"color": "red"}
    assert raw["Content-Type"] == "application/octet-stream"
    # IMF-fixdate
    datetime.datetime.strptime(raw["Last-Modified"], "%a, %d %b %Y %H:%M:%S GMT")


def test_writes_refused(shared_server):
    cases = [
        (shared_server.client(RO_KEY), "data", "AccessDenied"),
        (shared_server.client(OTHER_KEY), "data", "SignatureDoesNotMatch"),
        (shared_server.client(RW_KEY), "public", "SignatureDoesNotMatch"),
        (shared_server.client(RW_KEY), "nope", "NoSuchBucket"),
    ]
    for client, bucket, code in cases:
        with pytest.raises(botocore.exceptions.ClientError) as e:
            client.put_object(Bucket=bucket, Key="refused", Body=b"x")
        assert error_code(e) == code, (bucket, code)
        with pytest.raises(botocore.exceptions.ClientError) as e:
            client.delete_object(Bucket=bucket, Key="refused")
        assert error_code(e) == code, (bucket, code)
    with pytest.raises(botocore.exceptions.ClientError) as e:
        shared_server.client().put_object(Bucket="data", Key=".quarlo-meta/x", Body=b"x")
    assert error_code(e) == "InvalidArgument"
    assert e.value.response["Error"]["Message"] == "invalid object key"
    assert not os.path.exists(os.path.join(shared_server.root, "data", "refused"))


RANGES = [
    # header, status, body, Content-Range
    ("bytes=0-0", 206, b"0", "bytes 0-0/10"),
    ("bytes=-3", 206, b"789", "bytes 7-9/10"),
    ("bytes=-20", 206, b"0123456789", "bytes 0-9/10"),
    ("bytes=5-", 206, b"56789", "bytes 5-9/10"),
    ("bytes=5-100", 206, b"56789", "bytes 5-9/10"),
    ("bytes=5-x", 206, b"56789", "bytes 5-9/10"),
    ("bytes=+2-3", 206, b"23", "bytes 2-3/10"),
    ("bytes=10-", 200, b"0123456789", None),
    ("bytes=10-12", 200, b"0123456789", None),
    ("bytes=-0", 200, b"0123456789", None),
    ("bytes=0-1,3-4", 200, b"0123456789", None),
    ("Bytes=0-1", 200, b"0123456789", None),
    ("bytes=abc", 200, b"0123456789", None),
    ("bytes=5-3", 200, b"0123456789", None),
]


@pytest.mark.parametrize("rng,status,body,content_range", RANGES)
def test_ranges(shared_server, rng, status, body, content_range):
    shared_server.client(OTHER_KEY).put_object(Bucket="public", Key="ten", Body=b"0123456789")
    r = requests.get(f"{shared_server.endpoint}/public/ten", headers={"Range": rng})
    assert r.status_code == status
    assert r.content == body
    assert r.headers["Content-Length"] == str(len(body))
    assert r.headers.get("Content-Range") == content_range


def test_range_through_boto3_and_empty_object(shared_server):
    s3 = shared_server.client()
    s3.put_object(Bucket="data", Key="r", Body=b"abcdef")
    got = s3.get_object(Bucket="data", Key="r", Range="bytes=1-2")
    assert got["Body"].read() == b"bc"
    assert got["ContentRange"] == "bytes 1-2/6"
    assert got["ResponseMetadata"]["HTTPStatusCode"] == 206
    s3.put_object(Bucket="data", Key="empty", Body=b"")
    got = s3.get_object(Bucket="data", Key="empty", Range="bytes=0-0")
    assert got["ResponseMetadata"]["HTTPStatusCode"] == 200
    assert got["Body"].read() == b""


def test_anonymous_access(shared_server):
    shared_server.client(OTHER_KEY).put_object(Bucket="public", Key="site/index.html",
                                               Body=b"<h1>hi</h1>", ContentType="text/html")
    shared_server.client().put_object(Bucket="data", Key="private", Body=b"secret")
    base = shared_server.endpoint
    r = requests.get(f"{base}/public/site/index.html")
    assert (r.status_code, r.content, r.headers["Content-Type"]) == (200, b"<h1>hi</h1>", "text/html")
    r = requests.head(f"{base}/public/site/index.html")
    assert (r.status_code, r.headers["Content-Length"]) == (200, "11")
    cases = [
        ("GET", "/data/private", 403, "AccessDenied"),
        ("HEAD", "/data/private", 403, None),
        ("PUT", "/public/site/index.html", 403, "AccessDenied"),
        ("DELETE", "/public/site/index.html", 403, "AccessDenied"),
        ("PUT", "/public/?renameObject", 403, "AccessDenied"),
        ("GET", "/public/missing", 404, "NoSuchKey"),
        ("HEAD", "/public/missing", 404, None),
        ("HEAD", "/public/site", 404, None),  # a directory
        ("HEAD", "/nope/x", 404, None),
    ]
    for method, path, status, code in cases:
        r = requests.request(method, base + path, data=b"x" if method == "PUT" else None)
        assert r.status_code == status, (method, path)
        if code is None:
            assert r.content == b""
        else:
            assert f"<Code>{code}</Code>".encode() in r.content, (method, path, r.content)
    assert requests.get(f"{base}/public/site/index.html").content == b"<h1>hi</h1>"
    # "/public/" is the bucket, not the empty key: the same anonymous listing as "/public".
    slash, bare = requests.get(f"{base}/public/"), requests.get(f"{base}/public")
    assert (slash.status_code, slash.content) == (200, bare.content)
    assert b"<Key>site/index.html</Key>" in slash.content
    assert requests.head(f"{base}/public/").status_code == 200


def test_presigned_get_and_put(shared_server):
    s3 = presigner(shared_server)
    url = s3.generate_presigned_url("put_object", Params={"Bucket": "data", "Key": "presigned"},
                                    ExpiresIn=300)
    # A presigned PUT body is stored as sent, even when it looks like aws-chunked.
    body = b"5;chunk-signature=00\r\nhello\r\n0\r\n\r\n"
    r = requests.put(url, data=body)
    assert r.status_code == 200, r.content
    assert r.headers["ETag"] == '"%s"' % hashlib.md5(body).hexdigest()
    url = presigner(shared_server, RO_KEY).generate_presigned_url(
        "get_object", Params={"Bucket": "data", "Key": "presigned"}, ExpiresIn=300)
    r = requests.get(url)
    assert (r.status_code, r.content) == (200, body)
    # A read-only key cannot presign a write.
    url = presigner(shared_server, RO_KEY).generate_presigned_url(
        "put_object", Params={"Bucket": "data", "Key": "presigned"})
    assert requests.put(url, data=b"x").status_code == 403
    # A tampered signature fails.
    r = requests.get(url.replace("X-Amz-Signature=", "X-Amz-Signature=0"))
    assert r.status_code == 403


def test_presigned_expired(shared_server):
    s3 = shared_server.client()
    s3.put_object(Bucket="data", Key="old", Body=b"x")
    past = datetime.datetime.utcnow() - datetime.timedelta(hours=2)

    class Past(datetime.datetime):
        @classmethod
        def utcnow(cls):
            return past

    s3 = presigner(shared_server)
    with mock.patch.object(botocore.auth.datetime, "datetime", Past):
        get_url = s3.generate_presigned_url("get_object", Params={"Bucket": "data", "Key": "old"},
                                            ExpiresIn=3600)
        put_url = s3.generate_presigned_url("put_object", Params={"Bucket": "data", "Key": "old"},
                                            ExpiresIn=3600)
    for r in (requests.get(get_url), requests.put(put_url, data=b"new")):
        assert r.status_code == 403
        assert b"<Code>RequestTimeTooSkewed</Code>" in r.content
    assert s3.get_object(Bucket="data", Key="old")["Body"].read() == b"x"


def presigned_at(server, when, expires, key="lifetime"):
    """A presigned GET of data/<key> dated `when`, valid for `expires` seconds."""

    class At(datetime.datetime):
        @classmethod
        def utcnow(cls):
            return when

    with mock.patch.object(botocore.auth.datetime, "datetime", At):
        return presigner(server).generate_presigned_url(
            "get_object", Params={"Bucket": "data", "Key": key}, ExpiresIn=expires)


NEVER = "X-Amz-Expires is too large: the URL would never expire"
WEEK = ("X-Amz-Expires must be less than a week (in seconds) that is, the given X-Amz-Expires "
        "must be less than 604800 seconds")


def lifetime_refused(r, message):
    return (r.status_code == 400 and b"<Code>AuthorizationQueryParametersError</Code>" in r.content
            and f"<Message>{message}</Message>".encode() in r.content)


def test_presigned_lifetime_without_a_limit(shared_server):
    """Every URL expires: a lifetime whose end the clock never reaches is refused; a year is not."""
    shared_server.client().put_object(Bucket="data", Key="lifetime", Body=b"x")
    now = datetime.datetime.utcnow()
    assert requests.get(presigned_at(shared_server, now, 31536000)).content == b"x"
    for when, expires in [(datetime.datetime(2000, 1, 1), 9223372036854775807),
                          (now, 9223372036), (now, 8000000000)]:
        assert lifetime_refused(requests.get(presigned_at(shared_server, when, expires)), NEVER)


@pytest.mark.parametrize("toml,env,limit,message", [
    ("max_presigned_expires_seconds = 604800\n", {}, 604800, WEEK),
    ("", {"QUARLO_GENERAL_MAX_PRESIGNED_EXPIRES_SECONDS": "3600"}, 3600,
     "X-Amz-Expires must be at most 3600 seconds"),
])
def test_presigned_lifetime_limit(tmp_path, toml, env, limit, message):
    s = Quarlo(str(tmp_path), config_text=DEFAULT_CONFIG.replace("[general]\n", "[general]\n" + toml),
               env=env)
    try:
        s.client().put_object(Bucket="data", Key="lifetime", Body=b"x")
        now = datetime.datetime.utcnow()
        assert requests.get(presigned_at(s, now, limit)).content == b"x"
        for expires in (limit + 1, 31536000):
            assert lifetime_refused(requests.get(presigned_at(s, now, expires)), message)
    finally:
        s.stop()


def test_large_object_round_trip(shared_server):
    s3 = shared_server.client()
    data = os.urandom(3 * 1024 * 1024 + 17)
    s3.put_object(Bucket="data", Key="big.bin", Body=data)
    assert s3.get_object(Bucket="data", Key="big.bin")["Body"].read() == data
    got = s3.get_object(Bucket="data", Key="big.bin", Range="bytes=1048576-2097151")
    assert got["Body"].read() == data[1048576:2097152]


def test_keys_with_nul_touch_nothing(server):
    """A NUL byte would cut the name the kernel sees: such keys are refused with 400 and
    no object is read, written or removed, whether the key is the target or a copy
    source."""
    s3 = server.client()
    s3.put_object(Bucket="data", Key="victim", Body=b"precious")
    calls = [
        ("GET", "/data/victim%00x", {}),
        ("HEAD", "/data/victim%00x", {}),
        ("DELETE", "/data/victim%00x", {}),
        ("PUT", "/data/victim%00tail", {}),
        ("PUT", "/data/copy", {"x-amz-copy-source": "data/victim%00x"}),
    ]
    answers = []
    for method, path, headers in calls:
        r = signed(server, method, path, headers=headers, body=b"new" if method == "PUT" else b"")
        code = re.search(rb"<Code>(\w+)</Code>", r.content)
        answers.append((method, path, r.status_code, code and code.group(1).decode()))
    assert answers == [(m, p, 400, None if m == "HEAD" else "InvalidArgument")
                       for m, p, _ in calls]
    assert s3.get_object(Bucket="data", Key="victim")["Body"].read() == b"precious"
    keys = [o["Key"] for o in s3.list_objects_v2(Bucket="data")["Contents"]]
    assert keys == ["victim"]
    bucket = os.path.join(server.root, "data")
    assert sorted(os.listdir(bucket)) == [".quarlo-meta", ".quarlo-multipart", "victim"]
    assert os.listdir(os.path.join(bucket, ".quarlo-multipart")) == ["locks"]  # no upload
