"""Raw S3 requests for what SDK calls cannot express: requests signed by botocore
(optionally with a session token), aws-chunked bodies signed chunk by chunk, request
heads for raw sockets, and RenameObject."""
import hashlib
import hmac

import botocore.auth
import botocore.awsrequest
import botocore.credentials
import requests

from conftest import RW_KEY

SESSION_HEADER = "X-Amz-S3session-Token"
STREAMING = "STREAMING-AWS4-HMAC-SHA256-PAYLOAD"
UNSIGNED = "UNSIGNED-PAYLOAD"
EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()


def signed(server, method, path, key=RW_KEY, body=b"", headers=None, token=None, timeout=None,
           payload=None):
    """Sends `method path` (path may hold a query) signed with `key` by botocore, with
    the SHA-256 of `body` as its payload hash, or `payload` when given."""
    req = botocore.awsrequest.AWSRequest(method=method, url=server.endpoint + path,
                                         data=body, headers=dict(headers or {}))
    if token is not None:
        req.headers[SESSION_HEADER] = token
    creds = botocore.credentials.Credentials(key[0], key[1])
    if payload is None:
        botocore.auth.S3SigV4Auth(creds, "s3", "us-east-1").add_auth(req)
    else:
        PayloadAuth(creds, payload).add_auth(req)
    prepared = req.prepare()
    return requests.request(method, prepared.url, headers=dict(prepared.headers), data=body,
                            timeout=timeout)


class PayloadAuth(botocore.auth.S3SigV4Auth):
    """Signs the request head with a payload marker (streaming, unsigned) as its hash."""

    def __init__(self, creds, payload):
        super().__init__(creds, "s3", "us-east-1")
        self._payload = payload

    def payload(self, request):
        return self._payload


def raw_head(server, method, path, length, payload=UNSIGNED, key=RW_KEY, fields="", close=True):
    """The head of `method path` with a body of `length` bytes (None: no Content-Length
    field) and the extra `fields` (lines ending in CRLF), signed for `payload`, for a raw
    socket; with `close` the server closes the connection after replying."""
    req = botocore.awsrequest.AWSRequest(method=method, url=server.endpoint + path)
    PayloadAuth(botocore.credentials.Credentials(*key), payload).add_auth(req)
    head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{server.port}\r\n"
    for k, v in req.headers.items():
        head += f"{k}: {v}\r\n"
    if length is not None:
        head += f"Content-Length: {length}\r\n"
    if close:
        head += "Connection: close\r\n"
    return (head + fields + "\r\n").encode()


def read_reply(sock):
    """Reads a reply to its end of stream; returns (status, body)."""
    reply = b""
    while chunk := sock.recv(65536):
        reply += chunk
    head, _, body = reply.partition(b"\r\n\r\n")
    return int(head.split(b" ", 2)[1]), body


class Replies:
    """Reads the replies on a socket one at a time (the socket's timeout bounds each
    wait): framed by Content-Length, chunked, or, with neither, by the end of stream."""

    def __init__(self, sock):
        self.sock = sock
        self.data = b""

    def _more(self):
        chunk = self.sock.recv(65536)
        self.data += chunk
        return bool(chunk)

    def _line(self, sep=b"\r\n"):
        while sep not in self.data:
            if not self._more():
                raise EOFError("connection closed within a reply")
        line, _, self.data = self.data.partition(sep)
        return line

    def head(self):
        """(status, headers with lower-case names) of the next reply; None when the
        stream ends before one."""
        while not self.data:
            if not self._more():
                return None
        lines = self._line(b"\r\n\r\n").decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        return int(lines[0].split(" ", 2)[1]), headers

    def body(self, headers):
        """The body of the reply whose head was `headers`."""
        if "content-length" in headers:
            n = int(headers["content-length"])
            while len(self.data) < n:
                if not self._more():
                    raise EOFError("connection closed within a body")
            body, self.data = self.data[:n], self.data[n:]
            return body
        if headers.get("transfer-encoding", "").lower() == "chunked":
            body = b""
            while n := int(self._line().split(b";")[0], 16):
                while len(self.data) < n + 2:
                    if not self._more():
                        raise EOFError("connection closed within a chunk")
                body, self.data = body + self.data[:n], self.data[n + 2:]
            self._line()
            return body
        while self._more():
            pass
        body, self.data = self.data, b""
        return body

    def next(self):
        """(status, headers, body) of the next reply (an interim one has no body); None
        at the end of stream."""
        head = self.head()
        if head is None:
            return None
        status, headers = head
        return status, headers, b"" if 100 <= status < 200 else self.body(headers)


def read_replies(sock):
    """Reads to the end of stream (the socket's timeout bounds each wait) and splits
    what came into replies; returns [(status, headers with lower-case names, body)]."""
    replies, reader = [], Replies(sock)
    while (reply := reader.next()) is not None:
        replies.append(reply)
    return replies


def _hmac(key, msg):
    return hmac.new(key, msg.encode(), hashlib.sha256).digest()


def signing_key(secret, date, region="us-east-1"):
    k = _hmac(("AWS4" + secret).encode(), date)
    k = _hmac(k, region)
    k = _hmac(k, "s3")
    return _hmac(k, "aws4_request")


def chunked_body(chunks, seed, amz_date, secret, corrupt=None):
    """The aws-chunked encoding of `chunks` plus the final empty chunk, each signature
    chained from `seed`. Chunk number `corrupt` (0-based) gets a wrong signature."""
    scope = f"{amz_date[:8]}/us-east-1/s3/aws4_request"
    key = signing_key(secret, amz_date[:8])
    prev = seed
    out = b""
    for i, data in enumerate(list(chunks) + [b""]):
        to_sign = "\n".join(["AWS4-HMAC-SHA256-PAYLOAD", amz_date, scope, prev, EMPTY_SHA256,
                             hashlib.sha256(data).hexdigest()])
        sig = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
        prev = sig
        if i == corrupt:
            sig = ("0" if sig[0] != "0" else "1") + sig[1:]
        out += f"{len(data):x};chunk-signature={sig}\r\n".encode() + data + b"\r\n"
    return out


def streaming_put(server, path, chunks, key=RW_KEY, token=None, corrupt=None, timeout=None):
    """PUT `path` with an aws-chunked body whose chunks are signed with `key`'s secret
    (a session's secret when `token` is given)."""
    decoded = sum(len(c) for c in chunks)
    headers = {"Content-Encoding": "aws-chunked",
               "X-Amz-Decoded-Content-Length": str(decoded),
               "X-Amz-Content-SHA256": STREAMING}
    req = botocore.awsrequest.AWSRequest(method="PUT", url=server.endpoint + path, headers=headers)
    if token is not None:
        req.headers[SESSION_HEADER] = token
    creds = botocore.credentials.Credentials(key[0], key[1])
    PayloadAuth(creds, STREAMING).add_auth(req)
    seed = req.headers["Authorization"].rsplit("Signature=", 1)[1]
    body = chunked_body(chunks, seed, req.headers["X-Amz-Date"], key[1], corrupt)
    prepared = req.prepare()
    headers = dict(prepared.headers)
    headers["Content-Length"] = str(len(body))
    return requests.put(prepared.url, headers=headers, data=body, timeout=timeout)


def rename_object(server, src, dst, headers=None, key=RW_KEY, timeout=None):
    """RenameObject of `src` onto `dst` in the "data" bucket."""
    return signed(server, "PUT", f"/data/{dst}?renameObject", key=key, timeout=timeout,
                  headers={"x-amz-rename-source": src, **(headers or {})})
