"""Integrity checks of request bodies, over the real server: the signed payload hash,
Content-MD5 and the flexible checksums (in a header or an aws-chunked trailer), on
PutObject, UploadPart, DeleteObjects and CompleteMultipartUpload. Every passing check
stores the body and returns the checksum; every failing one answers the client's
error and leaves the previous object as it was. Also: the checksums GET and HEAD
return, multipart checksums (composite and whole-object), and boto3's own checksums."""
import base64
import hashlib
import os
import shutil
import struct
import subprocess
import textwrap
import zlib
from xml.etree import ElementTree

import botocore.awsrequest
import botocore.credentials
import pytest
import requests

from conftest import RW_KEY
from ondisk import stored
from s3raw import PayloadAuth, signed

try:
    import awscrt.checksums as crt
except ImportError:  # the CRC32C vectors then come from the bitwise reference below
    crt = None

NEW = b"the new body " * 100
OLD = b"previous"


def b64(raw):
    return base64.b64encode(raw).decode()


def _bitwise_crc(data, poly, width):
    mask = (1 << width) - 1
    crc = mask
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (poly if crc & 1 else 0)
    return (crc ^ mask).to_bytes(width // 8, "big")


def crc32c(data):
    if crt is not None:
        return struct.pack(">I", crt.crc32c(data))
    return _bitwise_crc(data, 0x82F63B78, 32)


CHECKSUMS = {
    "crc32": lambda d: struct.pack(">I", zlib.crc32(d) & 0xFFFFFFFF),
    "crc32c": crc32c,
    "crc64nvme": lambda d: _bitwise_crc(d, 0x9A6C9329AC4BC9B5, 64),
    "sha1": lambda d: hashlib.sha1(d).digest(),
    "sha256": lambda d: hashlib.sha256(d).digest(),
}


def checksum(alg, data):
    return b64(CHECKSUMS[alg](data))


def md5_b64(data):
    return b64(hashlib.md5(data).digest())


def error_of(reply):
    """(code, message) of an error document."""
    doc = ElementTree.fromstring(reply.content)
    return doc.findtext("Code"), doc.findtext("Message")


def no_temp_files(server):
    for dirpath, _, files in os.walk(os.path.join(server.root, "data")):
        assert not [f for f in files if ".uploading-" in f], dirpath


OTHER_SHA = hashlib.sha256(b"another body").hexdigest()

# (id, extra headers, payload hash override, expected error code or None, message part)
PUT_CASES = [
    ("signed-payload-hash", {}, None, None, None),
    ("unsigned-payload", {}, "UNSIGNED-PAYLOAD", None, None),
    ("wrong-payload-hash", {}, OTHER_SHA, "XAmzContentSHA256Mismatch",
     "The provided 'x-amz-content-sha256' header does not match what was computed."),
    ("content-md5", {"Content-MD5": md5_b64(NEW)}, None, None, None),
    ("wrong-content-md5", {"Content-MD5": md5_b64(b"x")}, None, "BadDigest",
     "The Content-MD5 you specified did not match what we received."),
    ("invalid-content-md5", {"Content-MD5": "bm90IGEgZGlnZXN0"}, None, "InvalidDigest",
     "The Content-MD5 you specified was invalid."),
    ("hash-before-md5", {"Content-MD5": md5_b64(b"x")}, OTHER_SHA, "XAmzContentSHA256Mismatch", None),
] + [
    (f"{alg}", {f"x-amz-checksum-{alg}": checksum(alg, NEW),
                "x-amz-sdk-checksum-algorithm": alg.upper()}, None, None, None)
    for alg in CHECKSUMS
] + [
    (f"wrong-{alg}", {f"x-amz-checksum-{alg}": checksum(alg, b"x")}, "UNSIGNED-PAYLOAD",
     "BadDigest", f"The {alg.upper()} you specified did not match the calculated checksum.")
    for alg in CHECKSUMS
] + [
    ("two-checksums", {"x-amz-checksum-crc32": checksum("crc32", NEW),
                       "x-amz-checksum-sha1": checksum("sha1", NEW)}, None, "InvalidRequest", None),
    ("malformed-checksum", {"x-amz-checksum-crc32": "AAAA"}, None, "InvalidRequest", None),
    ("algorithm-without-value", {"x-amz-sdk-checksum-algorithm": "CRC32"}, None, "InvalidRequest", None),
]


@pytest.mark.parametrize("name,headers,payload,code,message", PUT_CASES, ids=[c[0] for c in PUT_CASES])
def test_put_object_checks(shared_server, name, headers, payload, code, message):
    key = f"put/{name}"
    shared_server.client().put_object(Bucket="data", Key=key, Body=OLD)
    reply = signed(shared_server, "PUT", f"/data/{key}", body=NEW, headers=headers, payload=payload)
    if code is None:
        assert reply.status_code == 200, reply.text
        assert stored(shared_server, key) == NEW
        assert reply.headers["ETag"] == f'"{hashlib.md5(NEW).hexdigest()}"'
        for h, v in headers.items():
            if h.startswith("x-amz-checksum-"):
                assert reply.headers[h] == v
    else:
        assert reply.status_code == 400, reply.text
        got_code, got_message = error_of(reply)
        assert got_code == code
        if message:
            assert got_message == message
        assert stored(shared_server, key) == OLD
        head = shared_server.client().head_object(Bucket="data", Key=key)
        assert head["ETag"] == f'"{hashlib.md5(OLD).hexdigest()}"'
    no_temp_files(shared_server)



def trailer_put(server, key, data, trailer_value, alg="crc32c"):
    """PUT with an unsigned aws-chunked body whose trailer carries `trailer_value`."""
    body = f"{len(data):x}\r\n".encode() + data + b"\r\n0\r\n"
    body += f"x-amz-checksum-{alg}:{trailer_value}\r\n\r\n".encode()
    headers = {"Content-Encoding": "aws-chunked", "X-Amz-Decoded-Content-Length": str(len(data)),
               "X-Amz-Trailer": f"x-amz-checksum-{alg}",
               "X-Amz-Sdk-Checksum-Algorithm": alg.upper()}
    req = botocore.awsrequest.AWSRequest(method="PUT", url=f"{server.endpoint}/data/{key}",
                                         headers=headers)
    PayloadAuth(botocore.credentials.Credentials(*RW_KEY), "STREAMING-UNSIGNED-PAYLOAD-TRAILER").add_auth(req)
    prepared = req.prepare()
    return requests.put(prepared.url, headers=dict(prepared.headers), data=body, timeout=30)


@pytest.mark.parametrize("alg", ["crc32c", "crc64nvme"])
def test_trailer_checksum(shared_server, alg):
    key = f"trailer/{alg}"
    shared_server.client().put_object(Bucket="data", Key=key, Body=OLD)
    bad = trailer_put(shared_server, key, NEW, checksum(alg, b"x"), alg)
    assert bad.status_code == 400 and error_of(bad)[0] == "BadDigest", bad.text
    assert stored(shared_server, key) == OLD
    missing = trailer_put(shared_server, key, NEW, "not-base64", alg)
    assert missing.status_code == 400 and error_of(missing)[0] == "MalformedTrailerError"
    assert stored(shared_server, key) == OLD
    good = trailer_put(shared_server, key, NEW, checksum(alg, NEW), alg)
    assert good.status_code == 200, good.text
    assert good.headers[f"x-amz-checksum-{alg}"] == checksum(alg, NEW)
    assert stored(shared_server, key) == NEW
    # What was verified is returned when asked for, on HEAD and GET alike.
    for method in ("HEAD", "GET"):
        asked = signed(shared_server, method, f"/data/{key}", headers={"x-amz-checksum-mode": "ENABLED"})
        assert asked.headers[f"x-amz-checksum-{alg}"] == checksum(alg, NEW)
        assert asked.headers["x-amz-checksum-type"] == "FULL_OBJECT"
        plain = signed(shared_server, method, f"/data/{key}")
        assert f"x-amz-checksum-{alg}" not in plain.headers
    ranged = signed(shared_server, "GET", f"/data/{key}",
                    headers={"x-amz-checksum-mode": "ENABLED", "Range": "bytes=0-3"})
    assert ranged.status_code == 206 and f"x-amz-checksum-{alg}" not in ranged.headers
    no_temp_files(shared_server)


def test_upload_part_checks(shared_server):
    c = shared_server.client()
    key = "mp/checked"
    upload = c.create_multipart_upload(Bucket="data", Key=key)["UploadId"]
    path = f"/data/{key}?partNumber=1&uploadId={upload}"
    part = os.urandom(5 << 20)
    cases = [
        ({}, OTHER_SHA, "XAmzContentSHA256Mismatch"),
        ({"Content-MD5": md5_b64(b"x")}, None, "BadDigest"),
        ({"x-amz-checksum-sha256": checksum("sha256", b"x")}, "UNSIGNED-PAYLOAD", "BadDigest"),
    ]
    for headers, payload, code in cases:
        reply = signed(shared_server, "PUT", path, body=part, headers=headers, payload=payload)
        assert reply.status_code == 400 and error_of(reply)[0] == code, reply.text
    assert c.list_parts(Bucket="data", Key=key, UploadId=upload).get("Parts", []) == []
    ok = signed(shared_server, "PUT", path, body=part,
                headers={"Content-MD5": md5_b64(part), "x-amz-checksum-sha256": checksum("sha256", part)})
    assert ok.status_code == 200, ok.text
    assert ok.headers["x-amz-checksum-sha256"] == checksum("sha256", part)
    parts = c.list_parts(Bucket="data", Key=key, UploadId=upload)["Parts"]
    assert parts[0]["ChecksumSHA256"] == checksum("sha256", part)
    # The completion document is checked too, and a failing one completes nothing.
    doc = (f'<CompleteMultipartUpload><Part><PartNumber>1</PartNumber>'
           f'<ETag>"{hashlib.md5(part).hexdigest()}"</ETag></Part></CompleteMultipartUpload>').encode()
    complete = f"/data/{key}?uploadId={upload}"
    for headers, payload, code in [({}, OTHER_SHA, "XAmzContentSHA256Mismatch"),
                                   ({"Content-MD5": md5_b64(b"x")}, None, "BadDigest")]:
        reply = signed(shared_server, "POST", complete, body=doc, headers=headers, payload=payload)
        assert reply.status_code == 400 and error_of(reply)[0] == code, reply.text
        assert stored(shared_server, key) is None
    done = signed(shared_server, "POST", complete, body=doc, headers={"Content-MD5": md5_b64(doc)})
    assert done.status_code == 200, done.text
    assert stored(shared_server, key) == part


def test_delete_objects_checks(shared_server):
    c = shared_server.client()
    c.put_object(Bucket="data", Key="del/a", Body=OLD)
    doc = b"<Delete><Object><Key>del/a</Key></Object></Delete>"
    for headers, payload, code in [
            ({}, OTHER_SHA, "XAmzContentSHA256Mismatch"),
            ({"Content-MD5": md5_b64(b"x")}, None, "BadDigest"),
            ({"Content-MD5": "short"}, None, "InvalidDigest"),
            ({"x-amz-checksum-crc32": checksum("crc32", b"x")}, None, "BadDigest")]:
        reply = signed(shared_server, "POST", "/data?delete", body=doc, headers=headers, payload=payload)
        assert reply.status_code == 400 and error_of(reply)[0] == code, reply.text
        assert stored(shared_server, "del/a") == OLD
    ok = signed(shared_server, "POST", "/data?delete", body=doc,
                headers={"Content-MD5": md5_b64(doc), "x-amz-checksum-crc32": checksum("crc32", doc)})
    assert ok.status_code == 200, ok.text
    assert stored(shared_server, "del/a") is None


def composite(alg, parts):
    return b64(CHECKSUMS[alg](b"".join(CHECKSUMS[alg](p) for p in parts))) + f"-{len(parts)}"


def test_multipart_composite_checksum_with_boto3(shared_server):
    c = shared_server.client()
    key = "mp/composite"
    parts = [os.urandom(5 << 20), os.urandom(1000)]
    upload = c.create_multipart_upload(Bucket="data", Key=key, ChecksumAlgorithm="CRC32")
    assert upload["ChecksumAlgorithm"] == "CRC32"
    done = []
    for n, data in enumerate(parts, 1):
        r = c.upload_part(Bucket="data", Key=key, UploadId=upload["UploadId"], PartNumber=n,
                          Body=data, ChecksumAlgorithm="CRC32")
        assert r["ChecksumCRC32"] == checksum("crc32", data)
        done.append({"PartNumber": n, "ETag": r["ETag"], "ChecksumCRC32": r["ChecksumCRC32"]})
    listed = c.list_parts(Bucket="data", Key=key, UploadId=upload["UploadId"])
    assert [p["ChecksumCRC32"] for p in listed["Parts"]] == [checksum("crc32", p) for p in parts]
    result = c.complete_multipart_upload(Bucket="data", Key=key, UploadId=upload["UploadId"],
                                         MultipartUpload={"Parts": done})
    assert result["ChecksumCRC32"] == composite("crc32", parts)
    head = c.head_object(Bucket="data", Key=key, ChecksumMode="ENABLED")
    assert head["ChecksumCRC32"] == composite("crc32", parts)
    # boto3 skips validating a composite value; the body is still the parts.
    body = c.get_object(Bucket="data", Key=key, ChecksumMode="ENABLED")["Body"].read()
    assert body == b"".join(parts)


def test_multipart_full_object_crc64nvme(shared_server):
    c = shared_server.client()
    key = "mp/full"
    parts = [os.urandom(5 << 20), os.urandom(777)]
    created = signed(shared_server, "POST", f"/data/{key}?uploads",
                     headers={"x-amz-checksum-algorithm": "CRC64NVME"})
    assert created.status_code == 200, created.text
    assert created.headers["x-amz-checksum-type"] == "FULL_OBJECT"
    upload = created.text.split("<UploadId>")[1].split("</UploadId>")[0]
    done = []
    for n, data in enumerate(parts, 1):
        # No checksum sent: the upload's algorithm is computed for every part.
        r = signed(shared_server, "PUT", f"/data/{key}?partNumber={n}&uploadId={upload}", body=data)
        assert r.status_code == 200 and r.headers["x-amz-checksum-crc64nvme"] == checksum("crc64nvme", data)
        done.append({"PartNumber": n, "ETag": r.headers["ETag"]})
    result = c.complete_multipart_upload(Bucket="data", Key=key, UploadId=upload,
                                         MultipartUpload={"Parts": done})
    whole = checksum("crc64nvme", b"".join(parts))
    head = signed(shared_server, "HEAD", f"/data/{key}", headers={"x-amz-checksum-mode": "ENABLED"})
    assert head.headers["x-amz-checksum-crc64nvme"] == whole
    assert head.headers["x-amz-checksum-type"] == "FULL_OBJECT"
    assert result["ETag"].endswith('-2"')


def test_boto3_checksums_round_trip(shared_server):
    """boto3 (Debian's) asked for a checksum: it sends it, and validates the GET."""
    c = shared_server.client()
    data = os.urandom(100000)
    for alg in ("CRC32", "CRC32C", "SHA1", "SHA256"):
        put = c.put_object(Bucket="data", Key=f"boto/{alg}", Body=data, ChecksumAlgorithm=alg)
        assert put[f"Checksum{alg}"] == checksum(alg.lower(), data)
        got = c.get_object(Bucket="data", Key=f"boto/{alg}", ChecksumMode="ENABLED")
        assert got[f"Checksum{alg}"] == checksum(alg.lower(), data)
        assert got["Body"].read() == data  # validated by botocore while read


BOTO3_DEFAULTS = textwrap.dedent("""
    import os, sys, boto3, botocore.config
    from boto3.s3.transfer import TransferConfig
    endpoint, key_id, secret, path = sys.argv[1:5]
    c = boto3.client("s3", endpoint_url=endpoint, aws_access_key_id=key_id,
                     aws_secret_access_key=secret, region_name="us-east-1",
                     config=botocore.config.Config(s3={"addressing_style": "path"}))
    data = os.urandom(200000)
    put = c.put_object(Bucket="data", Key="defaults/small", Body=data)
    assert "ChecksumCRC32" in put, put
    got = c.get_object(Bucket="data", Key="defaults/small", ChecksumMode="ENABLED")
    assert got["ChecksumCRC32"] == put["ChecksumCRC32"]
    assert got["Body"].read() == data
    with open(path, "wb") as f:
        f.write(os.urandom(12 << 20))
    c.upload_file(path, "data", "defaults/multipart",
                  Config=TransferConfig(multipart_threshold=5 << 20, multipart_chunksize=5 << 20))
    c.download_file("data", "defaults/multipart", path + ".back")
    assert open(path, "rb").read() == open(path + ".back", "rb").read()
    head = c.head_object(Bucket="data", Key="defaults/multipart", ChecksumMode="ENABLED")
    print(boto3.__version__, head.get("ChecksumCRC32"), head.get("ChecksumType"))
""")


def _python_with_default_checksums():
    """A Python whose boto3 sends checksums by default (1.36 and later), or None."""
    for py in (shutil.which("python3"), "/usr/bin/python3"):
        if not py:
            continue
        probe = subprocess.run([py, "-c", "import boto3; print(boto3.__version__)"],
                               capture_output=True, text=True)
        if probe.returncode == 0:
            major, minor = (int(x) for x in probe.stdout.strip().split(".")[:2])
            if (major, minor) >= (1, 36):
                return py
    return None


def test_boto3_default_checksums(shared_server, tmp_path):
    py = _python_with_default_checksums()
    if py is None:
        pytest.skip("no boto3 1.36 or later on this machine (Debian's is older): "
                    "its default checksums cannot be exercised here")
    run = subprocess.run([py, "-c", BOTO3_DEFAULTS, shared_server.endpoint, RW_KEY[0], RW_KEY[1],
                          str(tmp_path / "file.bin")], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
