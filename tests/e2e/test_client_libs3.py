"""libs3's s3 tool, a client that signs only with Signature V2 (x-amz-date, path-style
requests): put with metadata and Content-MD5, get, head, list, list buckets, a query-string
URL, delete; a read-only key is refused on put."""
import base64
import hashlib
import shutil

import pytest
import requests

from cliclients import client_env, run
from conftest import RO_KEY, RW_KEY

pytestmark = pytest.mark.skipif(shutil.which("s3") is None,
                                reason="libs3's s3 tool is not installed (scripts/install-deps --test)")


def s3(server, home, *args, key=RW_KEY, expect_ok=True):
    env = client_env(str(home), S3_ACCESS_KEY_ID=key[0], S3_SECRET_ACCESS_KEY=key[1],
                     S3_HOSTNAME=f"127.0.0.1:{server.port}")
    # -u: plain HTTP; -r 0: no retries, so a refusal is reported at once.
    return run(["s3", "-u", "-r", "0", *args], env, timeout=60, expect_ok=expect_ok)


def test_put_get_list_delete(shared_server, tmp_path):
    body = bytes(range(256)) * 1000
    src = tmp_path / "src.bin"
    src.write_bytes(body)
    md5 = base64.b64encode(hashlib.md5(body).digest()).decode()
    s3(shared_server, tmp_path, "put", "data/libs3/dir/obj.bin", f"filename={src}",
       "contentType=application/x-test", f"md5={md5}", "x-amz-meta-origin=libs3")

    out = tmp_path / "out.bin"
    s3(shared_server, tmp_path, "get", "data/libs3/dir/obj.bin", f"filename={out}")
    assert out.read_bytes() == body
    head = shared_server.client().head_object(Bucket="data", Key="libs3/dir/obj.bin")
    assert (head["ContentType"], head["Metadata"]) == ("application/x-test", {"origin": "libs3"})

    assert "libs3/dir/obj.bin" in s3(shared_server, tmp_path, "list", "data", "prefix=libs3/").stdout
    assert "data" in s3(shared_server, tmp_path, "list").stdout.split()
    assert "Content-Length: 256000" in s3(shared_server, tmp_path, "head",
                                          "data/libs3/dir/obj.bin").stdout

    # A query-string URL, fetched by a client without credentials.
    url = s3(shared_server, tmp_path, "gqs", "data/libs3/dir/obj.bin",
             "expires=2099-01-01T00:00:00").stdout.strip()
    assert "AWSAccessKeyId=" in url and "Signature=" in url
    r = requests.get(url)
    assert (r.status_code, r.content) == (200, body)

    s3(shared_server, tmp_path, "delete", "data/libs3/dir/obj.bin")
    assert "libs3/dir/obj.bin" not in s3(shared_server, tmp_path, "list", "data",
                                         "prefix=libs3/").stdout


def test_wrong_md5_and_read_only_key_are_refused(shared_server, tmp_path):
    src = tmp_path / "src.txt"
    src.write_bytes(b"refused")
    # The tool reports a refusal on its output, with exit status 0.
    p = s3(shared_server, tmp_path, "put", "data/libs3/bad-md5", f"filename={src}",
           "md5=AAAAAAAAAAAAAAAAAAAAAA==", expect_ok=False)
    assert "ErrorBadDigest" in p.stdout + p.stderr
    p = s3(shared_server, tmp_path, "put", "data/libs3/ro", f"filename={src}", key=RO_KEY,
           expect_ok=False)
    assert "ErrorAccessDenied" in p.stdout + p.stderr
    listed = shared_server.client().list_objects_v2(Bucket="data", Prefix="libs3/")
    assert not {"libs3/bad-md5", "libs3/ro"} & {o["Key"] for o in listed.get("Contents", [])}
    # The read-only key still reads.
    shared_server.client().put_object(Bucket="data", Key="libs3/readable", Body=b"r")
    out = tmp_path / "r.txt"
    s3(shared_server, tmp_path, "get", "data/libs3/readable", f"filename={out}", key=RO_KEY)
    assert out.read_bytes() == b"r"
