"""What clients see of the route table and the request frame: router replies, denied
sub-resources, request IDs and the per-request TRACE record."""
import http.client
import re
import tempfile

import pytest
import requests

from conftest import Quarlo, poll_until
from s3raw import signed

DENIED = ["acl", "policy", "cors", "lifecycle", "logging", "notification", "replication",
          "tagging", "versioning", "website", "location", "encryption", "object-lock",
          "publicAccessBlock", "requestPayment", "accelerate", "inventory", "metrics",
          "analytics", "intelligent-tiering", "ownershipControls", "legal-hold", "retention",
          "torrent", "restore", "select", "attributes"]

REQUEST_ID = re.compile(r"[0-9a-f]{16}")


@pytest.fixture(scope="module")
def srv():
    """A server that logs every request (TRACE); tests only read, except for the
    objects "k" and "keep" they create."""
    with tempfile.TemporaryDirectory(prefix="quarlo-e2e-") as d:
        s = Quarlo(d, loglevel="trace")
        c = s.client()
        c.put_object(Bucket="data", Key="k", Body=b"hello")
        c.put_object(Bucket="data", Key="keep", Body=b"kept")
        yield s
        s.stop()


def raw(server, method, target, headers=None):
    """Sends `target` exactly as given; returns (status, headers, body)."""
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    try:
        conn.request(method, target, headers=headers or {})
        r = conn.getresponse()
        return r.status, r.headers, r.read()
    finally:
        conn.close()


@pytest.mark.parametrize("target, location", [
    ("//data/k?x=1&y", "/data/k?x=1&y"),
    ("/data/./k", "/data/k"),
    ("/data/sub/../k", "/data/k"),
    ("/data//k/", "/data/k/"),
    ("/data/..", "/"),
])
def test_unclean_paths_are_redirected(srv, target, location):
    status, headers, _ = raw(srv, "GET", target)
    assert status == 301
    assert headers["Location"] == location
    assert REQUEST_ID.fullmatch(headers["X-Amz-Request-Id"])


@pytest.mark.parametrize("method, target, allow", [
    ("PUT", "/", "GET, HEAD"),
    ("DELETE", "/", "GET, HEAD"),
    ("PATCH", "/data", "DELETE, GET, HEAD, OPTIONS, POST, PUT"),
    ("PATCH", "/data/k", "DELETE, GET, HEAD, OPTIONS, POST, PUT"),
    ("PATCH", "/data/", "DELETE, GET, HEAD, OPTIONS, POST, PUT"),
])
def test_other_methods_get_405(srv, method, target, allow):
    status, headers, body = raw(srv, method, target)
    assert (status, body) == (405, b"Method Not Allowed\n")
    assert headers["Allow"] == allow
    assert headers["Content-Type"] == "text/plain; charset=utf-8"
    assert headers["X-Content-Type-Options"] == "nosniff"
    assert REQUEST_ID.fullmatch(headers["X-Amz-Request-Id"])


def test_unknown_bucket_404_carries_the_request_id(srv):
    status, headers, body = raw(srv, "GET", "/nosuchbucket")
    assert status == 404
    rid = headers["X-Amz-Request-Id"]
    assert REQUEST_ID.fullmatch(rid)
    assert b"<Code>NoSuchBucket</Code>" in body and f"<RequestId>{rid}</RequestId>".encode() in body


def test_request_ids_are_fresh_and_on_every_reply(srv):
    ids = []
    for method, target in [("GET", "/"), ("HEAD", "/"), ("HEAD", "/data"), ("HEAD", "/data/k"),
                           ("GET", "/public"), ("GET", "/public"), ("GET", "//x")]:
        _, headers, _ = raw(srv, method, target)
        ids.append(headers["X-Amz-Request-Id"])
    assert all(REQUEST_ID.fullmatch(i) for i in ids)
    assert len(set(ids)) == len(ids)


@pytest.mark.parametrize("method, query, body", [
    ("GET", "?list-type=2&delimiter=/", b""),
    ("GET", "?delimiter=/&max-keys=1", b""),
    ("HEAD", "", b""),
    ("POST", "?delete", b"<Delete><Object><Key>absent</Key></Object></Delete>"),
    ("PUT", "", b""),
])
def test_trailing_slash_is_the_bucket(srv, method, query, body):
    """s3cmd and the JavaScript SDK send bucket requests to "/<bucket>/"."""
    slash = signed(srv, method, "/data/" + query, body=body)
    bare = signed(srv, method, "/data" + query, body=body)
    drop_ids = re.compile(rb"<(RequestId|Resource)>[^<]*</\1>")
    assert slash.status_code == bare.status_code != 400
    assert drop_ids.sub(b"", slash.content) == drop_ids.sub(b"", bare.content)


def test_asterisk_target_is_refused(srv):
    status, headers, body = raw(srv, "OPTIONS", "*")
    assert (status, body) == (400, b"")


# ---- Denied sub-resources: refused before authentication, even for the owner.

def access_denied(r):
    return r.status_code == 403 and b"<Code>AccessDenied</Code>" in r.content \
        and b"<Message>Access Denied</Message>" in r.content


@pytest.mark.parametrize("name", DENIED)
def test_denied_sub_resources(srv, name):
    for method, path in [("GET", "/data"), ("GET", "/data/k"), ("PUT", "/data/k"),
                         ("POST", "/data/k"), ("DELETE", "/data/keep")]:
        if (method, path, name) == ("GET", "/data/k", "tagging"):
            continue  # GetObjectTagging, below
        r = signed(srv, method, f"{path}?{name}")
        assert access_denied(r), (method, path, r.status_code, r.content)
    assert srv.client().get_object(Bucket="data", Key="keep")["Body"].read() == b"kept"


def test_object_tags_read_as_an_empty_set(srv):
    """Tags are not kept: reading them answers an empty set (so that clients which copy
    tags along go on), setting or removing them stays refused."""
    r = signed(srv, "GET", "/data/k?tagging")
    assert r.status_code == 200, r.content
    assert r.content.endswith(b'<Tagging xmlns="http://s3.amazonaws.com/doc/2006-03-01/">'
                              b"<TagSet></TagSet></Tagging>")
    assert srv.client().get_object_tagging(Bucket="data", Key="k")["TagSet"] == []
    missing = signed(srv, "GET", "/data/nosuchkey?tagging")
    assert missing.status_code == 404 and b"<Code>NoSuchKey</Code>" in missing.content
    assert requests.get(srv.endpoint + "/data/k?tagging").status_code == 403  # unsigned
    assert access_denied(signed(srv, "GET", "/data/k?tagging&acl"))
    assert access_denied(signed(srv, "PUT", "/data/k?tagging"))


@pytest.mark.parametrize("method, path", [
    ("PUT", "/data"), ("DELETE", "/data"), ("PUT", "/nosuchbucket"), ("DELETE", "/nosuchbucket"),
    ("POST", "/data"), ("POST", "/data/k"),
])
def test_bucket_creation_and_deletion_are_refused(srv, method, path):
    assert access_denied(signed(srv, method, path))
    assert access_denied(requests.request(method, srv.endpoint + path))


@pytest.mark.parametrize("path, status", [
    ("/data/k?acl", 200),           # HEAD is never dispatched: an ordinary HeadObject
    ("/data?acl", 200),             # HeadBucket
])
def test_head_ignores_denied_names(srv, path, status):
    assert signed(srv, "HEAD", path).status_code == status


def test_session_before_denied_test(srv):
    r = signed(srv, "GET", "/data?session&acl")
    assert r.status_code == 200 and b"<SessionToken>" in r.content


def test_unknown_query_names_are_ignored(srv):
    r = signed(srv, "GET", "/data?no-such-thing&x=1")
    assert r.status_code == 200 and b"<ListBucketResult" in r.content
    # ?uploads on the bucket lists the multipart uploads.
    r = signed(srv, "GET", "/data?uploads")
    assert r.status_code == 200 and b"<ListMultipartUploadsResult" in r.content


# ---- The TRACE "request" record.

def record_for(server, rid):
    return poll_until(lambda: [r for r in server.records()
                               if r.get("msg") == "request" and r.get("request_id") == rid],
                      what="request record")[0]


def test_request_record(srv):
    status, headers, _ = raw(srv, "GET", "/public/a%20b?x=1&y=%41")
    rec = record_for(srv, headers["X-Amz-Request-Id"])
    # The defined fields in their order, then what operators asked for beside them.
    assert list(rec) == ["time", "level", "msg", "method", "path", "query", "status",
                         "duration_ms", "request_id", "operation", "remote_addr",
                         "access_key_id", "request_bytes", "response_bytes", "user_agent"]
    assert rec["level"] == "TRACE"
    assert (rec["method"], rec["path"], rec["query"], rec["status"]) == (
        "GET", "/public/a b", "x=1&y=%41", status)
    assert isinstance(rec["duration_ms"], int) and rec["duration_ms"] >= 0


@pytest.mark.parametrize("target, status", [("PATCH", 405), ("GET", 301)])
def test_router_replies_are_logged(srv, target, status):
    path = "/data" if target == "PATCH" else "//data"
    _, headers, _ = raw(srv, target, path)
    assert record_for(srv, headers["X-Amz-Request-Id"])["status"] == status


def test_signature_and_token_values_are_cut_from_the_logged_query(srv):
    url = srv.client(signature_version="s3v4").generate_presigned_url(
        "get_object", Params={"Bucket": "data", "Key": "k"})
    r = requests.get(url)
    assert r.status_code == 200 and r.content == b"hello"
    query = record_for(srv, r.headers["X-Amz-Request-Id"])["query"]
    signature = re.search(r"X-Amz-Signature=([0-9a-f]{64})", url).group(1)
    assert signature not in query
    assert re.search(r"(^|&)X-Amz-Signature=(&|$)", query)
    assert "X-Amz-Credential=" in query and "X-Amz-Expires=" in query

    r = requests.get(srv.endpoint + "/public?X-Amz-S3session-Token=topsecret&list-type=2")
    query = record_for(srv, r.headers["X-Amz-Request-Id"])["query"]
    assert query == "X-Amz-S3session-Token=&list-type=2"
    assert "topsecret" not in srv.log_text()
