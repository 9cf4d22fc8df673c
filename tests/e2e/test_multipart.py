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
