"""DeleteObjects with boto3 (quiet and loud, keys that fail among keys that do not,
keys that refuse) and the exact bytes of the result document."""
import os

import botocore.exceptions
import pytest

from conftest import RO_KEY
from s3raw import signed

NS = 'xmlns="http://s3.amazonaws.com/doc/2006-03-01/"'
DECL = b'<?xml version="1.0" encoding="UTF-8"?>\n'


def put_files(server, *keys):
    for k in keys:
        path = os.path.join(server.root, "data", k)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(k.encode())


def exists(server, key):
    return os.path.exists(os.path.join(server.root, "data", key))


def test_loud_with_an_invalid_key(shared_server):
    put_files(shared_server, "loud/a", "loud/b")
    resp = shared_server.client().delete_objects(Bucket="data", Delete={"Objects": [
        {"Key": "loud/a"}, {"Key": ".."}, {"Key": "loud/b"}, {"Key": "loud/missing"}]})
    assert [d["Key"] for d in resp["Deleted"]] == ["loud/a", "loud/b", "loud/missing"]
    assert resp["Errors"] == [{"Key": "..", "Code": "InternalError", "Message": "invalid object key"}]
    assert not exists(shared_server, "loud/a") and not exists(shared_server, "loud/b")


def test_quiet(shared_server):
    put_files(shared_server, "quiet/a", "quiet/b")
    resp = shared_server.client().delete_objects(Bucket="data", Delete={"Quiet": True, "Objects": [
        {"Key": "quiet/a"}, {"Key": "quiet/../../x"}, {"Key": "quiet/b"}]})
    assert "Deleted" not in resp
    assert [e["Key"] for e in resp["Errors"]] == ["quiet/../../x"]
    assert not exists(shared_server, "quiet/a") and not exists(shared_server, "quiet/b")

    put_files(shared_server, "quiet/c")
    resp = shared_server.client().delete_objects(Bucket="data", Delete={"Quiet": True, "Objects": [
        {"Key": "quiet/c"}]})
    assert "Deleted" not in resp and "Errors" not in resp
    assert not exists(shared_server, "quiet/c")


def test_read_only_key_is_refused(shared_server):
    put_files(shared_server, "kept/a")
    with pytest.raises(botocore.exceptions.ClientError) as ex:
        shared_server.client(RO_KEY).delete_objects(Bucket="data", Delete={"Objects": [{"Key": "kept/a"}]})
    assert ex.value.response["Error"]["Code"] == "AccessDenied"
    assert exists(shared_server, "kept/a")


def test_folder_keys_delete_no_objects_below(shared_server):
    put_files(shared_server, "dir/inner", "dir2/z", "dir3/y")
    s3 = shared_server.client()
    s3.put_object(Bucket="data", Key="dir3/", Body=b"")
    # "dir" names a folder, so no object: deleted like a missing key. "dir3/" is a
    # folder marker: it goes, and what is below it stays.
    resp = s3.delete_objects(Bucket="data", Delete={"Objects": [
        {"Key": "dir"}, {"Key": "dir2/z"}, {"Key": "dir3/"}]})
    assert [d["Key"] for d in resp["Deleted"]] == ["dir", "dir2/z", "dir3/"]
    assert "Errors" not in resp
    assert exists(shared_server, "dir/inner") and exists(shared_server, "dir3/y")
    assert [o["Key"] for o in s3.list_objects_v2(Bucket="data", Prefix="dir3")["Contents"]] == ["dir3/y"]


@pytest.mark.parametrize("body", [
    b"<Delete><Object><Key>a</Key>",
    b"<delete><Object><Key>a</Key></Object></delete>",
    b"<Delete><Quiet>maybe</Quiet></Delete>",
    b"",
])
def test_malformed(shared_server, body):
    r = signed(shared_server, "POST", "/data?delete", body=body)
    assert r.status_code == 400
    assert b"<Code>MalformedXML</Code><Message>The XML you provided was not well-formed</Message>" in r.content


@pytest.mark.parametrize("key", [b"strict/a&foo;b", b"strict/a\x01b", b"strict/a&#0;b", b"strict/a&#1;b",
                                 b"strict/a&b"])
def test_not_well_formed_deletes_nothing(shared_server, key):
    put_files(shared_server, "strict/a", "strict/ab", "strict/a&foo;b", "strict/a\x01b")
    body = b"<Delete><Object><Key>strict/ab</Key></Object><Object><Key>" + key + b"</Key></Object></Delete>"
    r = signed(shared_server, "POST", "/data?delete", body=body)
    assert r.status_code == 400
    assert b"<Code>MalformedXML</Code><Message>The XML you provided was not well-formed</Message>" in r.content
    assert all(exists(shared_server, k) for k in ("strict/a", "strict/ab", "strict/a&foo;b", "strict/a\x01b"))


def test_document_bytes(shared_server):
    put_files(shared_server, "bytes/a&b")
    body = (b'<?xml version="1.0"?><Delete xmlns="http://s3.amazonaws.com/doc/2006-03-01/">'
            b"<Object><Key>bytes/a&amp;b</Key></Object><Object><Key>..</Key></Object>"
            b"<Object><Key>bytes/\"q\"</Key><VersionId>1</VersionId></Object></Delete>")
    r = signed(shared_server, "POST", "/data?delete", body=body)
    assert r.status_code == 200 and r.headers["Content-Type"] == "application/xml"
    assert r.content == DECL + (
        f"<DeleteResult {NS}><Deleted><Key>bytes/a&amp;b</Key></Deleted>"
        "<Deleted><Key>bytes/&#34;q&#34;</Key></Deleted>"
        "<Error><Key>..</Key><Code>InternalError</Code><Message>invalid object key</Message></Error>"
        "</DeleteResult>").encode()
