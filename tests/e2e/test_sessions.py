"""CreateSession: the reply carries the session's own secret; requests signed with it
and presenting the token are as strong as the session, on its bucket and key only."""
import re
import xml.etree.ElementTree as ET

import pytest
import requests

from conftest import OTHER_KEY, RO_KEY, RW_KEY
from s3raw import SESSION_HEADER, signed, streaming_put

NS = "{http://s3.amazonaws.com/doc/2006-03-01/}"


def create_session(server, key=RW_KEY, bucket="data"):
    r = signed(server, "GET", f"/{bucket}?session", key=key)
    assert r.status_code == 200, r.text
    creds = ET.fromstring(r.content).find(f"{NS}Credentials")
    get = lambda name: creds.find(NS + name).text
    return (get("AccessKeyId"), get("SecretAccessKey")), get("SessionToken"), r


def error_code(r):
    m = re.search(rb"<Code>([^<]*)</Code>", r.content)
    return m.group(1).decode() if m else None


def session_client(server, creds, token):
    """A boto3 client that signs with the session's credentials and sends its token."""
    client = server.client(creds)

    def add_token(request, **kwargs):
        request.headers[SESSION_HEADER] = token

    client.meta.events.register_first("before-sign.s3", add_token)
    return client


def test_reply_document(shared_server):
    (key_id, secret), token, r = create_session(shared_server)
    assert key_id == RW_KEY[0]
    assert re.fullmatch(r"[0-9a-f]{48}", token)
    assert len(secret) == 40 and secret != RW_KEY[1]
    assert RW_KEY[1].encode() not in r.content
    stamp = re.search(rb"<Expiration>(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)</Expiration>", r.content)
    assert stamp, r.content
    assert r.content == (
        b'<?xml version="1.0" encoding="UTF-8"?>\n'
        b'<CreateSessionResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Credentials>'
        b"<AccessKeyId>" + key_id.encode() + b"</AccessKeyId><SecretAccessKey>" + secret.encode() +
        b"</SecretAccessKey><SessionToken>" + token.encode() + b"</SessionToken><Expiration>" +
        stamp.group(1) + b"</Expiration></Credentials></CreateSessionResult>")
    # Each call issues a new token and secret.
    (_, secret2), token2, _ = create_session(shared_server)
    assert token2 != token and secret2 != secret


def test_session_credentials_work_through_boto3(shared_server):
    creds, token, _ = create_session(shared_server)
    s3 = session_client(shared_server, creds, token)
    s3.head_bucket(Bucket="data")
    up = s3.create_multipart_upload(Bucket="data", Key="via/session")["UploadId"]
    etag = s3.upload_part(Bucket="data", Key="via/session", UploadId=up, PartNumber=1, Body=b"hello")["ETag"]
    s3.complete_multipart_upload(Bucket="data", Key="via/session", UploadId=up,
                                 MultipartUpload={"Parts": [{"PartNumber": 1, "ETag": etag}]})
    with open(f"{shared_server.root}/data/via/session", "rb") as f:
        assert f.read() == b"hello"


def test_streaming_body_is_checked_with_the_session_secret(shared_server):
    creds, token, _ = create_session(shared_server)
    up = shared_server.client().create_multipart_upload(Bucket="data", Key="via/stream")["UploadId"]
    path = f"/data/via/stream?partNumber=1&uploadId={up}"
    r = streaming_put(shared_server, path, [b"a" * 9000, b"b"], key=creds, token=token)
    assert r.status_code == 200, r.text
    r = streaming_put(shared_server, path, [b"a" * 9000, b"b"], key=creds, token=token, corrupt=1)
    assert r.status_code == 403 and error_code(r) == "SignatureDoesNotMatch"


def test_refusals(shared_server):
    rw_creds, rw_token, _ = create_session(shared_server)
    ro_creds, ro_token, _ = create_session(shared_server, RO_KEY)
    cases = [
        # (what, method, path, key, token, status, code)
        ("token on another bucket", "GET", "/public?session", rw_creds, rw_token, 403, "ExpiredToken"),
        ("token with another key ID", "GET", "/data?session", (RO_KEY[0], rw_creds[1]), rw_token, 403,
         "ExpiredToken"),
        ("token signed with the long-term secret", "GET", "/data?session", RW_KEY, rw_token, 403,
         "SignatureDoesNotMatch"),
        ("unknown token", "GET", "/data?session", rw_creds, "0" * 48, 403, "ExpiredToken"),
        ("session secret without its token", "GET", "/data?session", rw_creds, None, 403,
         "SignatureDoesNotMatch"),
        ("write with a read-only session", "POST", "/data/ro?uploads", ro_creds, ro_token, 403, "AccessDenied"),
        ("read with a read-only session", "GET", "/data?session", ro_creds, ro_token, 200, None),
    ]
    for what, method, path, key, token, status, code in cases:
        r = signed(shared_server, method, path, key=key, token=token)
        assert (r.status_code, error_code(r)) == (status, code), what


@pytest.mark.parametrize("bucket,key,status,code", [
    ("public", None, 403, "AccessDenied"),      # unsigned, although the bucket is readable
    ("nosuch", RW_KEY, 404, "NoSuchBucket"),
    ("public", RW_KEY, 403, "SignatureDoesNotMatch"),
])
def test_create_refused(shared_server, bucket, key, status, code):
    if key is None:
        r = requests.get(f"{shared_server.endpoint}/{bucket}?session")
    else:
        r = signed(shared_server, "GET", f"/{bucket}?session", key=key)
    assert (r.status_code, error_code(r)) == (status, code)


def test_session_of_another_bucket(shared_server):
    creds, token, _ = create_session(shared_server, OTHER_KEY, bucket="public")
    r = signed(shared_server, "GET", "/data?session", key=creds, token=token)
    assert (r.status_code, error_code(r)) == (403, "ExpiredToken")
    r = signed(shared_server, "POST", "/public/mine?uploads", key=creds, token=token)
    assert r.status_code == 200
