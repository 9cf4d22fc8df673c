"""Folder markers ("folder/", as file-system clients and consoles create folders) and
keys whose paths collide with what the bucket holds, through boto3."""
import hashlib
import os

import botocore.exceptions
import pytest

from ondisk import read_record, upload_in_parts
from s3raw import rename_object

EMPTY_ETAG = '"%s"' % hashlib.md5(b"").hexdigest()


def error_of(call):
    with pytest.raises(botocore.exceptions.ClientError) as e:
        call()
    r = e.value.response
    return r["ResponseMetadata"]["HTTPStatusCode"], r["Error"]["Code"], r["Error"]["Message"]


def keys(resp):
    return [o["Key"] for o in resp.get("Contents", []) + resp.get("Versions", [])]


def prefixes(resp):
    return [p["Prefix"] for p in resp.get("CommonPrefixes", [])]


def test_marker_round_trip(server):
    s3 = server.client()
    put = s3.put_object(Bucket="data", Key="photos/", Body=b"", ContentType="application/x-directory",
                        Metadata={"mode": "16877"})
    assert put["ETag"] == EMPTY_ETAG
    bucket = os.path.join(server.root, "data")
    assert os.path.isdir(os.path.join(bucket, "photos"))
    assert read_record(bucket, "photos/")["content_type"] == "application/x-directory"
    for read in (s3.head_object, s3.get_object):
        got = read(Bucket="data", Key="photos/")
        assert (got["ContentLength"], got["ETag"], got["ContentType"], got["Metadata"]) == (
            0, EMPTY_ETAG, "application/x-directory", {"mode": "16877"})
    assert s3.get_object(Bucket="data", Key="photos/")["Body"].read() == b""
    # "photos" is another key, and no object.
    assert error_of(lambda: s3.get_object(Bucket="data", Key="photos"))[:2] == (404, "NoSuchKey")

    # Writes below it work; deleting the marker leaves them, and its directory with them.
    s3.put_object(Bucket="data", Key="photos/cat.jpg", Body=b"meow")
    s3.delete_object(Bucket="data", Key="photos/")
    assert error_of(lambda: s3.head_object(Bucket="data", Key="photos/"))[0] == 404
    assert s3.get_object(Bucket="data", Key="photos/cat.jpg")["Body"].read() == b"meow"
    # An empty folder goes with its marker.
    s3.put_object(Bucket="data", Key="empty/", Body=b"")
    s3.delete_object(Bucket="data", Key="empty/")
    assert not os.path.exists(os.path.join(bucket, "empty"))


def test_listings_show_markers_as_s3_does(server):
    s3 = server.client()
    for key in ["f/", "f/a", "f/sub/", "g/", "top"]:
        s3.put_object(Bucket="data", Key=key, Body=b"" if key.endswith("/") else b"x")
    cases = [
        ({}, ["f/", "f/a", "f/sub/", "g/", "top"], []),
        ({"Delimiter": "/"}, ["top"], ["f/", "g/"]),
        ({"Prefix": "f/", "Delimiter": "/"}, ["f/", "f/a"], ["f/sub/"]),
        ({"Prefix": "g/"}, ["g/"], []),
    ]
    for params, want_keys, want_prefixes in cases:
        for name, call in [("v1", s3.list_objects), ("v2", s3.list_objects_v2),
                           ("versions", s3.list_object_versions)]:
            got = call(Bucket="data", **params)
            assert (keys(got), prefixes(got)) == (want_keys, want_prefixes), (name, params)
    v2 = s3.list_objects_v2(Bucket="data", Prefix="g/")
    assert (v2["Contents"][0]["Size"], v2["Contents"][0]["ETag"]) == (0, EMPTY_ETAG)
    page = s3.list_objects_v2(Bucket="data", MaxKeys=1, StartAfter="f/a")
    assert (keys(page), page["IsTruncated"]) == (["f/sub/"], True)


def test_conflicting_paths_are_refused_with_409(server):
    s3 = server.client()
    s3.put_object(Bucket="data", Key="a", Body=b"object a")
    s3.put_object(Bucket="data", Key="dir/inside", Body=b"x")
    s3.put_object(Bucket="data", Key="m/", Body=b"")
    s3.put_object(Bucket="data", Key="e", Body=b"")
    cases = [
        ("a/b", b"x", 'key "a/b" needs the folder "a/", but "a" is an object'),
        ("a/", b"", 'key "a/" needs the folder "a/", but "a" is an object'),
        ("dir", b"x", 'key "dir" is taken by the folder "dir/", which is not empty'),
        ("m", b"x", 'key "m" is taken by the folder "m/", which is not empty'),
    ]
    for key, body, message in cases:
        assert error_of(lambda: s3.put_object(Bucket="data", Key=key, Body=body)) == (
            409, "PathConflict", message), key
        assert error_of(lambda: s3.copy_object(Bucket="data", Key=key, CopySource="data/e"))[:2] == (
            409, "PathConflict"), key
    status, code, _ = error_of(lambda: upload_in_parts(s3, "a/mp", [b"part"]))
    assert (status, code) == (409, "PathConflict")
    assert error_of(lambda: s3.put_object(Bucket="data", Key="new/", Body=b"content")) == (
        400, "InvalidArgument", 'a key ending in "/" names a folder marker, which takes an empty body only')
    assert error_of(lambda: s3.create_multipart_upload(Bucket="data", Key="new/"))[:2] == (
        400, "InvalidArgument")
    assert s3.get_object(Bucket="data", Key="a")["Body"].read() == b"object a"
    assert not os.path.exists(os.path.join(server.root, "data", "new"))


def test_writes_replace_folders_that_deletes_emptied(server):
    """Deleting objects leaves their directories; a write at such a path replaces it."""
    s3 = server.client()
    bucket = os.path.join(server.root, "data")
    for key in ["foo/bar", "deep/a/b/c", "cp/x", "mv/x", "mp/x", "src"]:
        s3.put_object(Bucket="data", Key=key, Body=key.encode())
    for key in ["foo/bar", "deep/a/b/c", "cp/x", "mv/x", "mp/x"]:
        s3.delete_object(Bucket="data", Key=key)
    assert os.path.isdir(os.path.join(bucket, "foo"))

    s3.put_object(Bucket="data", Key="foo", Body=b"now a file")
    s3.put_object(Bucket="data", Key="deep", Body=b"over a tree of empty folders")
    s3.copy_object(Bucket="data", Key="cp", CopySource="data/src")
    s3.put_object(Bucket="data", Key="tomove", Body=b"moved")
    assert rename_object(server, "/tomove", "mv").status_code == 200
    etag = upload_in_parts(s3, "mp", [b"first", b"second"])
    want = {"foo": b"now a file", "deep": b"over a tree of empty folders", "cp": b"src",
            "mv": b"moved", "mp": b"firstsecond"}
    for key, body in want.items():
        assert s3.get_object(Bucket="data", Key=key)["Body"].read() == body, key
        assert os.path.isfile(os.path.join(bucket, key))
    assert s3.head_object(Bucket="data", Key="mp")["ETag"] == f'"{etag}"'
    # And back: once the object is deleted, keys below its path work again.
    s3.delete_object(Bucket="data", Key="foo")
    s3.put_object(Bucket="data", Key="foo/bar", Body=b"again")
    assert [o["Key"] for o in s3.list_objects_v2(Bucket="data", Prefix="foo")["Contents"]] == ["foo/bar"]
