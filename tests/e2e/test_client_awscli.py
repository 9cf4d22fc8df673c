"""The AWS CLI v2 (Debian's /usr/bin/aws) against the server: the high-level `aws s3`
commands a user types (ls, cp up and down including a 100 MiB multipart upload, cp and
mv of a 100 MiB object between keys as a multipart copy, sync both ways, mv, rm
--recursive) and the `aws s3api` calls of scripts (head, paged listings,
copy, multi-delete, a hand-driven multipart upload, ranged reads). Every transfer is
checked byte for byte."""
import hashlib
import json
import os

import pytest

from cliclients import (big_file, client_env, make_tree, run, sha256_file, stored_digests,
                        tree_digests)
from conftest import RO_KEY, RW_KEY

AWS = "/usr/bin/aws"  # not a pyenv shim that may come first on PATH


class AwsCli:
    """Runs `aws` with a configuration of its own: credentials of one key, region
    us-east-1, path-style addressing and the server's endpoint."""

    def __init__(self, server, home, key=RW_KEY):
        self.server = server
        os.makedirs(home, exist_ok=True)
        config, creds = os.path.join(home, "aws-config"), os.path.join(home, "aws-credentials")
        with open(config, "w") as f:
            f.write("[default]\n"
                    "region = us-east-1\n"
                    "s3 =\n    addressing_style = path\n")
        with open(creds, "w") as f:
            f.write(f"[default]\naws_access_key_id = {key[0]}\n"
                    f"aws_secret_access_key = {key[1]}\n")
        self.env = client_env(home, AWS_CONFIG_FILE=config, AWS_SHARED_CREDENTIALS_FILE=creds,
                              AWS_PAGER="", AWS_MAX_ATTEMPTS="1")

    def __call__(self, *args, expect_ok=True):
        p = run([AWS, "--endpoint-url", self.server.endpoint, "--no-cli-pager", *args],
                self.env, expect_ok=expect_ok)
        return p if not expect_ok else p.stdout

    def json(self, *args):
        return json.loads(self("--output", "json", *args))


@pytest.fixture(scope="module")
def aws(shared_server, tmp_path_factory):
    return AwsCli(shared_server, str(tmp_path_factory.mktemp("awscli-home")))


def test_s3_copy_listing_and_big_multipart_upload(aws, tmp_path):
    server = aws.server
    small = tmp_path / "hello.txt"
    small.write_bytes(b"hello from the aws cli\n")
    aws("s3", "cp", "--only-show-errors", str(small), "s3://data/cli/hello.txt")

    # A 100 MiB file goes out as a multipart upload (8 MiB parts: 13 of them).
    big, big_sha = big_file()
    aws("s3", "cp", "--only-show-errors", big, "s3://data/cli/big.bin")
    head = server.client().head_object(Bucket="data", Key="cli/big.bin")
    assert head["ContentLength"] == os.path.getsize(big)
    assert head["ETag"].endswith('-13"')

    # The bucket list shows the key's one bucket; the recursive listing both objects.
    assert aws("s3", "ls").split()[-1] == "data"
    listed = aws("s3", "ls", "--recursive", "s3://data/cli/").splitlines()
    assert [line.split(maxsplit=3)[2:] for line in listed] == [
        [str(os.path.getsize(big)), "cli/big.bin"], [str(small.stat().st_size), "cli/hello.txt"]]

    down = tmp_path / "down"
    aws("s3", "cp", "--only-show-errors", "--recursive", "s3://data/cli/", str(down))
    assert sha256_file(down / "big.bin") == big_sha
    assert (down / "hello.txt").read_bytes() == small.read_bytes()

    # The read-only key cannot write; the CLI reports the server's error.
    ro = AwsCli(server, str(tmp_path / "ro-home"), key=RO_KEY)
    p = ro("s3", "cp", str(small), "s3://data/cli/denied.txt", expect_ok=False)
    assert p.returncode != 0 and "AccessDenied" in p.stderr
    server.client().delete_objects(Bucket="data", Delete={"Objects": [
        {"Key": "cli/hello.txt"}, {"Key": "cli/big.bin"}]})


def test_s3_sync_both_ways_mv_and_recursive_rm(aws, tmp_path):
    server = aws.server
    src = tmp_path / "src"
    sent = make_tree(str(src))
    aws("s3", "sync", "--only-show-errors", str(src), "s3://data/tree/")
    assert stored_digests(server, "data", "tree/") == sent

    # A changed file, a new one and a deleted one: sync --delete carries all three.
    (src / "readme.txt").write_bytes(b"changed, and longer than before\n")
    (src / "docs" / "new file.txt").write_bytes(b"new\n")
    (src / "empty.dat").unlink()
    sent = tree_digests(str(src))
    aws("s3", "sync", "--only-show-errors", "--delete", str(src), "s3://data/tree/")
    assert stored_digests(server, "data", "tree/") == sent

    dst = tmp_path / "dst"
    aws("s3", "sync", "--only-show-errors", "s3://data/tree/", str(dst))
    assert tree_digests(str(dst)) == sent
    # Nothing is left to do the second time.
    assert aws("s3", "sync", "s3://data/tree/", str(dst)) == ""

    aws("s3", "mv", "--only-show-errors", "s3://data/tree/readme.txt",
        "s3://data/tree/moved/readme.txt")
    sent["moved/readme.txt"] = sent.pop("readme.txt")
    assert stored_digests(server, "data", "tree/") == sent

    aws("s3", "rm", "--only-show-errors", "--recursive", "s3://data/tree/")
    assert stored_digests(server, "data", "tree/") == {}


def test_s3_copy_and_mv_of_a_big_object_between_keys(aws):
    """Above 8 MiB the CLI copies server-side in parts: a HeadObject of the source, then
    CreateMultipartUpload (with the source's content type and metadata), one ranged
    UploadPartCopy per 8 MiB and CompleteMultipartUpload."""
    server = aws.server
    s3 = server.client()
    big, big_sha = big_file()
    with open(big, "rb") as f:
        s3.put_object(Bucket="data", Key="cli/orig.bin", Body=f, ContentType="video/mp4",
                      Metadata={"origin": "camera"})

    def stored(key):
        body = s3.get_object(Bucket="data", Key=key)["Body"]
        h = hashlib.sha256()
        for block in iter(lambda: body.read(1 << 20), b""):
            h.update(block)
        return h.hexdigest()

    # With the default --copy-props, which also reads the source's (empty) tag set.
    aws("s3", "cp", "--only-show-errors", "s3://data/cli/orig.bin", "s3://data/cli/copy.bin")
    aws("s3", "mv", "--only-show-errors", "s3://data/cli/copy.bin", "s3://data/cli/moved.bin")
    head = s3.head_object(Bucket="data", Key="cli/moved.bin")
    assert head["ETag"].endswith('-13"')  # 13 parts of 8 MiB copied
    orig = s3.head_object(Bucket="data", Key="cli/orig.bin")
    assert head["ContentType"] == "video/mp4" and head["Metadata"] == orig["Metadata"]
    assert stored("cli/moved.bin") == big_sha
    assert stored("cli/orig.bin") == big_sha
    listed = [o["Key"] for o in s3.list_objects_v2(Bucket="data", Prefix="cli/")["Contents"]]
    assert listed == ["cli/moved.bin", "cli/orig.bin"]
    s3.delete_objects(Bucket="data", Delete={"Objects": [{"Key": k} for k in listed]})


def test_s3api_calls(aws, tmp_path):
    s3 = aws.server.client()
    for i in range(7):
        s3.put_object(Bucket="data", Key=f"api/k{i}", Body=f"value {i}".encode())

    head = aws.json("s3api", "head-object", "--bucket", "data", "--key", "api/k3")
    assert (head["ContentLength"], head["ETag"]) == (
        7, s3.head_object(Bucket="data", Key="api/k3")["ETag"])

    # Paging: the CLI walks 2-key pages with continuation tokens by itself; --max-items
    # stops early and hands out a token that --starting-token resumes from.
    keys = [f"api/k{i}" for i in range(7)]
    first = aws.json("s3api", "list-objects-v2", "--bucket", "data", "--prefix", "api/",
                     "--page-size", "2", "--max-items", "3")
    assert [o["Key"] for o in first["Contents"]] == keys[:3]
    rest = aws.json("s3api", "list-objects-v2", "--bucket", "data", "--prefix", "api/",
                    "--page-size", "2", "--starting-token", first["NextToken"])
    assert [o["Key"] for o in rest["Contents"]] == keys[3:]

    copied = aws.json("s3api", "copy-object", "--bucket", "data", "--key", "api/copy",
                      "--copy-source", "data/api/k3")
    assert copied["CopyObjectResult"]["ETag"] == head["ETag"]
    assert s3.get_object(Bucket="data", Key="api/copy")["Body"].read() == b"value 3"

    deleted = aws.json("s3api", "delete-objects", "--bucket", "data", "--delete", json.dumps(
        {"Objects": [{"Key": k} for k in keys[:5]] + [{"Key": "api/missing"}]}))
    assert sorted(d["Key"] for d in deleted["Deleted"]) == sorted(keys[:5] + ["api/missing"])
    assert "Errors" not in deleted
    assert sorted(stored_digests(aws.server, "data", "api/")) == ["copy", "k5", "k6"]

    # Multipart by hand: a 5 MiB part and a short last one, then a ranged read across
    # the boundary between them.
    big, _ = big_file()
    with open(big, "rb") as f:
        parts = [f.read(5 << 20), f.read(1000)]
    upload = aws.json("s3api", "create-multipart-upload", "--bucket", "data", "--key", "api/mp")
    etags = []
    for n, data in enumerate(parts, 1):
        (tmp_path / f"part{n}").write_bytes(data)
        etags.append(aws.json("s3api", "upload-part", "--bucket", "data", "--key", "api/mp",
                              "--upload-id", upload["UploadId"], "--part-number", str(n),
                              "--body", str(tmp_path / f"part{n}"))["ETag"])
    done = aws.json("s3api", "complete-multipart-upload", "--bucket", "data", "--key", "api/mp",
                    "--upload-id", upload["UploadId"], "--multipart-upload", json.dumps(
                        {"Parts": [{"ETag": e, "PartNumber": n} for n, e in enumerate(etags, 1)]}))
    assert done["ETag"].endswith('-2"')
    whole_object = b"".join(parts)
    with open(os.path.join(aws.server.root, "data", "api", "mp"), "rb") as f:
        assert f.read() == whole_object

    lo = (5 << 20) - 100
    got = aws.json("s3api", "get-object", "--bucket", "data", "--key", "api/mp",
                   "--range", f"bytes={lo}-{lo + 299}", str(tmp_path / "range.out"))
    assert got["ContentRange"] == f"bytes {lo}-{lo + 299}/{len(whole_object)}"
    assert (tmp_path / "range.out").read_bytes() == whole_object[lo:lo + 300]
