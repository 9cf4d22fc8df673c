"""Durable writes and consistent reads: readers racing writers of one key see one
version at a time, a SIGKILL in the middle of every kind of write leaves only
objects whose content matches their ETag, a write that fails changes nothing
visible, a part upload aborted halfway answers NoSuchUpload, and the per-bucket
fsync switch."""
import os
import random
import socket
import threading
import time
from collections import defaultdict
from concurrent.futures import ThreadPoolExecutor

import botocore.exceptions
import pytest

from conftest import Quarlo, poll_until, with_data_bucket
from ondisk import TEMP_NAME, md5hex, multipart_etag, temp_files, upload_in_parts
from s3raw import raw_head, read_reply, rename_object, streaming_put

# Every client call of the racing tests is bounded: a server that stops answering
# fails the test instead of hanging it.
TIMEOUTS = {"connect_timeout": 2, "read_timeout": 10}


def etag_of(reply):
    return reply["ETag"].strip('"')


# ---- Readers racing writers of one key.

class Overwrites:
    """Writers overwriting one key; `sizes` maps the ETag of every body ever sent to
    its size, filled before the body is sent so that a reader can never see an ETag
    it does not know."""

    KEY = "hot"

    def __init__(self):
        self.sizes = {}
        self.lock = threading.Lock()
        self.in_flight = 0
        self.done = 0
        self.serial = 0
        self.stop = threading.Event()

    def write_one(self, s3):
        with self.lock:
            self.serial += 1
            size = 1 + 61 * self.serial  # every body has a size of its own
        body = os.urandom(size)
        with self.lock:
            self.sizes[md5hex(body)] = size
            self.in_flight += 1
        try:
            s3.put_object(Bucket="data", Key=self.KEY, Body=body)
        finally:
            with self.lock:
                self.in_flight -= 1
                self.done += 1

    def writer(self, s3):
        while not self.stop.is_set():
            self.write_one(s3)

    def progress(self):
        with self.lock:
            return self.in_flight, self.done


def read_get(s3, sizes):
    got = s3.get_object(Bucket="data", Key=Overwrites.KEY)
    return md5hex(got["Body"].read()) == etag_of(got)


def read_head(s3, sizes):
    head = s3.head_object(Bucket="data", Key=Overwrites.KEY)
    return sizes.get(etag_of(head)) == head["ContentLength"]


def read_list(s3, sizes):
    entries = s3.list_objects_v2(Bucket="data")["Contents"]
    return all(sizes.get(etag_of(e)) == e["Size"] for e in entries)


READS = {"GET": read_get, "HEAD": read_head, "LIST": read_list}


def test_reads_show_one_version(server):
    load = Overwrites()
    load.write_one(server.client(**TIMEOUTS))
    counts = {kind: {"reads": 0, "overlapped": 0, "mismatches": 0} for kind in READS}

    def reader(kind):
        s3, read, c = server.client(**TIMEOUTS), READS[kind], counts[kind]
        while not load.stop.is_set():
            before = load.progress()
            ok = read(s3, load.sizes)
            c["reads"] += 1
            c["overlapped"] += before[0] > 0 or load.progress()[1] != before[1]
            c["mismatches"] += not ok

    with ThreadPoolExecutor(6) as pool:
        jobs = [pool.submit(load.writer, server.client(**TIMEOUTS)) for _ in range(3)]
        jobs += [pool.submit(reader, kind) for kind in READS]
        time.sleep(3)
        load.stop.set()
        for job in jobs:
            job.result()
    assert all(c["overlapped"] >= 10 for c in counts.values()), counts
    assert all(c["mismatches"] == 0 for c in counts.values()), counts
    # Quiet again: every kind of read agrees (the checks themselves are sound).
    assert all(read(server.client(), load.sizes) for read in READS.values())


# ---- SIGKILL in the middle of writes.

CRASH_KEYS = ["k1", "k2", "d/k3", "d/e/k4", "k5"]
# Folder markers over the folders of CRASH_KEYS, and objects at the folders' paths
# (refused while a folder holds anything, stored once it was emptied).
FOLDER_KEYS = ["d/", "d/e/"]
FOLDER_PATHS = ["d", "d/e"]


def crash_ops(server, rng, produced):
    """One operation of each kind, each on random keys; `produced` collects, for
    every multipart ETag, the MD5s of the bodies made for it."""
    s3 = server.client(**TIMEOUTS)

    def key():
        return rng.choice(CRASH_KEYS)

    def body():
        return os.urandom(rng.randint(0, 64 * 1024))

    def put():
        s3.put_object(Bucket="data", Key=key(), Body=body())

    def streaming():
        streaming_put(server, f"/data/{key()}", [body(), body()], timeout=10)

    def multipart():
        parts = [body(), body()]
        produced[multipart_etag(parts)].add(md5hex(b"".join(parts)))
        upload_in_parts(s3, key(), parts)

    def copy():
        s3.copy_object(Bucket="data", Key=key(), CopySource=f"data/{key()}")

    def rename():
        rename_object(server, f"/{key()}", key(), timeout=10)

    def folder():
        s3.put_object(Bucket="data", Key=rng.choice(FOLDER_KEYS), Body=b"")

    def delete():
        s3.delete_object(Bucket="data", Key=rng.choice(CRASH_KEYS + FOLDER_KEYS + FOLDER_PATHS))

    def onto_folder():
        s3.put_object(Bucket="data", Key=rng.choice(FOLDER_PATHS), Body=body())

    return [put, streaming, multipart, copy, rename, folder, delete, onto_folder]


def run_until_stopped(op, stop):
    while not stop.is_set():
        try:
            op()
        except Exception:  # refused, reset, NoSuchKey: the server may be gone any moment
            pass


def listed_problems(server, produced):
    """What is wrong with the objects the server lists: a listed key that cannot be
    read, a temporary name, a body that does not belong to its ETag."""
    s3 = server.client(**TIMEOUTS)
    problems = []
    for page in s3.get_paginator("list_objects_v2").paginate(Bucket="data"):
        for entry in page.get("Contents", []):
            key = entry["Key"]
            if TEMP_NAME.search(key):
                problems.append(f"{key}: a temporary file is listed")
                continue
            try:
                got = s3.get_object(Bucket="data", Key=key)
            except botocore.exceptions.ClientError as e:
                problems.append(f"{key}: listed, but GET answers {e.response['Error']['Code']}")
                continue
            etag, digest = etag_of(got), md5hex(got["Body"].read())
            if etag != etag_of(entry):
                problems.append(f"{key}: listed with ETag {etag_of(entry)}, read with {etag}")
            made = produced.get(etag, ()) if "-" in etag else {etag}
            if digest not in made:
                problems.append(f"{key}: body does not belong to ETag {etag}")
    return problems


def test_sigkill_leaves_consistent_objects(tmp_root):
    rng = random.Random()
    produced = defaultdict(set)
    problems, rounds = [], 0
    deadline = time.monotonic() + 30
    s = Quarlo(tmp_root)
    try:
        while rounds < 12 and time.monotonic() < deadline:
            stop = threading.Event()
            threads = [threading.Thread(target=run_until_stopped, args=(op, stop))
                       for op in crash_ops(s, random.Random(rng.random()), produced)]
            for t in threads:
                t.start()
            time.sleep(rng.uniform(0.2, 1.0))
            s.kill()
            stop.set()
            for t in threads:
                t.join(timeout=30)
            s = Quarlo(tmp_root)
            rounds += 1
            problems += [f"round {rounds}: {p}" for p in listed_problems(s, produced)]
    finally:
        s.stop()
    assert problems == [], f"{len(problems)} problems in {rounds} rounds"


# ---- A failed write, an aborted part, the fsync switch.

def test_failed_put_keeps_the_previous_object(server):
    bucket = os.path.join(server.root, "data")
    os.makedirs(os.path.join(bucket, "sub"))
    with open(os.path.join(bucket, "sub", "k"), "wb") as f:
        f.write(b"original")
    # A file where the record's directory belongs: the record cannot be written.
    os.makedirs(os.path.join(bucket, ".quarlo-meta"), exist_ok=True)
    with open(os.path.join(bucket, ".quarlo-meta", "sub"), "wb"):
        pass
    s3 = server.client()
    with pytest.raises(botocore.exceptions.ClientError) as e:
        s3.put_object(Bucket="data", Key="sub/k", Body=b"replacement")
    assert e.value.response["ResponseMetadata"]["HTTPStatusCode"] == 500
    assert e.value.response["Error"]["Code"] == "InternalError"
    got = s3.get_object(Bucket="data", Key="sub/k")
    assert (got["Body"].read(), etag_of(got)) == (b"original", md5hex(b"original"))
    assert os.listdir(os.path.join(bucket, "sub")) == ["k"]


def writing_under(server, directory):
    """True while the server holds a file open below `directory` (its own handle on the
    directory aside), named or not."""
    fds = f"/proc/{server.proc.pid}/fd"
    links = []
    for fd in os.listdir(fds):
        try:
            links.append(os.readlink(os.path.join(fds, fd)))
        except FileNotFoundError:
            pass  # closed meanwhile
    return any(link.startswith(directory + "/") for link in links)


def test_part_aborted_while_arriving_answers_no_such_upload(server):
    s3 = server.client(**TIMEOUTS)
    bucket = os.path.join(server.root, "data")
    up = s3.create_multipart_upload(Bucket="data", Key="big")["UploadId"]
    body = os.urandom(1024 * 1024)
    half = len(body) // 2
    path = f"/data/big?partNumber=1&uploadId={up}"
    with socket.create_connection(("127.0.0.1", server.port), timeout=30) as sock:
        sock.sendall(raw_head(server, "PUT", path, len(body)) + body[:half])
        poll_until(lambda: writing_under(server, bucket), what="the part upload to start")
        s3.abort_multipart_upload(Bucket="data", Key="big", UploadId=up)
        sock.sendall(body[half:])
        status, reply = read_reply(sock)
    assert status == 404, reply
    assert b"<Code>NoSuchUpload</Code>" in reply
    assert not os.path.exists(os.path.join(bucket, ".quarlo-multipart", up))
    assert temp_files(bucket) == []


@pytest.mark.parametrize("setting", ["false", "true"])
def test_fsync_setting_is_accepted(tmp_root, setting):
    s = Quarlo(tmp_root, with_data_bucket(f"fsync = {setting}\n"))
    try:
        s3 = s.client()
        s3.put_object(Bucket="data", Key="f", Body=b"round trip")
        assert s3.get_object(Bucket="data", Key="f")["Body"].read() == b"round trip"
    finally:
        s.stop()
