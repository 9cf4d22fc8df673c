"""s3cmd against the server: put (single and multipart, one file and a tree), get,
info and del, checked byte for byte; and ls, sync both ways, get --recursive and
del --recursive, whose listings and multi-object deletes s3cmd sends to "/<bucket>/"."""
import os

import pytest

from cliclients import (big_file, client_env, make_tree, run, sha256_file, stored_digests,
                        tree_digests)
from conftest import RW_KEY


class S3cmd:
    """Runs s3cmd with a configuration file of its own (-c): path-style requests to the
    server over plain HTTP, Signature V4 for region us-east-1 (or Signature V2)."""

    def __init__(self, server, home, key=RW_KEY, signature_v2=False):
        self.server = server
        os.makedirs(home, exist_ok=True)
        self.config = os.path.join(home, "s3cfg")
        host = f"127.0.0.1:{server.port}"
        with open(self.config, "w") as f:
            f.write("[default]\n"
                    f"access_key = {key[0]}\n"
                    f"secret_key = {key[1]}\n"
                    f"host_base = {host}\n"
                    # No %(bucket)s in host_bucket: the bucket goes into the path.
                    f"host_bucket = {host}\n"
                    "use_https = False\n"
                    f"signature_v2 = {signature_v2}\n"
                    "bucket_location = us-east-1\n"
                    "max_retries = 1\n")
        self.env = client_env(home)

    def __call__(self, *args, expect_ok=True):
        p = run(["s3cmd", "-c", self.config, "--no-progress", *args], self.env,
                expect_ok=expect_ok)
        return p if not expect_ok else p.stdout


@pytest.fixture(scope="module")
def s3cmd(shared_server, tmp_path_factory):
    return S3cmd(shared_server, str(tmp_path_factory.mktemp("s3cmd-home")))


def test_put_get_info_del(s3cmd, tmp_path):
    server = s3cmd.server
    src = tmp_path / "src"
    sent = make_tree(str(src))
    s3cmd("put", "--recursive", f"{src}/", "s3://data/s3c/tree/")
    assert stored_digests(server, "data", "s3c/tree/") == sent

    # 100 MiB in 16 MiB parts: a multipart upload of 7 parts.
    big, big_sha = big_file()
    s3cmd("put", "--multipart-chunk-size-mb=16", big, "s3://data/s3c/big.bin")
    head = server.client().head_object(Bucket="data", Key="s3c/big.bin")
    assert head["ETag"].endswith('-7"')

    down = tmp_path / "down"
    down.mkdir()
    s3cmd("get", "s3://data/s3c/big.bin", str(down / "big.bin"))
    s3cmd("get", "s3://data/s3c/tree/docs/guide v2.md", str(down / "guide.md"))
    assert sha256_file(down / "big.bin") == big_sha
    assert tree_digests(str(down))["guide.md"] == sent["docs/guide v2.md"]

    # info shows the object, then asks for the bucket's policy, CORS and ACL
    # sub-resources, which the server refuses by design: exit status 77.
    p = s3cmd("info", "s3://data/s3c/tree/readme.txt", expect_ok=False)
    assert "File size: 10" in p.stdout and "MIME type: text/plain" in p.stdout
    assert p.returncode == 77 and "AccessDenied" in p.stderr

    s3cmd("del", "s3://data/s3c/big.bin", "s3://data/s3c/tree/readme.txt")
    del sent["readme.txt"]
    assert stored_digests(server, "data", "s3c/tree/") == sent
    assert stored_digests(server, "data", "s3c/big.bin") == {}
    p = s3cmd("get", "s3://data/s3c/big.bin", str(down / "gone"), expect_ok=False)
    assert p.returncode != 0 and "does not exist" in p.stderr


def test_ls_sync_and_recursive_del(s3cmd, tmp_path):
    server = s3cmd.server
    src = tmp_path / "src"
    sent = make_tree(str(src))
    s3cmd("sync", f"{src}/", "s3://data/sync/")
    assert stored_digests(server, "data", "sync/") == sent
    listed = s3cmd("ls", "--recursive", "s3://data/sync/").splitlines()
    assert sorted(line.split("s3://data/sync/", 1)[1] for line in listed) == sorted(sent)
    # Without --recursive: one level, sub-folders as DIR lines.
    top = s3cmd("ls", "s3://data/sync/").splitlines()
    assert any(line.split() == ["DIR", "s3://data/sync/docs/"] for line in top), top
    assert "s3://data/sync/" in s3cmd("ls", "s3://data")

    (src / "readme.txt").write_bytes(b"changed, and longer than before\n")
    (src / "empty.dat").unlink()
    sent = tree_digests(str(src))
    s3cmd("sync", "--delete-removed", f"{src}/", "s3://data/sync/")
    assert stored_digests(server, "data", "sync/") == sent

    dst = tmp_path / "dst"
    dst.mkdir()
    s3cmd("sync", "s3://data/sync/", f"{dst}/")
    assert tree_digests(str(dst)) == sent
    got = tmp_path / "got"
    got.mkdir()
    s3cmd("get", "--recursive", "s3://data/sync/docs/", f"{got}/")
    assert tree_digests(str(got)) == {k[len("docs/"):]: v for k, v in sent.items()
                                      if k.startswith("docs/")}

    s3cmd("del", "--recursive", "--force", "s3://data/sync/")
    assert stored_digests(server, "data", "sync/") == {}


def test_signature_v2(shared_server, tmp_path):
    """s3cmd signing with Signature V2: put (single and multipart), ls, get, del --recursive."""
    s3v2 = S3cmd(shared_server, str(tmp_path / "home"), signature_v2=True)
    src = tmp_path / "src"
    sent = make_tree(str(src))
    s3v2("put", "--recursive", f"{src}/", "s3://data/s3c-v2/tree/")
    assert stored_digests(shared_server, "data", "s3c-v2/tree/") == sent
    big, big_sha = big_file()
    s3v2("put", "--multipart-chunk-size-mb=32", big, "s3://data/s3c-v2/big.bin")
    listed = s3v2("ls", "--recursive", "s3://data/s3c-v2/").splitlines()
    assert len(listed) == len(sent) + 1
    s3v2("get", "s3://data/s3c-v2/big.bin", str(tmp_path / "big.bin"))
    assert sha256_file(tmp_path / "big.bin") == big_sha
    s3v2("del", "--recursive", "--force", "s3://data/s3c-v2/")
    assert stored_digests(shared_server, "data", "s3c-v2/") == {}
