"""ListObjects, ListObjectsV2 and ListObjectVersions: paging edge cases through boto3
and the exact bytes of each document."""
import hashlib
import os

import botocore.exceptions
import pytest
import requests

from conftest import OTHER_KEY, RO_KEY

KEYS = ["a", "b/c", "b/d", "b/e/f", "c&d", "z"]


@pytest.fixture(scope="module")
def listed(shared_server):
    s3 = shared_server.client()
    for k in KEYS:
        s3.put_object(Bucket="data", Key="list/" + k, Body=k.encode())
    return shared_server.client(RO_KEY)


def keys(resp):
    return [o["Key"][len("list/"):] for o in resp.get("Contents", [])]


def prefixes(resp):
    return [p["Prefix"][len("list/"):] for p in resp.get("CommonPrefixes", [])]


V1_CASES = [
    # parameters, keys, common prefixes, truncated, NextMarker
    ({}, KEYS, [], False, None),
    ({"Delimiter": "/"}, ["a", "c&d", "z"], ["b/"], False, None),
    ({"MaxKeys": 2}, ["a", "b/c"], [], True, "list/b/c"),
    ({"Marker": "list/b/c", "MaxKeys": 2}, ["b/d", "b/e/f"], [], True, "list/b/e/f"),
    ({"Marker": "list/b/e/f"}, ["c&d", "z"], [], False, None),
    ({"Marker": "list/z"}, [], [], False, None),
    ({"Prefix": "list/b/", "Delimiter": "/"}, ["b/c", "b/d"], ["b/e/"], False, None),
    ({"MaxKeys": 0}, [], [], True, None),
    ({"Prefix": "list/q"}, [], [], False, None),
    # Asked for by the caller, the encoding is not undone by botocore.
    ({"EncodingType": "url", "Prefix": "list/c"}, ["c%26d"], [], False, None),
]


@pytest.mark.parametrize("params,want,want_prefixes,truncated,next_marker", V1_CASES)
def test_list_objects_v1(listed, params, want, want_prefixes, truncated, next_marker):
    params = dict(params)
    params.setdefault("Prefix", "list/")
    resp = listed.list_objects(Bucket="data", **params)
    assert keys(resp) == want
    assert prefixes(resp) == want_prefixes
    assert resp["IsTruncated"] is truncated
    assert resp.get("NextMarker") == next_marker
    assert resp["MaxKeys"] == params.get("MaxKeys", 1000)


def test_list_objects_v2_paging(listed):
    seen, token, pages = [], None, 0
    while True:
        kw = {"ContinuationToken": token} if token else {}
        resp = listed.list_objects_v2(Bucket="data", Prefix="list/", MaxKeys=2, **kw)
        pages += 1
        seen += keys(resp)
        assert resp["KeyCount"] == len(keys(resp))
        if token:
            assert resp["ContinuationToken"] == token
        if not resp["IsTruncated"]:
            assert "NextContinuationToken" not in resp
            break
        token = resp["NextContinuationToken"]
    assert seen == KEYS
    assert pages == 3
    # The paginator sees the same.
    pages = listed.get_paginator("list_objects_v2").paginate(Bucket="data", Prefix="list/",
                                                              PaginationConfig={"PageSize": 4})
    assert [k for p in pages for k in keys(p)] == KEYS


V2_CASES = [
    ({"StartAfter": "list/b/d"}, ["b/e/f", "c&d", "z"], []),
    ({"StartAfter": "list/a", "ContinuationToken": "list/c&d"}, ["z"], []),
    ({"Delimiter": "/"}, ["a", "c&d", "z"], ["b/"]),
    ({"Delimiter": "/", "MaxKeys": 1}, ["a"], ["b/"]),  # prefixes never end a page
    ({"Prefix": "list/none"}, [], []),
]


@pytest.mark.parametrize("params,want,want_prefixes", V2_CASES)
def test_list_objects_v2(listed, params, want, want_prefixes):
    params = dict(params)
    params.setdefault("Prefix", "list/")
    resp = listed.list_objects_v2(Bucket="data", **params)
    assert keys(resp) == want
    assert prefixes(resp) == want_prefixes
    assert resp.get("StartAfter") == params.get("StartAfter")
    assert resp.get("ContinuationToken") == params.get("ContinuationToken")
    assert resp.get("KeyCount", 0) == len(want)


def test_list_object_versions(listed):
    resp = listed.list_object_versions(Bucket="data", Prefix="list/", MaxKeys=2, KeyMarker="list/a")
    assert [v["Key"] for v in resp["Versions"]] == ["list/b/c", "list/b/d"]
    assert all(v["VersionId"] == "null" and v["IsLatest"] for v in resp["Versions"])
    assert resp["Versions"][0]["ETag"] == '"%s"' % hashlib.md5(b"b/c").hexdigest()
    assert resp["IsTruncated"] is True
    assert resp["KeyMarker"] == "list/a"
    resp = listed.list_object_versions(Bucket="data", Prefix="list/", Delimiter="/")
    assert [p["Prefix"] for p in resp["CommonPrefixes"]] == ["list/b/"]


def test_max_keys_values(shared_server, listed):
    base = shared_server.endpoint + "/public"
    shared_server.client(OTHER_KEY).put_object(Bucket="public", Key="m1", Body=b"1")
    shared_server.client(OTHER_KEY).put_object(Bucket="public", Key="m2", Body=b"2")
    for value, shown in [("abc", 1000), ("", 1000), ("99999999999999999999", 1000),
                         ("%2B5", 5), ("-1", -1), ("5000", 5000)]:
        for query in ("max-keys=", "list-type=2&max-keys=", "versions&max-keys="):
            r = requests.get(f"{base}?prefix=m&{query}{value}")
            assert r.status_code == 200
            assert f"<MaxKeys>{shown}</MaxKeys>".encode() in r.content, (query, value, r.content)
            assert (b"<Key>m1</Key>" in r.content) == (shown > 0)


def test_listing_refusals(shared_server):
    base = shared_server.endpoint
    for path in ("/data", "/data?list-type=2", "/data?versions"):
        r = requests.get(base + path)
        assert r.status_code == 403 and b"<Code>AccessDenied</Code>" in r.content
    with pytest.raises(botocore.exceptions.ClientError) as e:
        shared_server.client(OTHER_KEY).list_objects_v2(Bucket="data")
    assert e.value.response["Error"]["Code"] == "SignatureDoesNotMatch"
    with pytest.raises(botocore.exceptions.ClientError) as e:
        shared_server.client().list_objects(Bucket="nope")
    assert e.value.response["Error"]["Code"] == "NoSuchBucket"


NS = "http://s3.amazonaws.com/doc/2006-03-01/"
DECL = b'<?xml version="1.0" encoding="UTF-8"?>\n'
MTIME_NS = 1748959509_123456789  # 2025-06-03T14:05:09.123456789Z
STAMP = "2025-06-03T14:05:09.123Z"


def test_exact_documents(server):
    """The bytes of one ListBucketResult (v1 and v2) and one ListVersionsResult."""
    pub = server.client(OTHER_KEY)
    for key, body in [("x/a", b"A"), ("x/b&c", b"BC"), ("x/d/e", b"E")]:
        pub.put_object(Bucket="public", Key=key, Body=body)
        os.utime(os.path.join(server.root, "public", key), ns=(MTIME_NS, MTIME_NS))

    # ListObjects (version 1) names the bucket's owner in every entry.
    owner = (f"<Owner><ID>{hashlib.sha256(b'quarlo bucket owner' + chr(10).encode() + b'public').hexdigest()}"
             "</ID><DisplayName>public</DisplayName></Owner>")

    def entry(tag, key, body, version=False, owned=False):
        extra = "<VersionId>null</VersionId><IsLatest>true</IsLatest>" if version else ""
        return (f"<{tag}><Key>{key}</Key>{extra}<LastModified>{STAMP}</LastModified>"
                f"<ETag>&#34;{hashlib.md5(body).hexdigest()}&#34;</ETag><Size>{len(body)}</Size>"
                f"<StorageClass>STANDARD</StorageClass>{owner if owned else ''}</{tag}>")

    a1, bc1 = entry("Contents", "x/a", b"A", owned=True), entry("Contents", "x/b&amp;c", b"BC", owned=True)
    a, bc = entry("Contents", "x/a", b"A"), entry("Contents", "x/b&amp;c", b"BC")
    cases = [
        ("?prefix=x/&delimiter=/&max-keys=1",
         f'<ListBucketResult xmlns="{NS}"><Name>public</Name><Prefix>x/</Prefix>'
         f"<NextMarker>x/a</NextMarker><MaxKeys>1</MaxKeys><Delimiter>/</Delimiter>"
         f"<IsTruncated>true</IsTruncated>{a1}</ListBucketResult>"),
        ("?prefix=x/&delimiter=/&marker=x/a",
         f'<ListBucketResult xmlns="{NS}"><Name>public</Name><Prefix>x/</Prefix>'
         f"<Marker>x/a</Marker><MaxKeys>1000</MaxKeys><Delimiter>/</Delimiter>"
         f"<IsTruncated>false</IsTruncated>{bc1}"
         f"<CommonPrefixes><Prefix>x/d/</Prefix></CommonPrefixes></ListBucketResult>"),
        ("?list-type=2&prefix=x/&delimiter=/&start-after=x/0&max-keys=1",
         f'<ListBucketResult xmlns="{NS}"><Name>public</Name><Prefix>x/</Prefix>'
         f"<MaxKeys>1</MaxKeys><Delimiter>/</Delimiter><IsTruncated>true</IsTruncated>{a}"
         f"<KeyCount>1</KeyCount><NextContinuationToken>x/a</NextContinuationToken>"
         f"<StartAfter>x/0</StartAfter></ListBucketResult>"),
        ("?list-type=2&prefix=x/&continuation-token=x/a&encoding-type=url",
         f'<ListBucketResult xmlns="{NS}"><Name>public</Name><Prefix>x/</Prefix>'
         f"<MaxKeys>1000</MaxKeys><IsTruncated>false</IsTruncated>"
         f"{entry('Contents', 'x/b%26c', b'BC')}"
         f"{entry('Contents', 'x/d/e', b'E')}<KeyCount>2</KeyCount>"
         f"<ContinuationToken>x/a</ContinuationToken><EncodingType>url</EncodingType>"
         f"</ListBucketResult>"),
        ("?versions&prefix=x/&delimiter=/",
         f'<ListVersionsResult xmlns="{NS}"><Name>public</Name><Prefix>x/</Prefix>'
         f"<MaxKeys>1000</MaxKeys><Delimiter>/</Delimiter><IsTruncated>false</IsTruncated>"
         f"{entry('Version', 'x/a', b'A', True)}{entry('Version', 'x/b&amp;c', b'BC', True)}"
         f"<CommonPrefixes><Prefix>x/d/</Prefix></CommonPrefixes></ListVersionsResult>"),
    ]
    for query, doc in cases:
        r = requests.get(server.endpoint + "/public" + query)
        assert r.status_code == 200
        assert r.headers["Content-Type"] == "application/xml"
        assert r.content == DECL + doc.encode(), query


@pytest.mark.parametrize("seconds,stamp,http_date", [
    (2147483648, "2038-01-19T03:14:08.000Z", "Tue, 19 Jan 2038 03:14:08 GMT"),
    (9246182400, "2263-01-01T00:00:00.000Z", "Thu, 01 Jan 2263 00:00:00 GMT"),
    (10413792000, "2300-01-01T00:00:00.000Z", "Mon, 01 Jan 2300 00:00:00 GMT"),
])
def test_far_modification_times(shared_server, seconds, stamp, http_date):
    """Times past the end of a 64-bit nanosecond count are listed and served as they are."""
    key = f"far/{seconds}"
    shared_server.client(OTHER_KEY).put_object(Bucket="public", Key=key, Body=b"x")
    path = os.path.join(shared_server.root, "public", key)
    os.utime(path, (seconds, seconds))
    if os.stat(path).st_mtime != seconds:
        pytest.skip("the file system cannot hold this modification time")
    r = requests.get(f"{shared_server.endpoint}/public?prefix={key}")
    assert r.status_code == 200 and f"<LastModified>{stamp}</LastModified>".encode() in r.content
    r = requests.head(f"{shared_server.endpoint}/public/{key}")
    assert r.status_code == 200 and r.headers["Last-Modified"] == http_date


ODD_KEYS = ["100% done", "a+b", "ctl\x01key", "sp ace", "z\u00fcrich \u20ac"]


@pytest.mark.parametrize("flavour", ["list_objects", "list_objects_v2", "list_object_versions"])
def test_odd_keys_round_trip(shared_server, flavour):
    """Keys holding a control character, "%", "+", a space or non-ASCII letters come back
    exactly (boto3 asks for URL-encoded listings and decodes them), and deleting the
    listed key removes the object."""
    s3 = shared_server.client()
    prefix = f"{flavour}/"
    want = sorted(prefix + k for k in ODD_KEYS)
    for k in want:
        s3.put_object(Bucket="data", Key=k, Body=b"x")
    # Pages of two follow the (decoded) markers; the version listing gives no next marker
    # for the paginator to follow, so it is read in one page.
    size = 1000 if flavour == "list_object_versions" else 2
    pages = s3.get_paginator(flavour).paginate(Bucket="data", Prefix=prefix,
                                               PaginationConfig={"PageSize": size})
    entries = "Versions" if flavour == "list_object_versions" else "Contents"
    listed = [o["Key"] for page in pages for o in page.get(entries, [])]
    assert listed == want
    for k in listed:
        s3.delete_object(Bucket="data", Key=k)
    assert s3.list_objects_v2(Bucket="data", Prefix=prefix).get("KeyCount", 0) == 0
    left = [f for _, _, files in os.walk(os.path.join(shared_server.root, "data", flavour))
            for f in files]
    assert left == []


def test_encoding_type_on_the_wire(shared_server):
    """What a client that decodes itself sees: encoded keys, prefixes and delimiters, and
    the EncodingType element; a value other than url is refused."""
    s3 = shared_server.client(OTHER_KEY)
    s3.put_object(Bucket="public", Key="enc/ctl\x01key+1", Body=b"x")
    r = requests.get(shared_server.endpoint + "/public?list-type=2&prefix=enc/c&encoding-type=url")
    assert r.status_code == 200
    assert b"<Prefix>enc/c</Prefix>" in r.content
    assert b"<Key>enc/ctl%01key%2B1</Key>" in r.content
    assert r.content.endswith(b"<EncodingType>url</EncodingType></ListBucketResult>")
    r = requests.get(shared_server.endpoint + "/public?list-type=2&prefix=enc/")
    assert "<Key>enc/ctl\ufffdkey+1</Key>".encode() in r.content
    for query in ("encoding-type=URL", "list-type=2&encoding-type=x", "versions&encoding-type=x",
                  "uploads&encoding-type=x"):
        r = requests.get(shared_server.endpoint + "/public?" + query)
        assert r.status_code == 400, query
        assert b"<Code>InvalidArgument</Code>" in r.content
        assert b"<Message>Invalid Encoding Method specified in Request</Message>" in r.content


def test_owner_in_listings(shared_server):
    s3 = shared_server.client()
    s3.put_object(Bucket="data", Key="owned/k", Body=b"x")
    v1 = s3.list_objects(Bucket="data", Prefix="owned/")["Contents"][0]["Owner"]
    assert v1["DisplayName"] == "data" and len(v1["ID"]) == 64
    v2 = s3.list_objects_v2(Bucket="data", Prefix="owned/", FetchOwner=True)["Contents"][0]
    assert v2["Owner"] == v1
    assert "Owner" not in s3.list_objects_v2(Bucket="data", Prefix="owned/")["Contents"][0]
