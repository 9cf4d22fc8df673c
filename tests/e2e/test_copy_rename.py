"""CopyObject through boto3 (within a bucket, across buckets, and boto3's managed copy,
which goes multipart) and RenameObject through raw signed requests."""
import datetime
import hashlib
import os

import boto3.s3.transfer
import botocore
import botocore.exceptions
import pytest
import requests

from conftest import OTHER_KEY, RO_KEY
from s3raw import signed

NS = "http://s3.amazonaws.com/doc/2006-03-01/"


@pytest.fixture
def s3(server):
    c = server.client()
    c.put_object(Bucket="data", Key="src.txt", Body=b"source", ContentType="text/plain",
                 Metadata={"Color": "red"})
    return c


@pytest.mark.parametrize("directive,want_type,want_meta", [
    (None, "text/plain", {"color": "red"}),
    ("COPY", "text/plain", {"color": "red"}),
    ("REPLACE", "image/png", {"shape": "round"}),
])
def test_copy_metadata_directive(s3, directive, want_type, want_meta):
    kw = {"MetadataDirective": directive} if directive else {}
    resp = s3.copy_object(Bucket="data", Key="dir/copy.txt", CopySource="data/src.txt",
                          ContentType="image/png", Metadata={"Shape": "round"}, **kw)
    assert resp["CopyObjectResult"]["ETag"] == '"%s"' % hashlib.md5(b"source").hexdigest()
    head = s3.head_object(Bucket="data", Key="dir/copy.txt")
    assert head["ContentType"] == want_type
    assert head["Metadata"] == want_meta
    assert s3.get_object(Bucket="data", Key="dir/copy.txt")["Body"].read() == b"source"


def test_copy_source_forms(server, s3):
    s3.put_object(Bucket="data", Key="dir/a b.txt", Body=b"spaced")
    cases = [
        ("/data/dir/a%20b.txt?versionId=1", 200, b"spaced"),
        ("data/dir/a+b.txt", 200, b"spaced"),
        ("data", 400, b"<Code>InvalidArgument</Code><Message>invalid x-amz-copy-source</Message>"),
        ("data/", 400, b"<Code>InvalidArgument</Code>"),
        ("data/missing", 404, b"<Code>NoSuchKey</Code><Message>The specified key does not exist</Message>"),
        ("data/dir", 404, b"<Code>NoSuchKey</Code>"),  # a folder holds no object of its name
    ]
    for source, status, want in cases:
        r = signed(server, "PUT", "/data/copied", headers={"x-amz-copy-source": source})
        assert r.status_code == status, (source, r.content)
        if status == 200:
            assert s3.get_object(Bucket="data", Key="copied")["Body"].read() == want
            s3.delete_object(Bucket="data", Key="copied")
        else:
            assert want in r.content, (source, r.content)
            assert not os.path.exists(os.path.join(server.root, "data", "copied"))


def test_copy_exact_document_and_refusal(server, s3):
    r = signed(server, "PUT", "/data/exact", headers={"x-amz-copy-source": "/data/src.txt"})
    assert r.status_code == 200
    mtime = os.stat(os.path.join(server.root, "data", "exact")).st_mtime_ns
    stamp = datetime.datetime.fromtimestamp(mtime // 10**9, datetime.timezone.utc)
    stamp = stamp.strftime("%Y-%m-%dT%H:%M:%S") + ".%03dZ" % (mtime // 10**6 % 1000)
    assert r.content == (
        b'<?xml version="1.0" encoding="UTF-8"?>\n'
        + f'<CopyObjectResult xmlns="{NS}"><ETag>&#34;{hashlib.md5(b"source").hexdigest()}&#34;'
          f"</ETag><LastModified>{stamp}</LastModified></CopyObjectResult>".encode())
    with pytest.raises(botocore.exceptions.ClientError) as e:
        server.client(RO_KEY).copy_object(Bucket="data", Key="ro", CopySource="data/src.txt")
    assert e.value.response["Error"]["Code"] == "AccessDenied"


def test_copy_onto_itself_with_replace(s3):
    s3.copy_object(Bucket="data", Key="src.txt", CopySource="data/src.txt",
                   MetadataDirective="REPLACE")
    head = s3.head_object(Bucket="data", Key="src.txt")
    assert head["ETag"] == '"%s"' % hashlib.md5(b"source").hexdigest()
    assert head["ContentType"] == "application/octet-stream"
    assert head["Metadata"] == {}


# "public" is open to unsigned reading, "data" is not; OTHER_KEY writes to "public" only.
@pytest.mark.parametrize("name,bucket,source,key,status,code", [
    ("own bucket", "data", "data/src.txt", None, 200, None),
    ("web-access bucket", "data", "public/pub.txt", None, 200, None),
    ("own web-access bucket", "public", "public/pub.txt", OTHER_KEY, 200, None),
    ("another private bucket", "public", "data/src.txt", OTHER_KEY, 403, "AccessDenied"),
    ("unknown bucket", "data", "nosuchbucket/src.txt", None, 404, "NoSuchBucket"),
    ("same key in an unknown bucket", "data", "nosuchbucket/samekey.txt", None, 404,
     "NoSuchBucket"),
])
def test_copy_across_buckets(server, s3, name, bucket, source, key, status, code):
    pub = server.client(OTHER_KEY)
    pub.put_object(Bucket="public", Key="pub.txt", Body=b"public bytes", ContentType="text/html")
    contents = {"data": b"source", "public": b"public bytes"}
    client = server.client(key) if key else s3
    client.put_object(Bucket=bucket, Key="samekey.txt", Body=b"before")
    if status == 200:
        resp = client.copy_object(Bucket=bucket, Key="samekey.txt", CopySource=source)
        want = contents[source.split("/")[0]]
        assert resp["CopyObjectResult"]["ETag"] == '"%s"' % hashlib.md5(want).hexdigest()
    else:
        with pytest.raises(botocore.exceptions.ClientError) as e:
            client.copy_object(Bucket=bucket, Key="samekey.txt", CopySource=source)
        assert e.value.response["ResponseMetadata"]["HTTPStatusCode"] == status, name
        assert e.value.response["Error"]["Code"] == code, name
        want = b"before"
    got = client.get_object(Bucket=bucket, Key="samekey.txt")
    assert got["Body"].read() == want, name
    assert got["ETag"] == '"%s"' % hashlib.md5(want).hexdigest()


def test_managed_copy_goes_multipart(server, s3):
    """boto3's managed copy of 20 MiB with a 5 MiB threshold: CreateMultipartUpload,
    ranged UploadPartCopy requests, CompleteMultipartUpload; across buckets too."""
    data = os.urandom(20 << 20)
    s3.put_object(Bucket="data", Key="big.bin", Body=data)
    cfg = boto3.s3.transfer.TransferConfig(multipart_threshold=5 << 20,
                                           multipart_chunksize=5 << 20, max_concurrency=4)
    s3.copy({"Bucket": "data", "Key": "big.bin"}, "data", "big-copy.bin", Config=cfg)
    pub = server.client(OTHER_KEY)
    pub.put_object(Bucket="public", Key="big.bin", Body=data[::-1])
    # The source's size comes from a HeadObject that the source bucket must accept: the
    # key of "data" does not sign for "public", an unsigned reader may.
    anonymous = server.client(signature_version=botocore.UNSIGNED)
    s3.copy({"Bucket": "public", "Key": "big.bin"}, "data", "from-public.bin", Config=cfg,
            SourceClient=anonymous)
    for key, want in (("big-copy.bin", data), ("from-public.bin", data[::-1])):
        got = s3.get_object(Bucket="data", Key=key)
        assert got["ETag"].endswith('-4"'), key  # four ranged part copies
        assert hashlib.sha256(got["Body"].read()).digest() == hashlib.sha256(want).digest(), key


def rename(server, dst, source=None, if_none_match=None, key=None):
    headers = {}
    if source is not None:
        headers["x-amz-rename-source"] = source
    if if_none_match is not None:
        headers["x-amz-if-none-match"] = if_none_match
    kw = {"key": key} if key else {}
    return signed(server, "PUT", f"/data/{dst}?renameObject", headers=headers, **kw)


def test_rename(server, s3):
    s3.put_object(Bucket="data", Key="taken", Body=b"old")
    cases = [
        # destination, source, if-none-match, status, expected in body
        ("new", None, None, 400, b"<Message>x-amz-rename-source is required</Message>"),
        ("new", "/", None, 400, b"<Code>InvalidArgument</Code>"),
        ("new", "/missing", None, 404, b"<Code>NoSuchKey</Code>"),
        ("new", "/src%2Etxt", None, 404, b"<Code>NoSuchKey</Code>"),  # not percent-decoded
        ("taken", "/src.txt", "*", 412,
         b"<Code>PreconditionFailed</Code><Message>destination key already exists</Message>"),
        ("new", "../x", None, 500, b"<Code>InternalError</Code>"),
    ]
    for dst, source, inm, status, want in cases:
        r = rename(server, dst, source, inm)
        assert r.status_code == status, (dst, source, r.content)
        assert want in r.content, r.content
    assert s3.get_object(Bucket="data", Key="taken")["Body"].read() == b"old"
    assert s3.get_object(Bucket="data", Key="src.txt")["Body"].read() == b"source"
    r = rename(server, "dir/moved.txt", "/src.txt", "*", key=RO_KEY)
    assert r.status_code == 403

    r = rename(server, "dir/moved.txt", "/src.txt", "*")
    assert (r.status_code, r.content) == (200, b"")
    head = s3.head_object(Bucket="data", Key="dir/moved.txt")
    assert (head["ContentType"], head["Metadata"]) == ("text/plain", {"color": "red"})
    with pytest.raises(botocore.exceptions.ClientError):
        s3.head_object(Bucket="data", Key="src.txt")
    # onto itself; then over an existing key without the precondition
    assert rename(server, "dir/moved.txt", "dir/moved.txt").status_code == 200
    assert rename(server, "taken", "dir/moved.txt", '"etag"').status_code == 200
    got = s3.get_object(Bucket="data", Key="taken")
    assert (got["Body"].read(), got["ContentType"]) == (b"source", "text/plain")
    listed = [o["Key"] for o in s3.list_objects_v2(Bucket="data")["Contents"]]
    assert listed == ["taken"]
