"""rclone's S3 backend against the server: copy, sync both ways, check (the MD5 sums of
both sides agree), lsf, cat with a range, delete, a 100 MiB multipart upload, and
server-side copies of it in parts and whole."""
import hashlib
import os

import pytest

from cliclients import big_file, client_env, make_tree, run, stored_digests, tree_digests
from conftest import RW_KEY


class Rclone:
    """Runs rclone with a configuration file of its own holding the remote "quarlo"."""

    def __init__(self, server, home, key=RW_KEY):
        self.server = server
        os.makedirs(home, exist_ok=True)
        self.config = os.path.join(home, "rclone.conf")
        with open(self.config, "w") as f:
            f.write("[quarlo]\n"
                    "type = s3\n"
                    "provider = Other\n"
                    f"access_key_id = {key[0]}\n"
                    f"secret_access_key = {key[1]}\n"
                    f"endpoint = {server.endpoint}\n"
                    "region = us-east-1\n"
                    "force_path_style = true\n"
                    # Buckets come from the server's configuration and cannot be created
                    # through the API (PUT /bucket is refused): never try.
                    "no_check_bucket = true\n")
        self.env = client_env(home, TZ="UTC")  # lsl shows local times

    def __call__(self, *args, expect_ok=True):
        p = run(["rclone", "--config", self.config, "--retries", "1",
                 "--low-level-retries", "1", *args], self.env, expect_ok=expect_ok)
        return p if not expect_ok else p.stdout


@pytest.fixture(scope="module")
def rclone(shared_server, tmp_path_factory):
    return Rclone(shared_server, str(tmp_path_factory.mktemp("rclone-home")))


def test_copy_sync_check_delete(rclone, tmp_path):
    server = rclone.server
    src = tmp_path / "src"
    sent = make_tree(str(src))
    rclone("copy", str(src), "quarlo:data/rc")
    assert stored_digests(server, "data", "rc/") == sent
    assert sorted(rclone("lsf", "-R", "--files-only", "quarlo:data/rc").splitlines()) == sorted(sent)

    # check compares sizes and MD5 sums (the ETags of single uploads) of every file.
    p = rclone("check", str(src), "quarlo:data/rc", expect_ok=False)
    assert p.returncode == 0, p.stderr
    assert f"{len(sent)} matching files" in p.stderr
    assert "hashes could not be checked" not in p.stderr

    # A changed file, a new one and a deleted one: sync makes the remote equal again.
    (src / "readme.txt").write_bytes(b"changed, and longer than before\n")
    (src / "docs" / "new file.txt").write_bytes(b"new\n")
    (src / "photos" / "100% & more.txt").unlink()
    sent = tree_digests(str(src))
    rclone("sync", str(src), "quarlo:data/rc")
    assert stored_digests(server, "data", "rc/") == sent
    rclone("check", str(src), "quarlo:data/rc")

    # Only the modification time changed: rclone rewrites the object's metadata with a
    # server-side copy onto itself instead of uploading again.
    os.utime(src / "readme.txt", (1577836800, 1577836800))
    rclone("sync", str(src), "quarlo:data/rc")
    assert rclone("lsl", "quarlo:data/rc/readme.txt").split()[1:3] == ["2020-01-01",
                                                                         "00:00:00.000000000"]
    assert stored_digests(server, "data", "rc/") == sent

    dst = tmp_path / "dst"
    rclone("sync", "quarlo:data/rc", str(dst))
    assert tree_digests(str(dst)) == sent

    # A ranged read.
    guide = (src / "docs" / "guide v2.md").read_bytes()
    assert rclone("cat", "--offset", "100", "--count", "50",
                  "quarlo:data/rc/docs/guide v2.md").encode() == guide[100:150]

    rclone("delete", "quarlo:data/rc")
    assert stored_digests(server, "data", "rc/") == {}
    assert rclone("lsf", "-R", "--files-only", "quarlo:data/rc") == ""


def test_multipart_upload_and_download(rclone, tmp_path):
    big, big_sha = big_file()
    # Below the cut-off (200 MiB by default) rclone sends one PUT; a 16 MiB cut-off
    # and chunk size make it a multipart upload of 7 parts.
    rclone("copyto", "--s3-upload-cutoff", "16M", "--s3-chunk-size", "16M",
           big, "quarlo:data/rcbig/big.bin")
    head = rclone.server.client().head_object(Bucket="data", Key="rcbig/big.bin")
    assert head["ETag"].endswith('-7"')

    # A multipart ETag is no MD5 of the content: rclone keeps the file's MD5 in the
    # object's metadata, and the server returns it, so check still compares sums.
    with open(big, "rb") as f:
        md5 = hashlib.md5(f.read()).hexdigest()
    assert rclone("md5sum", "quarlo:data/rcbig").split() == [md5, "big.bin"]
    rclone("check", os.path.dirname(big), "quarlo:data/rcbig", "--include", "big.bin")

    rclone("copyto", "quarlo:data/rcbig/big.bin", str(tmp_path / "down.bin"))
    assert tree_digests(str(tmp_path)) == {"down.bin": big_sha}
    rclone("delete", "quarlo:data/rcbig")


def test_server_side_copy_above_the_cutoff(rclone):
    """Above --s3-copy-cutoff rclone copies server-side in parts (UploadPartCopy with
    ranges); below it with one CopyObject. Both keep the bytes."""
    server = rclone.server
    big, big_sha = big_file()
    rclone("copyto", big, "quarlo:data/rccopy/big.bin")
    rclone("copyto", "--s3-copy-cutoff", "10M", "quarlo:data/rccopy/big.bin",
           "quarlo:data/rccopy/parts.bin")
    rclone("moveto", "--s3-copy-cutoff", "10M", "quarlo:data/rccopy/parts.bin",
           "quarlo:data/rccopy/moved.bin")
    rclone("copyto", "quarlo:data/rccopy/big.bin", "quarlo:data/rccopy/whole.bin")
    s3 = server.client()
    assert s3.head_object(Bucket="data", Key="rccopy/moved.bin")["ETag"].endswith('-10"')
    assert "-" not in s3.head_object(Bucket="data", Key="rccopy/whole.bin")["ETag"]
    assert stored_digests(server, "data", "rccopy/") == {
        "big.bin": big_sha, "moved.bin": big_sha, "whole.bin": big_sha}
    # The single copy keeps the MD5 ETag; the copy in parts has a multipart ETag, and,
    # its source having been a single upload, no MD5 of rclone's in its metadata.
    with open(big, "rb") as f:
        md5 = hashlib.md5(f.read()).hexdigest()
    assert rclone("md5sum", "--include", "whole.bin", "quarlo:data/rccopy").split() == [
        md5, "whole.bin"]
    rclone("delete", "quarlo:data/rccopy")
