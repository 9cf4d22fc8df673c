"""How request bodies are framed on the wire: a request whose body length is in doubt
gets exactly one answer and the connection closes, so that nothing hidden in what
might be its body runs as a second request."""
import socket

import pytest

from s3raw import raw_head, read_replies

HIDDEN = b"GET /public HTTP/1.1\r\nHost: quarlo\r\n\r\n"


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
