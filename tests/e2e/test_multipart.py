"""Multipart uploads: through boto3's transfer manager, through the low-level calls,
with aws-chunked part bodies built by hand, and the exact bytes of the documents."""
import hashlib
import os
import re

import boto3.s3.transfer
import botocore.exceptions
import pytest

from conftest import RO_KEY, RW_KEY
from s3raw import signed, streaming_put

NS = 'xmlns="http://s3.amazonaws.com/doc/2006-03-01/"'
DECL = b'<?xml version="1.0" encoding="UTF-8"?>\n'


def md5(b):
    return hashlib.md5(b).hexdigest()


def multipart_etag(parts):
    return hashlib.md5(b"".join(hashlib.md5(p).digest() for p in parts)).hexdigest() + f"-{len(parts)}"


def on_disk(server, key):
    with open(os.path.join(server.root, "data", key), "rb") as f:
        return f.read()


def error_code(excinfo):
    return excinfo.value.response["Error"]["Code"]


def test_upload_file_in_parts(shared_server, tmp_path):
    data = os.urandom(12 * 1024 * 1024 + 123)
    src = tmp_path / "big.bin"
    src.write_bytes(data)
    cfg = boto3.s3.transfer.TransferConfig(multipart_threshold=5 * 1024 * 1024,
                                           multipart_chunksize=5 * 1024 * 1024, max_concurrency=3)
    s3 = shared_server.client()
    s3.upload_file(str(src), "data", "transfer/big.bin", Config=cfg,
                   ExtraArgs={"ContentType": "application/x-test", "Metadata": {"origin": "e2e"}})
    assert on_disk(shared_server, "transfer/big.bin") == data
    mib5 = 5 * 1024 * 1024
    parts = [data[:mib5], data[mib5:2 * mib5], data[2 * mib5:]]
    meta = s3.head_object(Bucket="data", Key="transfer/big.bin")
    assert meta["ETag"] == '"' + multipart_etag(parts) + '"'
    assert meta["ContentType"] == "application/x-test"
    assert {k.lower(): v for k, v in meta["Metadata"].items()} == {"origin": "e2e"}


def test_low_level_calls(shared_server):
    s3 = shared_server.client()
    up = s3.create_multipart_upload(Bucket="data", Key="low/level")["UploadId"]
    one, two, two_again = b"1" * 1000, b"2" * 700, b"two, replaced"

    # Out of order, then part 2 replaced.
    e2 = s3.upload_part(Bucket="data", Key="low/level", UploadId=up, PartNumber=2, Body=two)["ETag"]
    e1 = s3.upload_part(Bucket="data", Key="low/level", UploadId=up, PartNumber=1, Body=one)["ETag"]
    e2b = s3.upload_part(Bucket="data", Key="low/level", UploadId=up, PartNumber=2, Body=two_again)["ETag"]
    assert (e1, e2, e2b) == ('"' + md5(one) + '"', '"' + md5(two) + '"', '"' + md5(two_again) + '"')

    listed = s3.list_parts(Bucket="data", Key="low/level", UploadId=up)
    assert [(p["PartNumber"], p["ETag"], p["Size"]) for p in listed["Parts"]] == [
        (1, e1, 1000), (2, e2b, len(two_again))]
    assert listed["MaxParts"] == 10000 and listed["IsTruncated"] is False

    # The ETag of the replaced part no longer completes.
    with pytest.raises(botocore.exceptions.ClientError) as ex:
        s3.complete_multipart_upload(Bucket="data", Key="low/level", UploadId=up, MultipartUpload={
            "Parts": [{"PartNumber": 1, "ETag": e1}, {"PartNumber": 2, "ETag": e2}]})
    assert error_code(ex) == "InvalidPart"

    done = s3.complete_multipart_upload(Bucket="data", Key="low/level", UploadId=up, MultipartUpload={
        "Parts": [{"PartNumber": 1, "ETag": e1}, {"PartNumber": 2, "ETag": e2b}]})
    assert done["ETag"] == '"' + multipart_etag([one, two_again]) + '"'
    assert done["Key"] == "low/level" and done["Bucket"] == "data"
    assert on_disk(shared_server, "low/level") == one + two_again

    with pytest.raises(botocore.exceptions.ClientError) as ex:
        s3.list_parts(Bucket="data", Key="low/level", UploadId=up)
    assert error_code(ex) == "NoSuchUpload"


def test_abort_twice_and_refusals(shared_server):
    s3 = shared_server.client()
    up = s3.create_multipart_upload(Bucket="data", Key="aborted")["UploadId"]
    s3.upload_part(Bucket="data", Key="aborted", UploadId=up, PartNumber=1, Body=b"x")
    ro = shared_server.client(RO_KEY)
    assert ro.list_parts(Bucket="data", Key="aborted", UploadId=up)["Parts"][0]["Size"] == 1
    for call in (lambda: ro.abort_multipart_upload(Bucket="data", Key="aborted", UploadId=up),
                 lambda: ro.create_multipart_upload(Bucket="data", Key="aborted"),
                 lambda: ro.upload_part(Bucket="data", Key="aborted", UploadId=up, PartNumber=2, Body=b"y")):
        with pytest.raises(botocore.exceptions.ClientError) as ex:
            call()
        assert error_code(ex) == "AccessDenied"

    resp = s3.abort_multipart_upload(Bucket="data", Key="aborted", UploadId=up)
    assert resp["ResponseMetadata"]["HTTPStatusCode"] == 204
    with pytest.raises(botocore.exceptions.ClientError) as ex:
        s3.abort_multipart_upload(Bucket="data", Key="aborted", UploadId=up)
    assert error_code(ex) == "NoSuchUpload"
    assert not os.path.exists(os.path.join(shared_server.root, "data", ".quarlo-multipart", up))


@pytest.mark.parametrize("number,status", [("0", 400), ("10001", 400), ("x", 400), ("10000", 200), ("%2B1", 200)])
def test_part_numbers(shared_server, number, status):
    up = shared_server.client().create_multipart_upload(Bucket="data", Key="numbers")["UploadId"]
    r = signed(shared_server, "PUT", f"/data/numbers?partNumber={number}&uploadId={up}", body=b"abc")
    assert r.status_code == status, r.text
    if status == 400:
        assert b"<Code>InvalidArgument</Code><Message>invalid partNumber</Message>" in r.content


@pytest.mark.parametrize("corrupt", [None, 1, 2])
def test_streaming_part(shared_server, corrupt):
    """An aws-chunked part body: every chunk signature verified, the chain included."""
    s3 = shared_server.client()
    up = s3.create_multipart_upload(Bucket="data", Key="streamed")["UploadId"]
    chunks = [os.urandom(64 * 1024), os.urandom(64 * 1024), b"tail"]
    r = streaming_put(shared_server, f"/data/streamed?partNumber=1&uploadId={up}", chunks, corrupt=corrupt)
    parts = s3.list_parts(Bucket="data", Key="streamed", UploadId=up).get("Parts", [])
    if corrupt is None:
        assert r.status_code == 200, r.text
        assert r.headers["ETag"] == '"' + md5(b"".join(chunks)) + '"'
        assert [p["Size"] for p in parts] == [sum(map(len, chunks))]
    else:
        assert r.status_code == 403, r.text
        assert b"<Code>SignatureDoesNotMatch</Code><Message>chunk signature does not match</Message>" in r.content
        assert parts == []
        staged = os.listdir(os.path.join(shared_server.root, "data", ".quarlo-multipart", up))
        assert staged == ["meta.json"]


def test_document_bytes(shared_server):
    r = signed(shared_server, "POST", "/data/exact/a%26b?uploads")
    up = re.search(rb"<UploadId>([0-9a-f]{32})</UploadId>", r.content).group(1).decode()
    assert r.status_code == 200 and r.headers["Content-Type"] == "application/xml"
    assert r.content == DECL + (f'<InitiateMultipartUploadResult {NS}><Bucket>data</Bucket>'
                                f'<Key>exact/a&amp;b</Key><UploadId>{up}</UploadId>'
                                '</InitiateMultipartUploadResult>').encode()

    part = b"exact bytes"
    r = signed(shared_server, "PUT", f"/data/exact/a%26b?partNumber=3&uploadId={up}", body=part)
    assert r.status_code == 200 and r.content == b""

    r = signed(shared_server, "GET", f"/data/exact/a%26b?uploadId={up}")
    stamp = re.search(rb"<LastModified>(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)</LastModified>", r.content)
    assert r.content == DECL + (f'<ListPartsResult {NS}><Bucket>data</Bucket><Key>exact/a&amp;b</Key>'
                                f'<UploadId>{up}</UploadId><MaxParts>10000</MaxParts>'
                                '<IsTruncated>false</IsTruncated><Part><PartNumber>3</PartNumber>'
                                f'<LastModified>{stamp.group(1).decode()}</LastModified>'
                                f'<ETag>&#34;{md5(part)}&#34;</ETag><Size>{len(part)}</Size></Part>'
                                '</ListPartsResult>').encode()

    body = (f'<CompleteMultipartUpload {NS}><Part><PartNumber>3</PartNumber>'
            f'<ETag>&quot;{md5(part)}&quot;</ETag></Part></CompleteMultipartUpload>').encode()
    r = signed(shared_server, "POST", f"/data/exact/a%26b?uploadId={up}", body=body)
    # The Location is the object's URL, as the client addressed the server.
    location = f"{shared_server.endpoint}/data/exact/a%26b"
    assert r.content == DECL + (f'<CompleteMultipartUploadResult {NS}><Location>{location}</Location>'
                                '<Bucket>data</Bucket><Key>exact/a&amp;b</Key>'
                                f'<ETag>&#34;{multipart_etag([part])}&#34;</ETag>'
                                '</CompleteMultipartUploadResult>').encode()
    assert on_disk(shared_server, "exact/a&b") == part


@pytest.mark.parametrize("body,message", [
    (b"", "The XML you provided was not well-formed"),
    (b"<CompleteMultipartUpload></CompleteMultipartUpload>", "at least one Part is required"),
    (b"<CompleteMultipartUpload><Part><PartNumber>one</PartNumber></Part></CompleteMultipartUpload>",
     "The XML you provided was not well-formed"),
    (b"<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>&etag;</ETag></Part>"
     b"</CompleteMultipartUpload>", "The XML you provided was not well-formed"),
    (b"<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>a\x01</ETag></Part>"
     b"</CompleteMultipartUpload>", "The XML you provided was not well-formed"),
    (b"<CompleteMultipartUpload>&#0;</CompleteMultipartUpload>", "The XML you provided was not well-formed"),
])
def test_malformed_completion(shared_server, body, message):
    up = shared_server.client().create_multipart_upload(Bucket="data", Key="malformed")["UploadId"]
    r = signed(shared_server, "POST", f"/data/malformed?uploadId={up}", body=body)
    assert r.status_code == 400
    assert f"<Code>MalformedXML</Code><Message>{message}</Message>".encode() in r.content


# UploadPartCopy: a part copied from an object or a byte range of it. The completed
# object is checked by hash against the bytes the ranges name.
RANGE_SOURCE = bytes(range(256)) * 4096 + b"tail"  # 1 MiB and 4 bytes


@pytest.mark.parametrize("name,copy_range,status,code", [
    ("whole source", None, 200, None),
    ("first byte", "bytes=0-0", 200, None),
    ("middle", "bytes=1000-500999", 200, None),
    ("to the last byte", f"bytes=1000-{len(RANGE_SOURCE) - 1}", 200, None),
    ("last byte past the end", f"bytes=1000-{len(RANGE_SOURCE)}", 416, "InvalidRange"),
    ("first byte past the end", f"bytes={len(RANGE_SOURCE)}-{len(RANGE_SOURCE) + 9}", 416,
     "InvalidRange"),
    ("suffix", "bytes=-100", 400, "InvalidArgument"),
    ("open end", "bytes=100-", 400, "InvalidArgument"),
    ("reversed", "bytes=9-1", 400, "InvalidArgument"),
    ("no unit", "0-9", 400, "InvalidArgument"),
    ("several ranges", "bytes=0-1,5-9", 400, "InvalidArgument"),
])
def test_upload_part_copy_ranges(shared_server, name, copy_range, status, code):
    s3 = shared_server.client()
    s3.put_object(Bucket="data", Key="range-src.bin", Body=RANGE_SOURCE)
    first = b"uploaded first part " * 300000  # above the 5 MiB minimum S3 has for parts
    up = s3.create_multipart_upload(Bucket="data", Key="ranged.bin")["UploadId"]
    p1 = s3.upload_part(Bucket="data", Key="ranged.bin", UploadId=up, PartNumber=1, Body=first)
    kw = {"CopySourceRange": copy_range} if copy_range else {}
    if status != 200:
        with pytest.raises(botocore.exceptions.ClientError) as e:
            s3.upload_part_copy(Bucket="data", Key="ranged.bin", UploadId=up, PartNumber=2,
                                CopySource={"Bucket": "data", "Key": "range-src.bin"}, **kw)
        assert e.value.response["ResponseMetadata"]["HTTPStatusCode"] == status, name
        assert error_code(e) == code, name
        assert [p["PartNumber"] for p in s3.list_parts(Bucket="data", Key="ranged.bin",
                                                       UploadId=up)["Parts"]] == [1]
        s3.abort_multipart_upload(Bucket="data", Key="ranged.bin", UploadId=up)
        return
    resp = s3.upload_part_copy(Bucket="data", Key="ranged.bin", UploadId=up, PartNumber=2,
                               CopySource={"Bucket": "data", "Key": "range-src.bin"}, **kw)
    want = RANGE_SOURCE
    if copy_range:
        a, b = (int(x) for x in copy_range[len("bytes="):].split("-"))
        want = RANGE_SOURCE[a:b + 1]
    assert resp["CopyPartResult"]["ETag"] == f'"{md5(want)}"'
    assert resp["CopyPartResult"]["LastModified"].year >= 2024
    s3.complete_multipart_upload(Bucket="data", Key="ranged.bin", UploadId=up, MultipartUpload={
        "Parts": [{"PartNumber": 1, "ETag": p1["ETag"]},
                  {"PartNumber": 2, "ETag": resp["CopyPartResult"]["ETag"]}]})
    got = s3.get_object(Bucket="data", Key="ranged.bin")
    assert got["ETag"] == f'"{multipart_etag([first, want])}"'
    assert hashlib.sha256(got["Body"].read()).hexdigest() == hashlib.sha256(first + want).hexdigest()


def test_upload_part_copy_conditions_and_access(shared_server):
    s3 = shared_server.client()
    src = s3.put_object(Bucket="data", Key="cond-src.bin", Body=b"conditional source")
    up = s3.create_multipart_upload(Bucket="data", Key="cond.bin")["UploadId"]
    copy = dict(Bucket="data", Key="cond.bin", UploadId=up, PartNumber=1,
                CopySource={"Bucket": "data", "Key": "cond-src.bin"})
    cases = [
        ({"CopySourceIfMatch": '"0123"'}, 412, "PreconditionFailed"),
        ({"CopySourceIfNoneMatch": src["ETag"]}, 412, "PreconditionFailed"),
        ({"CopySource": {"Bucket": "data", "Key": "nope"}}, 404, "NoSuchKey"),
        ({"CopySource": {"Bucket": "nosuchbucket", "Key": "cond-src.bin"}}, 404, "NoSuchBucket"),
        ({"UploadId": "f" * 32}, 404, "NoSuchUpload"),
    ]
    for extra, status, code in cases:
        with pytest.raises(botocore.exceptions.ClientError) as e:
            s3.upload_part_copy(**{**copy, **extra})
        assert e.value.response["ResponseMetadata"]["HTTPStatusCode"] == status, extra
        assert error_code(e) == code, extra
    ok = s3.upload_part_copy(**copy, CopySourceIfMatch=src["ETag"])
    assert ok["CopyPartResult"]["ETag"] == src["ETag"]
    # The read-only key may not write parts.
    with pytest.raises(botocore.exceptions.ClientError) as e:
        shared_server.client(RO_KEY).upload_part_copy(**copy)
    assert error_code(e) == "AccessDenied"
    s3.abort_multipart_upload(Bucket="data", Key="cond.bin", UploadId=up)
