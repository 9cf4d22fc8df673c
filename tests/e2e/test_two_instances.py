"""Two instances serving one bucket directory, as behind a load balancer: what one
writes the other reads at once, writers racing through both leave records that match
their content, parts of one upload may go through either, and a session token from one
works on the other."""
import hashlib
import os
import re
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import RW_KEY, Quarlo, with_data_bucket
from s3raw import signed


@pytest.fixture
def pair(tmp_root):
    shared = os.path.join(tmp_root, "shared", "data")
    servers = []
    try:
        for name in ("a", "b"):
            root = os.path.join(tmp_root, name)
            os.mkdir(root)
            servers.append(Quarlo(root, with_data_bucket(path=shared)))
        yield servers
    finally:
        for s in servers:
            s.stop()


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
