"""Upload bodies as real clients send them: curl with Expect: 100-continue and with
chunked transfer encoding, and aws-chunked bodies built by hand and sent over raw
sockets (signed, signed with trailer, unsigned trailer, a wrong chunk signature, a
body that ends early)."""
import base64
import hashlib
import os
import socket
import struct
import subprocess
import zlib

import botocore.awsrequest
import botocore.credentials
import pytest

from conftest import RW_KEY
from ondisk import stored
from s3raw import PayloadAuth, chunked_body

SIGNED = "STREAMING-AWS4-HMAC-SHA256-PAYLOAD"
SIGNED_TRAILER = "STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER"
UNSIGNED_TRAILER = "STREAMING-UNSIGNED-PAYLOAD-TRAILER"


def trailer(data):
    """The trailer of an upload of `data`: its CRC32, and a trailer signature (which the
    server does not check)."""
    crc = base64.b64encode(struct.pack(">I", zlib.crc32(data) & 0xFFFFFFFF))
    return b"x-amz-checksum-crc32:" + crc + b"\r\nx-amz-trailer-signature:" + b"0" * 64 + b"\r\n\r\n"


def curl(server, *args, key=RW_KEY, output="/dev/null"):
    # curl 7.x signs an upload read from a file with the hash of an empty body unless
    # the payload hash header is given; UNSIGNED-PAYLOAD is what it signs then.
    return subprocess.run(
        ["curl", "-sS", "--aws-sigv4", "aws:amz:us-east-1:s3", "--user", f"{key[0]}:{key[1]}",
         "-H", "X-Amz-Content-Sha256: UNSIGNED-PAYLOAD",
         "-o", output, "-w", "%{http_code}", *args],
        capture_output=True, text=True, check=True).stdout


def no_temp_files(server):
    for dirpath, _, files in os.walk(os.path.join(server.root, "data")):
        for f in files:
            assert ".uploading-" not in f, os.path.join(dirpath, f)


def test_curl_expect_continue_large_file(server, tmp_path):
    src = tmp_path / "big.bin"
    data = os.urandom(8 * 1024 * 1024 + 3)
    src.write_bytes(data)
    code = curl(server, "-H", "Expect: 100-continue", "-T", str(src),
                f"{server.endpoint}/data/big.bin")
    assert code == "200"
    assert hashlib.md5(stored(server, "big.bin")).digest() == hashlib.md5(data).digest()
    # The other way round: curl downloads it again.
    out = tmp_path / "back.bin"
    assert curl(server, f"{server.endpoint}/data/big.bin", output=str(out)) == "200"
    assert out.read_bytes() == data


def test_curl_chunked_transfer_encoding(server, tmp_path):
    src = tmp_path / "c.bin"
    data = os.urandom(300 * 1024)
    src.write_bytes(data)
    code = curl(server, "-H", "Transfer-Encoding: chunked", "-H", "Content-Type: text/x-test",
                "-T", str(src), f"{server.endpoint}/data/chunked.bin")
    assert code == "200"
    assert stored(server, "chunked.bin") == data
    head = server.client().head_object(Bucket="data", Key="chunked.bin")
    assert head["ContentType"] == "text/x-test"



def raw_put(server, key, payload, body, decoded_length, declared_length=None, extra=None):
    """Sends one PUT over a fresh socket with the head signed for `payload` and `body`
    as the bytes that follow; returns (status, response body). With `declared_length`
    larger than the body, the socket is shut for writing after the body."""
    host = f"127.0.0.1:{server.port}"
    headers = {"Host": host, "Content-Encoding": "aws-chunked",
               "X-Amz-Decoded-Content-Length": str(decoded_length)}
    if payload != SIGNED:
        headers["X-Amz-Trailer"] = "x-amz-checksum-crc32"
    headers.update(extra or {})
    req = botocore.awsrequest.AWSRequest(method="PUT", url=f"{server.endpoint}/data/{key}",
                                         headers=headers)
    PayloadAuth(botocore.credentials.Credentials(*RW_KEY), payload).add_auth(req)
    seed = req.headers["Authorization"].rsplit("Signature=", 1)[1]
    if callable(body):
        body = body(seed, req.headers["X-Amz-Date"])
    length = declared_length if declared_length is not None else len(body)
    head = f"PUT /data/{key} HTTP/1.1\r\n"
    for k, v in req.headers.items():
        head += f"{k}: {v}\r\n"
    head += f"Content-Length: {length}\r\nConnection: close\r\n\r\n"
    with socket.create_connection(("127.0.0.1", server.port), timeout=30) as s:
        s.sendall(head.encode() + body)
        if length > len(body):
            s.shutdown(socket.SHUT_WR)
        reply = b""
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            reply += chunk
    if not reply:
        return None, b""
    status = int(reply.split(b" ", 2)[1])
    return status, reply.split(b"\r\n\r\n", 1)[1]


def signed_chunks(chunks, corrupt=None, with_trailer=False):
    def build(seed, amz_date):
        body = chunked_body(chunks, seed, amz_date, RW_KEY[1], corrupt)
        return body[:-2] + trailer(b"".join(chunks)) if with_trailer else body
    return build


def unsigned_chunks(chunks):
    body = b"".join(f"{len(c):x}\r\n".encode() + c + b"\r\n" for c in chunks)
    return body + b"0\r\n" + trailer(b"".join(chunks))


CHUNKS = [b"a" * 65536, b"hello", b"b" * 1000]
DATA = b"".join(CHUNKS)


@pytest.mark.parametrize("payload,body,want", [
    (SIGNED, signed_chunks(CHUNKS), DATA),
    (SIGNED_TRAILER, signed_chunks(CHUNKS, with_trailer=True), DATA),
    (UNSIGNED_TRAILER, unsigned_chunks(CHUNKS), DATA),
    (UNSIGNED_TRAILER, unsigned_chunks([]), b""),
], ids=["signed", "signed-trailer", "unsigned-trailer", "unsigned-trailer-empty"])
def test_aws_chunked_bodies_are_decoded(server, payload, body, want):
    status, reply = raw_put(server, "obj", payload, body, len(want))
    assert status == 200, reply
    assert stored(server, "obj") == want
    assert server.client().head_object(Bucket="data", Key="obj")["ETag"] == \
        '"%s"' % hashlib.md5(want).hexdigest()


@pytest.mark.parametrize("corrupt", [1, 3])  # the second chunk; the final empty one
def test_wrong_chunk_signature_keeps_previous_object(server, corrupt):
    server.client().put_object(Bucket="data", Key="obj", Body=b"previous")
    status, reply = raw_put(server, "obj", SIGNED, signed_chunks(CHUNKS, corrupt=corrupt), len(DATA))
    assert status == 403
    assert (b"<Code>SignatureDoesNotMatch</Code><Message>chunk signature does not match</Message>"
            in reply)
    assert stored(server, "obj") == b"previous"
    no_temp_files(server)


def test_body_ending_early_keeps_previous_object(server):
    server.client().put_object(Bucket="data", Key="obj", Body=b"previous")

    def without_final_chunk(seed, amz_date):
        body = chunked_body(CHUNKS[:2], seed, amz_date, RW_KEY[1])
        return body[:body.rindex(b"0;chunk-signature=")]

    # The framing stops after a complete chunk: the decoder reports the early end.
    status, reply = raw_put(server, "obj", SIGNED, without_final_chunk, len(DATA))
    assert status == 500 and b"<Code>InternalError</Code>" in reply
    # The connection ends in the middle of the first chunk's data.
    def cut(seed, amz_date):
        return chunked_body(CHUNKS, seed, amz_date, RW_KEY[1])[:40000]

    status, _ = raw_put(server, "obj", SIGNED, cut, len(DATA), declared_length=len(DATA) + 500)
    assert status in (None, 400, 500)
    assert stored(server, "obj") == b"previous"
    no_temp_files(server)
    # The server still serves.
    assert server.client().get_object(Bucket="data", Key="obj")["Body"].read() == b"previous"


def test_malformed_chunk_size(server):
    status, reply = raw_put(server, "obj", UNSIGNED_TRAILER, b"0x10\r\n" + b"z" * 16 + b"\r\n0\r\n\r\n", 16)
    assert status == 500
    assert b"malformed chunk size" in reply
    assert not os.path.exists(os.path.join(server.root, "data", "obj"))
    no_temp_files(server)
