"""A power cut right after each acknowledged write: the bucket lives on a small ext4
file system in a loop-mounted image; after every success reply the image is copied
at once and the copy mounted (replaying its journal, as after a power loss). The copy
must hold what the reply acknowledged. Needs root and a free loop device."""
import contextlib
import os
import shutil
import subprocess

import pytest

from conftest import Quarlo, with_data_bucket
from ondisk import read_record, upload_in_parts
from s3raw import rename_object

MIB = 1024 * 1024


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=60).stdout


@contextlib.contextmanager
def mounted(image, where, options="defaults"):
    """`image` attached to a free loop device and mounted read-write at `where`."""
    os.makedirs(where, exist_ok=True)
    dev = run("losetup", "-f", "--show", image).strip()
    try:
        run("mount", "-t", "ext4", "-o", options, dev, where)
        try:
            yield where
        finally:
            run("umount", where)
    finally:
        run("losetup", "-d", dev)


@contextlib.contextmanager
def after_power_cut(image, workdir):
    """The bucket directory on a copy of `image` as it is at this moment."""
    copy = os.path.join(workdir, "copy.img")
    run("cp", "--sparse=always", image, copy)
    try:
        with mounted(copy, os.path.join(workdir, "copy")) as where:
            yield os.path.join(where, "bucket")
    finally:
        os.remove(copy)


def lost(bucket_dir, present, absent):
    """What the copy lacks: objects with their content and the record of their ETag,
    and the absence of removed keys. A folder marker ("a/") is its directory with its
    record; once removed, its record is gone (its directory may stay for what is below)."""
    problems = []
    for key, (content, etag) in present.items():
        if key.endswith("/"):
            if not os.path.isdir(os.path.join(bucket_dir, key)):
                problems.append(f"{key}: no directory")
                continue
        else:
            try:
                with open(os.path.join(bucket_dir, key), "rb") as f:
                    if f.read() != content:
                        problems.append(f"{key}: other content")
            except OSError as e:
                problems.append(f"{key}: {e.strerror}")
                continue
        try:
            record = read_record(bucket_dir, key)
        except (OSError, ValueError) as e:
            problems.append(f"{key}: record unreadable ({e})")
            continue
        if record.get("etag") != etag:
            problems.append(f"{key}: record has ETag {record.get('etag')}, not {etag}")
    problems += [f"{key}: still there" for key in absent
                 if os.path.lexists(os.path.join(bucket_dir, key) if not key.endswith("/") else
                                    os.path.join(bucket_dir, ".quarlo-meta", key + ".json"))]
    return problems


def steps(server):
    """The writes, in order; each returns what its reply acknowledged: the objects
    present (key -> content, ETag) and the keys gone."""
    s3 = server.client(connect_timeout=5, read_timeout=30)
    first, second = os.urandom(MIB), os.urandom(MIB)
    # No minimum part size is enforced: a small part and a tiny one.
    parts = [os.urandom(64 * 1024), b"tail"]
    copied = {}

    def put(body):
        def write():
            r = s3.put_object(Bucket="data", Key="obj", Body=body)
            return {"obj": (body, r["ETag"].strip('"'))}, []
        return write

    def copy():
        r = s3.copy_object(Bucket="data", Key="copy/obj", CopySource="data/obj")
        copied["etag"] = r["CopyObjectResult"]["ETag"].strip('"')
        return {"copy/obj": (second, copied["etag"])}, []

    def rename():
        assert rename_object(server, "/copy/obj", "moved/obj", timeout=30).status_code == 200
        return {"moved/obj": (second, copied["etag"])}, ["copy/obj"]

    def delete():
        s3.delete_object(Bucket="data", Key="obj")
        return {}, ["obj"]

    def onto_emptied_folder():
        # The rename left the directory copy/ empty; an object takes its path.
        r = s3.put_object(Bucket="data", Key="copy", Body=first)
        return {"copy": (first, r["ETag"].strip('"'))}, ["copy/obj"]

    def put_folder():
        r = s3.put_object(Bucket="data", Key="folder/", Body=b"")
        return {"folder/": (b"", r["ETag"].strip('"'))}, []

    def delete_folder():
        s3.delete_object(Bucket="data", Key="folder/")
        return {}, ["folder/"]

    def delete_many():
        r = s3.delete_objects(Bucket="data", Delete={
            "Objects": [{"Key": "mp"}, {"Key": "moved/obj"}], "Quiet": True})
        assert not r.get("Errors"), r
        return {}, ["mp", "moved/obj"]

    return [
        ("PUT new", put(first)),
        ("PUT overwrite", put(second)),
        ("CompleteMultipartUpload",
         lambda: ({"mp": (b"".join(parts), upload_in_parts(s3, "mp", parts))}, [])),
        ("CopyObject", copy),
        ("RenameObject", rename),
        ("PUT onto an emptied folder", onto_emptied_folder),
        ("PUT folder marker", put_folder),
        ("DELETE folder marker", delete_folder),
        ("DeleteObject", delete),
        ("DeleteObjects", delete_many),
    ]


@pytest.fixture
def disk(tmp_root):
    """A fresh ext4 image and where it is mounted, with a long commit interval so that
    a copy holds only what the server forced to disk."""
    if os.geteuid() != 0 or shutil.which("mkfs.ext4") is None:
        pytest.skip("the power-cut test needs root and mkfs.ext4 to loop-mount an image")
    image = os.path.join(tmp_root, "disk.img")
    run("truncate", "-s", "64M", image)
    run("mkfs.ext4", "-q", image)
    with contextlib.ExitStack() as stack:
        try:
            live = stack.enter_context(mounted(image, os.path.join(tmp_root, "live"), "commit=60"))
        except subprocess.CalledProcessError as e:
            pytest.skip(f"the power-cut test cannot loop-mount an image: {e.stderr.strip()}")
        yield image, live


def test_acknowledged_writes_survive_a_power_cut(tmp_root, disk):
    image, live = disk
    os.mkdir(os.path.join(live, "bucket"))
    s = Quarlo(tmp_root, with_data_bucket(path=os.path.join(live, "bucket")))
    problems = {}
    try:
        for name, write in steps(s):
            run("sync", "-f", live)  # the copy differs from the disk by this write only
            present, absent = write()
            with after_power_cut(image, tmp_root) as bucket_dir:
                if found := lost(bucket_dir, present, absent):
                    problems[name] = found
    finally:
        s.stop()
    assert problems == {}
