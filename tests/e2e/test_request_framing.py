"""How request bodies are framed on the wire: a request whose body length is in doubt
gets exactly one answer and the connection closes, so that nothing hidden in what
might be its body runs as a second request; an upload that declares no length is
refused with MissingContentLength and stores nothing."""
import socket

import pytest
from botocore.exceptions import ClientError

from s3raw import raw_head, read_replies

HIDDEN = b"GET /public HTTP/1.1\r\nHost: quarlo\r\n\r\n"

MISSING_LENGTH = (b"<Code>MissingContentLength</Code>"
                  b"<Message>You must provide the Content-Length HTTP header.</Message>")


def exchange(server, data):
    """Sends `data` on a new connection; returns every reply until the server closes
    it (a server that keeps it open fails the read by timeout)."""
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as sock:
        sock.sendall(data)
        return read_replies(sock)


def put_with(fields, body=b""):
    return (b"PUT /public/framed HTTP/1.1\r\nHost: quarlo\r\n" + fields.encode() + b"\r\n"
            + body + HIDDEN)


@pytest.mark.parametrize("request_bytes, status", [
    (put_with("Transfer-Encoding: gzip\r\n"), 400),
    (put_with("Transfer-Encoding: identity\r\n"), 400),
    (put_with("Transfer-Encoding: xchunked\r\n"), 400),
    (put_with("Transfer-Encoding: chunked, gzip\r\n"), 400),
    (put_with("Transfer-Encoding: \"chunked\"\r\n"), 400),
    (put_with("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"), 400),
    (put_with("Transfer-Encoding: gzip\r\nContent-Length: 0\r\n"), 400),
    (put_with("Content-Length: 0\r\nTransfer-Encoding: chunked\r\n"), 400),
    (put_with("Content-Length: 0\r\nContent-Length: 0\r\n"), 400),
    (put_with("Content-Length: 0, 0\r\n"), 400),
    (put_with("Content-Length: 0\r\nContent-Length: 38\r\n"), 400),
    (put_with("Content-Length: 9223372036854775808\r\n"), 400),
    (put_with("Content-Length: 18446744073709551616\r\n"), 400),
    (put_with("Content-Length: -1\r\n"), 400),
    (b"PUT /public/framed HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + HIDDEN, 400),
    (put_with("Transfer-Encoding: gzip, chunked\r\n", b"0\r\n\r\n"), 501),
], ids=["gzip", "identity", "xchunked", "chunked-gzip", "quoted", "chunked-twice",
        "gzip-and-length", "length-and-chunked", "equal-lengths", "length-list",
        "different-lengths", "length-above-int64", "length-above-uint64", "negative-length",
        "http10-chunked", "gzip-then-chunked"])
def test_doubtful_framing_gets_one_answer_and_a_close(shared_server, request_bytes, status):
    replies = exchange(shared_server, request_bytes)
    assert [r[0] for r in replies] == [status]
    assert replies[0][1]["connection"] == "close"


def test_chunked_upload_is_still_stored(shared_server):
    head = raw_head(shared_server, "PUT", "/data/chunked", None,
                    fields="Transfer-Encoding: chunked\r\n")
    replies = exchange(shared_server, head + b"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")
    assert [r[0] for r in replies] == [200]
    got = shared_server.client().get_object(Bucket="data", Key="chunked")
    assert got["Body"].read() == b"hello world"


def test_put_without_a_length_is_refused_and_stores_nothing(shared_server):
    # The bytes after the head would otherwise be read as a second request.
    head = raw_head(shared_server, "PUT", "/data/unsized", None, close=False)
    replies = exchange(shared_server, head + b"hello world\r\n\r\n")
    assert [r[0] for r in replies] == [411]
    status, headers, body = replies[0]
    assert headers["connection"] == "close"
    assert headers["content-type"] == "application/xml"
    assert MISSING_LENGTH in body
    with pytest.raises(ClientError) as e:
        shared_server.client().head_object(Bucket="data", Key="unsized")
    assert e.value.response["ResponseMetadata"]["HTTPStatusCode"] == 404


def test_part_without_a_length_is_refused_and_stores_nothing(shared_server):
    c = shared_server.client()
    upload = c.create_multipart_upload(Bucket="data", Key="parted")["UploadId"]
    path = f"/data/parted?partNumber=1&uploadId={upload}"
    replies = exchange(shared_server, raw_head(shared_server, "PUT", path, None, close=False)
                       + b"part bytes")
    assert [r[0] for r in replies] == [411]
    assert replies[0][1]["connection"] == "close"
    assert MISSING_LENGTH in replies[0][2]
    assert c.list_parts(Bucket="data", Key="parted", UploadId=upload).get("Parts", []) == []
    c.abort_multipart_upload(Bucket="data", Key="parted", UploadId=upload)
