"""s3fs (a FUSE file system over a bucket) against the server: mkdir -p, files written
and read through the mount, mv of a directory, ls -R and rm -r, checked through boto3
and on disk. s3fs keeps directories as folder markers ("a/b/") with the content type
application/x-directory."""
import hashlib
import os
import shutil
import subprocess
import time

import pytest

from cliclients import client_env, make_tree, run, tree_digests
from conftest import RW_KEY, stop_process

FILES = {
    "b/c/notes.txt": b"written through the mount\n",
    "b/c/empty.dat": b"",
    "b/photo.bin": os.urandom(3 << 20),
    "top.txt": b"top level\n",
}


class Mount:
    """The "data" bucket mounted with s3fs in the foreground (-f); `stop` unmounts it
    and ends the process."""

    def __init__(self, server, workdir, key=RW_KEY):
        self.path = os.path.join(workdir, "mnt")
        home = os.path.join(workdir, "home")
        os.makedirs(self.path)
        os.makedirs(home)
        passwd = os.path.join(workdir, "passwd")
        with open(os.open(passwd, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(f"{key[0]}:{key[1]}\n")
        self.log = open(os.path.join(workdir, "s3fs.log"), "w+")
        options = ",".join([
            f"url=http://127.0.0.1:{server.port}", "use_path_request_style", "sigv4",
            "endpoint=us-east-1", f"passwd_file={passwd}",
            # Every look at a file asks the server, so what boto3 sees is what s3fs sees.
            "max_stat_cache_size=0",
        ])
        self.proc = subprocess.Popen(["s3fs", "data", self.path, "-f", "-o", options],
                                     env=client_env(home), stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while not os.path.ismount(self.path):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                pytest.fail(f"s3fs did not mount the bucket:\n{self.output()}")
            time.sleep(0.05)

    def output(self):
        self.log.seek(0)
        return self.log.read()[-5000:]

    def stop(self):
        if os.path.ismount(self.path):
            subprocess.run(["fusermount", "-u", self.path], capture_output=True, timeout=30)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            stop_process(self.proc, 10)
        self.log.close()


@pytest.fixture
def mount(server, tmp_path):
    if not os.path.exists("/dev/fuse"):
        pytest.skip("s3fs needs /dev/fuse, which this machine does not have")
    if os.geteuid() != 0:
        pytest.skip("mounting a FUSE file system here needs root")
    assert shutil.which("s3fs") and shutil.which("fusermount"), (
        "s3fs is not installed: run scripts/install-deps --test")
    m = Mount(server, str(tmp_path))
    yield m
    m.stop()


def stored(server):
    """{key: sha256 or "dir"} of everything in the bucket, read through boto3."""
    s3 = server.client()
    out = {}
    for o in s3.list_objects_v2(Bucket="data").get("Contents", []):
        if o["Key"].endswith("/"):
            assert o["Size"] == 0
            head = s3.head_object(Bucket="data", Key=o["Key"])
            assert head["ContentType"] == "application/x-directory", o["Key"]
            out[o["Key"]] = "dir"
        else:
            body = s3.get_object(Bucket="data", Key=o["Key"])["Body"].read()
            out[o["Key"]] = hashlib.sha256(body).hexdigest()
    return out


def in_bucket(digests, prefix, dirs):
    want = {prefix + k: v for k, v in digests.items()}
    want.update({prefix + d: "dir" for d in dirs})
    return want


def test_directories_files_move_and_removal(server, mount):
    env = client_env(os.path.dirname(mount.path))
    a = os.path.join(mount.path, "a")
    run(["mkdir", "-p", os.path.join(a, "b", "c")], env)
    sent = make_tree(a, FILES)
    assert tree_digests(a) == sent  # read back through the mount
    assert stored(server) == in_bucket(sent, "a/", ["", "b/", "b/c/"])
    bucket = os.path.join(server.root, "data")
    assert os.path.isdir(os.path.join(bucket, "a", "b", "c"))
    assert os.path.isfile(os.path.join(bucket, ".quarlo-meta", "a", "b", "c", ".json"))

    # mv of a directory: s3fs copies every object below it and deletes the originals.
    run(["mv", os.path.join(a, "b"), os.path.join(a, "moved")], env)
    moved = {k.replace("b/", "moved/", 1): v for k, v in sent.items()}
    assert stored(server) == in_bucket(moved, "a/", ["", "moved/", "moved/c/"])
    listing = run(["ls", "-R", mount.path], env).stdout
    for name in ["a:", "moved", "notes.txt", "photo.bin", "top.txt"]:
        assert name in listing, listing
    assert not os.path.exists(os.path.join(a, "b"))

    run(["rm", "-r", a], env)
    assert stored(server) == {}
    assert sorted(os.listdir(bucket)) == [".quarlo-meta", ".quarlo-multipart"]
    assert os.listdir(mount.path) == []
