"""Conditional requests over the real server: GET and HEAD preconditions with HTTP's
precedence (304 and 412), conditional writes (PutObject and CompleteMultipartUpload
with If-None-Match: * and If-Match) decided atomically, and CopyObject's
x-amz-copy-source-if-* conditions. A write that fails its condition stores nothing."""
import email.utils
import hashlib
import os
import threading
import time

import pytest

from ondisk import stored
from s3raw import signed

BODY = b"conditional body"
ETAG = f'"{hashlib.md5(BODY).hexdigest()}"'
PAST = email.utils.formatdate(time.time() - 86400, usegmt=True)
FUTURE = email.utils.formatdate(time.time() + 86400, usegmt=True)

# (id, request headers, status)
READ_CASES = [
    ("no-conditions", {}, 200),
    ("if-match", {"If-Match": ETAG}, 200),
    ("if-match-star", {"If-Match": "*"}, 200),
    ("if-match-other", {"If-Match": '"0123"'}, 412),
    ("if-none-match", {"If-None-Match": ETAG}, 304),
    ("if-none-match-other", {"If-None-Match": '"0123"'}, 200),
    ("if-modified-since-past", {"If-Modified-Since": PAST}, 200),
    ("if-modified-since-future", {"If-Modified-Since": FUTURE}, 304),
    ("if-unmodified-since-past", {"If-Unmodified-Since": PAST}, 412),
    ("if-unmodified-since-future", {"If-Unmodified-Since": FUTURE}, 200),
    ("if-match-beats-if-unmodified-since", {"If-Match": ETAG, "If-Unmodified-Since": PAST}, 200),
    ("if-none-match-beats-if-modified-since",
     {"If-None-Match": '"0123"', "If-Modified-Since": FUTURE}, 200),
    ("failed-if-match-before-if-none-match", {"If-Match": '"0123"', "If-None-Match": ETAG}, 412),
]


@pytest.mark.parametrize("method", ["GET", "HEAD"])
@pytest.mark.parametrize("name,headers,status", READ_CASES, ids=[c[0] for c in READ_CASES])
def test_read_preconditions(shared_server, method, name, headers, status):
    shared_server.client().put_object(Bucket="data", Key="cond/read", Body=BODY)
    reply = signed(shared_server, method, "/data/cond/read", headers=headers)
    assert reply.status_code == status, reply.text
    if status == 200:
        assert reply.headers["ETag"] == ETAG
        assert reply.content == (BODY if method == "GET" else b"")
    elif status == 304:
        assert reply.content == b""
        assert reply.headers["ETag"] == ETAG
        assert "Last-Modified" in reply.headers
    elif method == "GET":
        assert b"<Code>PreconditionFailed</Code>" in reply.content


def put(server, key, body, headers):
    return signed(server, "PUT", f"/data/{key}", body=body, headers=headers)


# (id, object there before, headers, status)
WRITE_CASES = [
    ("create-if-none-match", False, {"If-None-Match": "*"}, 200),
    ("existing-if-none-match", True, {"If-None-Match": "*"}, 412),
    ("if-match-same", True, {"If-Match": ETAG}, 200),
    ("if-match-other", True, {"If-Match": '"0123"'}, 412),
    ("if-match-missing", False, {"If-Match": ETAG}, 404),
    ("if-none-match-tag", True, {"If-None-Match": ETAG}, 501),
]


@pytest.mark.parametrize("name,exists,headers,status", WRITE_CASES, ids=[c[0] for c in WRITE_CASES])
def test_conditional_put(shared_server, name, exists, headers, status):
    key = f"cond/put-{name}"
    if exists:
        shared_server.client().put_object(Bucket="data", Key=key, Body=BODY)
    reply = put(shared_server, key, b"replacement", headers)
    assert reply.status_code == status, reply.text
    assert stored(shared_server, key) == (b"replacement" if status == 200 else BODY if exists else None)


@pytest.mark.parametrize("name,exists,headers,status", WRITE_CASES[:5], ids=[c[0] for c in WRITE_CASES[:5]])
def test_conditional_complete(shared_server, name, exists, headers, status):
    c = shared_server.client()
    key = f"cond/mp-{name}"
    if exists:
        c.put_object(Bucket="data", Key=key, Body=BODY)
    upload = c.create_multipart_upload(Bucket="data", Key=key)["UploadId"]
    part = c.upload_part(Bucket="data", Key=key, UploadId=upload, PartNumber=1, Body=b"assembled")
    doc = (f"<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>{part['ETag']}</ETag>"
           f"</Part></CompleteMultipartUpload>").encode()
    reply = signed(shared_server, "POST", f"/data/{key}?uploadId={upload}", body=doc, headers=headers)
    assert reply.status_code == status, reply.text
    assert stored(shared_server, key) == (b"assembled" if status == 200 else BODY if exists else None)
    if status != 200:
        # The upload is still there to be completed without the condition.
        assert c.list_parts(Bucket="data", Key=key, UploadId=upload)["Parts"][0]["PartNumber"] == 1


def test_racing_conditional_creates_one_wins(server):
    """Two writers create one key with If-None-Match: *: exactly one succeeds, and the
    object is that writer's body."""
    for attempt in range(5):
        key = f"race/{attempt}"
        bodies = [os.urandom(2 << 20) for _ in range(2)]
        results = [None, None]
        barrier = threading.Barrier(2)

        def writer(i):
            barrier.wait()
            results[i] = put(server, key, bodies[i], {"If-None-Match": "*"}).status_code

        threads = [threading.Thread(target=writer, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert sorted(results) == [200, 412], results
        assert stored(server, key) == bodies[results.index(200)]


# (id, copy-source condition headers, status)
COPY_CASES = [
    ("if-match", {"x-amz-copy-source-if-match": ETAG}, 200),
    ("if-match-other", {"x-amz-copy-source-if-match": '"0123"'}, 412),
    ("if-none-match", {"x-amz-copy-source-if-none-match": ETAG}, 412),
    ("if-none-match-other", {"x-amz-copy-source-if-none-match": '"0123"'}, 200),
    ("if-modified-since-future", {"x-amz-copy-source-if-modified-since": FUTURE}, 412),
    ("if-modified-since-past", {"x-amz-copy-source-if-modified-since": PAST}, 200),
    ("if-unmodified-since-past", {"x-amz-copy-source-if-unmodified-since": PAST}, 412),
    ("if-unmodified-since-future", {"x-amz-copy-source-if-unmodified-since": FUTURE}, 200),
]


@pytest.mark.parametrize("name,headers,status", COPY_CASES, ids=[c[0] for c in COPY_CASES])
def test_copy_source_conditions(shared_server, name, headers, status):
    c = shared_server.client()
    c.put_object(Bucket="data", Key="cond/src", Body=BODY)
    dst = f"cond/copy-{name}"
    c.put_object(Bucket="data", Key=dst, Body=b"destination before")
    reply = signed(shared_server, "PUT", f"/data/{dst}",
                   headers={"x-amz-copy-source": "/data/cond/src", **headers})
    assert reply.status_code == status, reply.text
    assert stored(shared_server, dst) == (BODY if status == 200 else b"destination before")


def test_boto3_conditional_calls(shared_server):
    c = shared_server.client()
    c.put_object(Bucket="data", Key="cond/boto", Body=BODY)
    with pytest.raises(c.exceptions.ClientError) as e:
        c.get_object(Bucket="data", Key="cond/boto", IfMatch='"0123"')
    assert e.value.response["Error"]["Code"] == "PreconditionFailed"
    with pytest.raises(c.exceptions.ClientError) as e:
        c.get_object(Bucket="data", Key="cond/boto", IfNoneMatch=ETAG)
    assert e.value.response["ResponseMetadata"]["HTTPStatusCode"] == 304
    assert c.get_object(Bucket="data", Key="cond/boto", IfMatch=ETAG)["Body"].read() == BODY
