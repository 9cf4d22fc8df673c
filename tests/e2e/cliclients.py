"""Helpers for driving the command-line S3 clients (AWS CLI, rclone, s3cmd) against a
running server: a clean environment, a checked runner, a local tree to upload and the
digests that compare what was sent with what came back or was stored."""
import atexit
import functools
import hashlib
import os
import shutil
import subprocess
import tempfile

BIG_SIZE = 100 << 20

# Variables of the machine that would change what a client does: credentials, profiles,
# endpoints, and AWS_CA_BUNDLE, which makes rclone's S3 backend fail outright over plain
# HTTP ("unable to load custom CA bundle").
_FOREIGN_PREFIXES = ("AWS_", "RCLONE_", "S3CMD")


def client_env(home, **extra):
    """The environment for a client process: the caller's minus every AWS_*, RCLONE_*
    and S3CMD* variable, HOME set to `home` (so no configuration of the user is read),
    plus `extra`."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(_FOREIGN_PREFIXES)}
    env["HOME"] = home
    env.update(extra)
    return env


def run(args, env, timeout=240, expect_ok=True, cwd=None):
    """Runs a client to completion (in the directory `cwd` when given); returns the
    CompletedProcess (text). With `expect_ok` a non-zero exit fails the test with the
    client's output."""
    p = subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout,
                       stdin=subprocess.DEVNULL, cwd=cwd)
    if expect_ok:
        assert p.returncode == 0, (f"{' '.join(args)} exited {p.returncode}\n"
                                   f"stdout: {p.stdout[-3000:]}\nstderr: {p.stderr[-3000:]}")
    return p


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def tree_digests(root):
    """{relative path with "/" separators: sha256} of every file below `root`."""
    out = {}
    for d, _, files in os.walk(root):
        for name in files:
            path = os.path.join(d, name)
            out[os.path.relpath(path, root).replace(os.sep, "/")] = sha256_file(path)
    return out


# Names a user's tree holds: nesting, spaces, a plus sign, non-ASCII letters, shell and
# URL punctuation. Contents differ in size, one is empty.
TREE = {
    "readme.txt": b"top level\n",
    "empty.dat": b"",
    "docs/guide v2.md": b"# Guide\n" * 300,
    "docs/a+b=c.txt": b"plus and equals\n",
    "docs/deep/er/notes (1).txt": b"parentheses\n",
    "photos/zo\u00eb/caf\u00e9.bin": bytes(range(256)) * 40,
    "photos/100% & more.txt": b"percent and ampersand\n",
}


def make_tree(root, files=TREE):
    """Writes `files` (relative path: bytes) below `root`; returns their digests."""
    for rel, data in files.items():
        path = os.path.join(root, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return tree_digests(root)


def stored_digests(server, bucket, prefix):
    """{key below `prefix`: sha256} of the objects the server stored (read through
    boto3, so the check does not depend on the client under test)."""
    s3 = server.client()
    out = {}
    for page in s3.get_paginator("list_objects_v2").paginate(Bucket=bucket, Prefix=prefix):
        for o in page.get("Contents", []):
            body = s3.get_object(Bucket=bucket, Key=o["Key"])["Body"].read()
            out[o["Key"][len(prefix):]] = hashlib.sha256(body).hexdigest()
    return out


@functools.lru_cache(maxsize=None)
def big_file():
    """A 100 MiB file of random bytes, written once per test process; returns
    (path, sha256). Clients send it as a multipart upload."""
    d = tempfile.mkdtemp(prefix="quarlo-e2e-big-")
    atexit.register(shutil.rmtree, d, ignore_errors=True)
    path = os.path.join(d, "big.bin")
    h = hashlib.sha256()
    with open(path, "wb") as f:
        for _ in range(BIG_SIZE >> 20):
            block = os.urandom(1 << 20)
            h.update(block)
            f.write(block)
    return path, h.hexdigest()
