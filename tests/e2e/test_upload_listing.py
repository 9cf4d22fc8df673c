"""ListMultipartUploads: boto3's paging by key and upload-ID markers, prefix and
delimiter; `aws s3api list-multipart-uploads`; `rclone cleanup`, which lists the uploads
and aborts the stale ones."""
import json
import os
import time

from conftest import RO_KEY
from test_client_awscli import AwsCli
from test_client_rclone import Rclone


def start(s3, key, bucket="data"):
    return s3.create_multipart_upload(Bucket=bucket, Key=key)["UploadId"]


def staged(server, bucket="data"):
    """The upload directories of the staging area (beside them lies the lock file)."""
    d = os.path.join(server.root, bucket, ".quarlo-multipart")
    if not os.path.isdir(d):
        return []
    return sorted(e for e in os.listdir(d) if os.path.isdir(os.path.join(d, e)))


def test_boto3_paging_prefix_delimiter(server):
    s3 = server.client()
    # Three uploads of one key, started one after another, and others around them.
    same = [start(s3, "v/same") for _ in range(3)]
    others = {k: start(s3, k) for k in ["a", "v/x/1", "v/x/2", "z+1"]}

    resp = s3.list_multipart_uploads(Bucket="data")
    assert [(u["Key"], u["UploadId"]) for u in resp["Uploads"]] == (
        [("a", others["a"])] + [("v/same", i) for i in same] +
        [("v/x/1", others["v/x/1"]), ("v/x/2", others["v/x/2"]), ("z+1", others["z+1"])])
    assert resp["IsTruncated"] is False
    first = resp["Uploads"][0]
    assert first["StorageClass"] == "STANDARD"
    assert first["Owner"]["DisplayName"] == "data" and first["Initiator"] == first["Owner"]
    assert abs(first["Initiated"].timestamp() - time.time()) < 300

    # Pages of two follow NextKeyMarker and NextUploadIdMarker, also within one key.
    pages = s3.get_paginator("list_multipart_uploads").paginate(
        Bucket="data", Prefix="v/", PaginationConfig={"PageSize": 2})
    seen = [[u["UploadId"] for u in p.get("Uploads", [])] for p in pages]
    assert seen == [same[:2], [same[2], others["v/x/1"]], [others["v/x/2"]]]

    resp = s3.list_multipart_uploads(Bucket="data", Prefix="v/", Delimiter="/")
    assert [u["UploadId"] for u in resp["Uploads"]] == same
    assert [p["Prefix"] for p in resp["CommonPrefixes"]] == ["v/x/"]
    resp = s3.list_multipart_uploads(Bucket="data", KeyMarker="v/same", UploadIdMarker=same[0],
                                     MaxUploads=1)
    assert [u["UploadId"] for u in resp["Uploads"]] == [same[1]]
    assert (resp["NextKeyMarker"], resp["NextUploadIdMarker"], resp["IsTruncated"]) == (
        "v/same", same[1], True)

    # A read-only key may list; a completed and an aborted upload are gone from the list.
    ro = server.client(RO_KEY)
    assert len(ro.list_multipart_uploads(Bucket="data")["Uploads"]) == 7
    part = s3.upload_part(Bucket="data", Key="a", UploadId=others["a"], PartNumber=1, Body=b"x")
    s3.complete_multipart_upload(Bucket="data", Key="a", UploadId=others["a"],
                                 MultipartUpload={"Parts": [{"PartNumber": 1,
                                                             "ETag": part["ETag"]}]})
    s3.abort_multipart_upload(Bucket="data", Key="z+1", UploadId=others["z+1"])
    keys = [u["Key"] for u in ro.list_multipart_uploads(Bucket="data")["Uploads"]]
    assert keys == ["v/same"] * 3 + ["v/x/1", "v/x/2"]


def test_awscli_list_multipart_uploads(server, tmp_path):
    aws = AwsCli(server, str(tmp_path / "home"))
    s3 = server.client()
    ids = [start(s3, k) for k in ["cli/a b", "cli/c", "cli/d"]]
    out = json.loads(aws("s3api", "list-multipart-uploads", "--bucket", "data",
                         "--prefix", "cli/", "--page-size", "1", "--output", "json"))
    assert [(u["Key"], u["UploadId"]) for u in out["Uploads"]] == list(
        zip(["cli/a b", "cli/c", "cli/d"], ids))
    out = json.loads(aws("s3api", "list-multipart-uploads", "--bucket", "data",
                         "--prefix", "cli/", "--max-items", "2", "--output", "json"))
    assert [u["UploadId"] for u in out["Uploads"]] == ids[:2]
    assert "NextToken" in out


def age_upload(server, upload_id, seconds):
    """Moves the recorded start of an upload `seconds` into the past."""
    path = os.path.join(server.root, "data", ".quarlo-multipart", upload_id, "meta.json")
    with open(path) as f:
        record = json.load(f)
    past = time.gmtime(time.time() - seconds)
    record["initiated"] = time.strftime("%Y-%m-%dT%H:%M:%SZ", past)
    with open(path, "w") as f:
        json.dump(record, f, separators=(",", ":"))


def test_rclone_cleanup_aborts_stale_uploads(server, tmp_path):
    rclone = Rclone(server, str(tmp_path / "home"))
    s3 = server.client()
    stale = [start(s3, k) for k in ["old/a", "old/b", "x"]]
    fresh = start(s3, "new/c")
    for upload_id in stale:
        age_upload(server, upload_id, 3 * 86400)
    s3.upload_part(Bucket="data", Key="x", UploadId=stale[2], PartNumber=1, Body=b"part")

    # `cleanup` aborts the uploads older than a day; the fresh one stays.
    rclone("cleanup", "quarlo:data")
    assert staged(server) == [fresh]
    out = rclone("backend", "list-multipart-uploads", "quarlo:data")
    assert fresh in out
    # With a maximum age of a second nothing younger survives: the staging area is empty.
    time.sleep(1.5)
    rclone("backend", "cleanup", "quarlo:data", "-o", "max-age=1s")
    assert staged(server) == []
