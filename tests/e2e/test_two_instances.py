"""Two instances serving one bucket directory, as behind a load balancer: what one
writes the other reads at once, writers racing through both leave records that match
their content, parts of one upload may go through either, and a session token from one
works on the other. Each runs over one local directory and over a GlusterFS replica
volume mounted twice; the balanced ones go through HAProxy and through nginx."""
import hashlib
import itertools
import os
import re
import socket
import threading
from concurrent.futures import ThreadPoolExecutor

import boto3
import botocore.config
import pytest

from cluster import HAProxy, GlusterVolume, Nginx, gluster_unavailable
from conftest import RW_KEY, Quarlo, with_data_bucket
from s3raw import Replies, raw_head, signed

# Shorter than the proxies' client timeout (30 s): a client connection left waiting
# for a body fails the test instead of being closed by the proxy in time.
CLIENT_TIMEOUT = 10


@pytest.fixture(scope="module")
def gluster(tmp_path_factory):
    why = gluster_unavailable()
    if why:
        pytest.skip(why)
    volume = GlusterVolume(str(tmp_path_factory.mktemp("gluster")))
    try:
        yield volume
    finally:
        volume.stop()


@pytest.fixture(params=["local", "glusterfs"])
def pair(request, tmp_root):
    if request.param == "local":
        shared = os.path.join(tmp_root, "shared")
        dirs = [shared, shared]
    else:
        volume = request.getfixturevalue("gluster")
        # A directory of its own on the volume for each test.
        sub = os.path.basename(tmp_root)
        dirs = [os.path.join(m, sub) for m in volume.mounts]
    servers = []
    try:
        for name, d in zip(("a", "b"), dirs):
            root = os.path.join(tmp_root, name)
            os.mkdir(root)
            servers.append(Quarlo(root, with_data_bucket(path=os.path.join(d, "data"))))
        yield servers
    finally:
        for s in servers:
            s.stop()


class Balanced:
    """The pair behind a proxy: the endpoint clients are given."""

    def __init__(self, proxy):
        self.proxy = proxy
        self.endpoint = proxy.endpoint
        self.port = proxy.port

    def client(self, key=RW_KEY):
        return boto3.client(
            "s3", endpoint_url=self.endpoint, aws_access_key_id=key[0],
            aws_secret_access_key=key[1], region_name="us-east-1",
            config=botocore.config.Config(s3={"addressing_style": "path"},
                                          retries={"total_max_attempts": 1},
                                          read_timeout=CLIENT_TIMEOUT))


PROXIES = {"haproxy": HAProxy,
           "haproxy-server-close": lambda workdir, ports: HAProxy(workdir, ports, "http-server-close"),
           "nginx": Nginx}


@pytest.fixture(params=list(PROXIES))
def balanced(request, pair, tmp_root):
    proxy = PROXIES[request.param](tmp_root, [s.port for s in pair])
    try:
        yield Balanced(proxy)
    finally:
        proxy.stop()


def md5(data):
    return hashlib.md5(data).hexdigest()


def test_what_one_writes_the_other_reads_at_once(pair):
    a, b = (s.client() for s in pair)
    for i in range(20):
        body = os.urandom(100 + i)
        a.put_object(Bucket="data", Key="k", Body=body, ContentType=f"type/v{i}",
                     Metadata={"round": str(i)})
        got = b.get_object(Bucket="data", Key="k")
        assert got["Body"].read() == body
        assert got["ETag"].strip('"') == md5(body)
        metadata = {k.lower(): v for k, v in got["Metadata"].items()}
        assert (got["ContentType"], metadata) == (f"type/v{i}", {"round": str(i)})
        # Gone on one, gone on the other; made again, the other sees the new version.
        if i % 5 == 4:
            b.delete_object(Bucket="data", Key="k")
            assert "Contents" not in b.list_objects_v2(Bucket="data")
            with pytest.raises(a.exceptions.NoSuchKey):
                a.get_object(Bucket="data", Key="k")


def test_a_directory_the_other_removed_takes_no_write_of_its_own(pair):
    """b keeps the directories it writes into open; a removes one and puts an object at
    its name, or makes it again. b's next write below it is refused as a conflict, or
    lands where a reads it: never in the removed directory."""
    a, b = (s.client() for s in pair)
    b.put_object(Bucket="data", Key="d/first", Body=b"first")
    a.delete_object(Bucket="data", Key="d/first")
    a.delete_object(Bucket="data", Key="d/")  # the emptied folder goes
    a.put_object(Bucket="data", Key="d", Body=b"an object now")
    with pytest.raises(b.exceptions.ClientError) as err:
        b.put_object(Bucket="data", Key="d/second", Body=b"second")
    assert err.value.response["Error"]["Code"] == "PathConflict"
    assert a.get_object(Bucket="data", Key="d")["Body"].read() == b"an object now"

    b.put_object(Bucket="data", Key="e/first", Body=b"first")
    a.delete_object(Bucket="data", Key="e/first")
    a.delete_object(Bucket="data", Key="e/")
    a.put_object(Bucket="data", Key="e/other", Body=b"made again by a")
    b.put_object(Bucket="data", Key="e/second", Body=b"second", ContentType="text/x-b")
    got = a.get_object(Bucket="data", Key="e/second")
    assert (got["Body"].read(), got["ContentType"]) == (b"second", "text/x-b")
    keys = [o["Key"] for o in a.list_objects_v2(Bucket="data", Prefix="e/")["Contents"]]
    assert keys == ["e/other", "e/second"]


def test_racing_writers_leave_records_that_match_their_content(pair):
    """Each writer marks its bodies and its content type; whatever wins a round, the
    record read back belongs to the body read back."""
    clients = [s.client() for s in pair]
    problems = []
    for rnd in range(40):
        barrier = threading.Barrier(4)

        def write(i):
            barrier.wait()
            for n in range(3):
                body = f"writer {i} round {rnd} put {n} ".encode() * 50
                clients[i % 2].put_object(Bucket="data", Key="race", Body=body,
                                          ContentType=f"writer/{i}")

        with ThreadPoolExecutor(4) as pool:
            list(pool.map(write, range(4)))
        for c in clients:
            got = c.get_object(Bucket="data", Key="race")
            body = got["Body"].read()
            writer = re.match(rb"writer (\d+)", body).group(1).decode()
            if got["ContentType"] != f"writer/{writer}" or got["ETag"].strip('"') != md5(body):
                problems.append((rnd, got["ContentType"], writer))
    assert problems == []
    for s in pair:
        assert "does not describe its object" not in s.log_text()


def test_parts_of_one_upload_through_both(pair):
    clients = [s.client() for s in pair]
    upload = clients[0].create_multipart_upload(Bucket="data", Key="big")["UploadId"]
    parts = {n: os.urandom(5 << 20 if n < 16 else 1000) for n in range(1, 17)}

    def send(n):
        r = clients[n % 2].upload_part(Bucket="data", Key="big", UploadId=upload,
                                       PartNumber=n, Body=parts[n])
        return {"PartNumber": n, "ETag": r["ETag"]}

    with ThreadPoolExecutor(8) as pool:
        done = list(pool.map(send, parts))
    listed = clients[1].list_parts(Bucket="data", Key="big", UploadId=upload)["Parts"]
    assert [p["PartNumber"] for p in listed] == list(parts)
    clients[1].complete_multipart_upload(Bucket="data", Key="big", UploadId=upload,
                                         MultipartUpload={"Parts": done})
    body = clients[0].get_object(Bucket="data", Key="big")["Body"].read()
    assert body == b"".join(parts[n] for n in sorted(parts))


def test_session_from_one_works_on_the_other(pair):
    a, b = pair
    r = signed(a, "GET", "/data?session")
    assert r.status_code == 200
    token = re.search(rb"<SessionToken>([^<]*)<", r.content).group(1).decode()
    secret = re.search(rb"<SecretAccessKey>([^<]*)<", r.content).group(1).decode()
    r = signed(b, "PUT", "/data/via-session", key=(RW_KEY[0], secret), token=token, body=b"hi")
    assert r.status_code == 200, r.text
    assert a.client().get_object(Bucket="data", Key="via-session")["Body"].read() == b"hi"


def test_parallel_uploads_and_sessions_through_the_balancer(balanced):
    s3 = balanced.client()
    bodies = {f"up{i}": [os.urandom(5 << 20), os.urandom(1 << 20)] for i in range(6)}

    def upload(key):
        up = s3.create_multipart_upload(Bucket="data", Key=key)["UploadId"]
        done = []
        for n, part in enumerate(bodies[key], 1):
            r = s3.upload_part(Bucket="data", Key=key, UploadId=up, PartNumber=n, Body=part)
            done.append({"PartNumber": n, "ETag": r["ETag"]})
        s3.complete_multipart_upload(Bucket="data", Key=key, UploadId=up,
                                     MultipartUpload={"Parts": done})

    with ThreadPoolExecutor(6) as pool:
        list(pool.map(upload, bodies))
    for key, parts in bodies.items():
        assert s3.get_object(Bucket="data", Key=key)["Body"].read() == b"".join(parts)

    # A session made through the balancer works on whichever instance a request reaches.
    r = signed(balanced, "GET", "/data?session")
    assert r.status_code == 200
    token = re.search(rb"<SessionToken>([^<]*)<", r.content).group(1).decode()
    secret = re.search(rb"<SecretAccessKey>([^<]*)<", r.content).group(1).decode()
    for i in range(6):
        r = signed(balanced, "GET", "/data/up0", key=(RW_KEY[0], secret), token=token)
        assert r.status_code == 200, (i, r.text)
    # Copy and delete through the balancer, read back through it.
    s3.copy_object(Bucket="data", Key="copied", CopySource="data/up1")
    s3.delete_object(Bucket="data", Key="up1")
    keys = [o["Key"] for o in s3.list_objects_v2(Bucket="data")["Contents"]]
    assert keys == ["copied", "up0", "up2", "up3", "up4", "up5"]
    assert s3.get_object(Bucket="data", Key="copied")["Body"].read() == b"".join(bodies["up1"])


def test_early_error_on_an_upload_keeps_the_balanced_connection_usable(balanced):
    """An answer sent before the body was read (the upload is unknown) must leave the
    proxy's client connection usable for the next request."""
    s3 = balanced.client()
    s3.put_object(Bucket="data", Key="k", Body=b"x")
    for size in (1000, 200 << 10, 2 << 20, 20 << 20):
        with pytest.raises(s3.exceptions.NoSuchUpload):
            s3.upload_part(Bucket="data", Key="k", UploadId="0" * 32, PartNumber=1,
                           Body=os.urandom(size))
        assert s3.get_object(Bucket="data", Key="k")["Body"].read() == b"x"


EARLY_ANSWERS = [  # (what, path, signing key, status)
    ("unknown upload", f"/data/k?partNumber=1&uploadId={'0' * 32}", RW_KEY, 404),
    ("bad signature", "/data/refused", (RW_KEY[0], "not-the-secret"), 403),
]


@pytest.mark.parametrize("size", [2 << 20, 20 << 20], ids=["2MiB", "20MiB"])
def test_early_answers_to_large_bodies_leave_the_client_connection_in_step(balanced, size):
    """On the wire: the early answer comes, and the next request is answered, on the same
    connection or, where the answer said so, after the proxy closed it. HAProxy keeps
    the client's connection whenever the body is sent and read; when the client waits
    for 100 Continue, the instance does not ask for a body this large and HAProxy
    closes. nginx reads every body itself and keeps the connection."""
    balanced.client().put_object(Bucket="data", Key="k", Body=b"x")
    body = os.urandom(size)
    next_request = raw_head(balanced, "GET", "/data/k", None, close=False)
    for (what, path, key, status), expect in itertools.product(EARLY_ANSWERS, (False, True)):
        case = (what, "expect" if expect else "no expect")
        fields = "Expect: 100-continue\r\n" if expect else ""
        sock = socket.create_connection(("127.0.0.1", balanced.port), timeout=CLIENT_TIMEOUT)
        try:
            replies = Replies(sock)
            sock.sendall(raw_head(balanced, "PUT", path, size, key=key, fields=fields,
                                  close=False))
            if not expect:
                sock.sendall(body)
            got, headers = replies.head()
            if got == 100:
                sock.sendall(body)
                got, headers = replies.head()
            replies.body(headers)
            assert got == status, case
            closing = headers.get("connection", "").lower() == "close"
            assert closing == (expect and isinstance(balanced.proxy, HAProxy)), case
            if closing:
                assert sock.recv(1) == b"", case  # closed at once, not left waiting
                sock.close()
                sock = socket.create_connection(("127.0.0.1", balanced.port),
                                                timeout=CLIENT_TIMEOUT)
                replies = Replies(sock)
            sock.sendall(next_request)
            assert replies.next()[::2] == (200, b"x"), case
        finally:
            sock.close()
