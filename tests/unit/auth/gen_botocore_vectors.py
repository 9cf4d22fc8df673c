#!/usr/bin/python3
"""Writes botocore_vectors.json: requests signed by botocore (an independent signer),
header-signed and presigned, with awkward keys and queries. The unit tests check that
Verify accepts each one and rejects it with any signed byte changed.

Run with Debian's python3-botocore:  /usr/bin/python3 gen_botocore_vectors.py
The signing time is fixed, so the output is stable.
"""
import datetime
import json
import os
import types
from urllib.parse import quote, urlsplit

import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

SIGNING_TIME = datetime.datetime(2025, 1, 2, 3, 4, 5)
ACCESS_KEY = "AKIDBOTOCORE0EXAMPLE"
SECRET = "bOtO/c0re+SecretKey/EXAMPLE0123456789abc"
HOST = "127.0.0.1:9000"


class FixedDatetime(datetime.datetime):
    @classmethod
    def utcnow(cls):
        return SIGNING_TIME


botocore.auth.datetime = types.SimpleNamespace(datetime=FixedDatetime)


def url_for(bucket, key, query=""):
    path = "/" + bucket + ("/" + quote(key, safe="/~") if key is not None else "")
    return "http://" + HOST + path + ("?" + query if query else "")


def record(name, kind, request, region):
    parts = urlsplit(request.url)
    headers = [[k, v] for k, v in request.headers.items()]
    return {
        "name": name,
        "kind": kind,
        "method": request.method,
        "path": parts.path,
        "query": parts.query,
        "host": parts.netloc,
        "headers": headers,
        "access_key": ACCESS_KEY,
        "secret": SECRET,
        "region": region,
        "now": SIGNING_TIME.strftime("%Y%m%dT%H%M%SZ"),
    }


def header_signed(name, method, url, headers=None, body=b"", region="us-east-1"):
    req = AWSRequest(method=method, url=url, headers=headers or {}, data=body)
    botocore.auth.S3SigV4Auth(Credentials(ACCESS_KEY, SECRET), "s3", region).add_auth(req)
    return record(name, "header", req, region)


def presigned(name, method, url, headers=None, expires=3600, region="us-east-1"):
    req = AWSRequest(method=method, url=url, headers=headers or {})
    botocore.auth.S3SigV4QueryAuth(Credentials(ACCESS_KEY, SECRET), "s3", region,
                                   expires=expires).add_auth(req)
    return record(name, "presigned", req, region)


AWKWARD_KEYS = [
    ("spaces", "dir one/file with  spaces.txt"),
    ("plus", "a+b=c&d.txt"),
    ("percent", "100%/50%2F.txt"),
    ("unicode", "café/ñandú ☃/日本.txt"),
    ("unreserved", "a~b_c-d.e/x*y(z)'!.txt"),
]


def main():
    out = []
    for label, key in AWKWARD_KEYS:
        out.append(header_signed("get " + label, "GET", url_for("bkt", key),
                                 {"Range": "bytes=0-9"}))
        out.append(header_signed("put " + label, "PUT", url_for("bkt", key),
                                 {"Content-Type": "text/plain",
                                  "x-amz-meta-note": "héllo   wörld\tend"},
                                 body=b"hello world"))
        out.append(presigned("presigned get " + label, "GET", url_for("bkt", key)))
    out.append(header_signed(
        "list repeated keys", "GET",
        url_for("bkt", None, "list-type=2&prefix=a%20b%2Fc&tag=z&tag=a&tag=m&uploads&empty=")))
    out.append(header_signed(
        "encoded query", "GET",
        url_for("bkt", None, "prefix=%E2%98%83%2B%25&delimiter=%2F&marker=a~b")))
    out.append(header_signed(
        "session token header", "GET", url_for("bkt", "obj"),
        {"X-Amz-S3session-Token": "0123456789abcdef0123456789abcdef0123456789abcdef"},
        region="eu-west-3"))
    out.append(header_signed("delete", "DELETE", url_for("bkt", "dir/obj"), region="auto"))
    out.append(presigned(
        "presigned upload part", "PUT",
        url_for("bkt", "big file.bin", "partNumber=3&uploadId=abc%2Bdef"),
        {"x-amz-meta-owner": "me"}, expires=900))
    out.append(presigned("presigned one week", "GET", url_for("bkt", "ünï.txt"),
                         expires=604800, region="eu-central-1"))

    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "botocore_vectors.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, indent=1)
        f.write("\n")
    print("wrote %d requests to %s" % (len(out), path))


if __name__ == "__main__":
    main()
