"""What interrupted writes leave behind: temporary names are never keys, stale
temporary files and abandoned multipart uploads are removed when a bucket opens
(at start and on reload), and fresh ones are kept."""
import os
import re

import pytest

from conftest import Quarlo, poll_until, with_data_bucket
from ondisk import set_age, temp_files
from s3raw import signed

HOUR = 3600
DAY = 24 * HOUR
STALE_TEMP = "removed stale temporary file"
ABANDONED = "removed abandoned multipart upload"
# Seconds allowed for the clean-up of a reopened bucket, which may run in the background.
SWEEP_TIMEOUT = 10


def write_file(path, data=b"partial"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def wait_stale_temp_record(s, path):
    """The record of the removal of the temporary file `path` (wait_record takes
    `path` as the log file's, so the attribute is matched here)."""
    return poll_until(lambda: [r for r in s.records() if r.get("msg") == STALE_TEMP
                               and r.get("bucket") == "data" and r.get("path") == path],
                      SWEEP_TIMEOUT, f"removal of {path}")[0]


def reopen(s, trigger, config=None):
    """Opens the buckets of `s` again, by a restart on the same data root or by a
    reload; returns the server now running."""
    if trigger == "reload":
        assert s.reload()["msg"] == "configuration reloaded"
        return s
    s.stop()
    return Quarlo(s.root, config)


@pytest.mark.parametrize("key", ["x.uploading-5.tmp", "dir/a.uploading-123.tmp"])
def test_temporary_names_are_not_keys(server, key):
    bucket = os.path.join(server.root, "data")
    server.client().put_object(Bucket="data", Key="src", Body=b"source")
    write_file(os.path.join(bucket, key))  # an upload in progress, or left by a crash
    calls = [
        ("PUT", f"/data/{key}", {}),
        ("GET", f"/data/{key}", {}),
        ("HEAD", f"/data/{key}", {}),
        ("DELETE", f"/data/{key}", {}),
        ("PUT", "/data/copy", {"x-amz-copy-source": f"data/{key}"}),
        ("PUT", f"/data/{key}", {"x-amz-copy-source": "data/src"}),
    ]
    answers = []
    for method, path, headers in calls:
        r = signed(server, method, path, headers=headers, body=b"new" if method == "PUT" else b"")
        code = re.search(rb"<Code>(\w+)</Code>", r.content)
        answers.append((method, path, headers, r.status_code, code and code.group(1).decode()))
    assert answers == [(method, path, headers, 400, None if method == "HEAD" else "InvalidArgument")
                       for method, path, headers in calls]
    with open(os.path.join(bucket, key), "rb") as f:
        assert f.read() == b"partial"
    assert temp_files(bucket) == [key]
    assert [o["Key"] for o in server.client().list_objects_v2(Bucket="data")["Contents"]] == ["src"]
    # Only the last segment's full shape is refused.
    server.client().put_object(Bucket="data", Key="x.uploading-5.tmp.bak", Body=b"kept")


@pytest.mark.parametrize("trigger", ["restart", "reload"])
def test_stale_temporary_files_are_removed(tmp_root, trigger):
    s = Quarlo(tmp_root)
    bucket = os.path.join(tmp_root, "data")
    stale = ["old.uploading-1.tmp", "d/x.uploading-2.tmp"]
    kept = ["fresh.uploading-3.tmp", "d/old-object"]
    for name in stale + kept:
        write_file(os.path.join(bucket, name))
    for name in stale + ["d/old-object"]:
        set_age(os.path.join(bucket, name), 2 * HOUR)
    try:
        s = reopen(s, trigger)
        for name in stale:
            rec = wait_stale_temp_record(s, name)
            assert rec["level"] == "INFO"
        poll_until(lambda: temp_files(bucket) == ["fresh.uploading-3.tmp"], SWEEP_TIMEOUT,
                   "the stale files to go")
        assert all(os.path.exists(os.path.join(bucket, name)) for name in kept)
        assert len([r for r in s.records() if r["msg"] == STALE_TEMP]) == len(stale)
    finally:
        s.stop()


UPLOAD_CASES = [
    # bucket option, how the bucket is opened again, ages of uploads (seconds) -> removed?
    ("", "restart", [(8 * DAY, True), (6 * DAY, False), (0, False)]),
    ("", "reload", [(8 * DAY, True), (0, False)]),
    ("abandoned_upload_hours = 1\n", "reload", [(2 * HOUR, True), (HOUR // 2, False)]),
    ("abandoned_upload_hours = 0\n", "restart", [(400 * DAY, False), (8 * DAY, False)]),
]


@pytest.mark.parametrize("option,trigger,uploads", UPLOAD_CASES,
                         ids=["default-restart", "default-reload", "1h", "0-keeps"])
def test_abandoned_uploads_are_removed(tmp_root, option, trigger, uploads):
    config = with_data_bucket(option)
    s = Quarlo(tmp_root, config)
    bucket = os.path.join(tmp_root, "data")
    try:
        s3 = s.client()
        made = []  # (key, upload ID, removed?)
        for i, (age, removed) in enumerate(uploads):
            key = f"up/{i}"
            up = s3.create_multipart_upload(Bucket="data", Key=key)["UploadId"]
            s3.upload_part(Bucket="data", Key=key, UploadId=up, PartNumber=1, Body=b"part")
            staging = os.path.join(bucket, ".quarlo-multipart", up)
            for name in os.listdir(staging):
                set_age(os.path.join(staging, name), age)
            set_age(staging, age)
            made.append((key, up, removed))
        write_file(os.path.join(bucket, "marker.uploading-9.tmp"))
        set_age(os.path.join(bucket, "marker.uploading-9.tmp"), 2 * HOUR)
        s = reopen(s, trigger, config)
        s3 = s.client()
        for key, up, removed in made:
            if removed:
                rec = s.wait_record(ABANDONED, bucket="data", upload_id=up, key=key,
                                    timeout=SWEEP_TIMEOUT)[0]
                assert rec["level"] == "INFO"
                staging = os.path.join(bucket, ".quarlo-multipart", up)
                poll_until(lambda: not os.path.exists(staging), SWEEP_TIMEOUT, f"{up} removed")
                with pytest.raises(Exception, match="NoSuchUpload"):
                    s3.list_parts(Bucket="data", Key=key, UploadId=up)
        # The stale marker's removal shows that the bucket was opened again; the
        # uploads that are not old enough are still there.
        wait_stale_temp_record(s, "marker.uploading-9.tmp")
        for key, up, removed in made:
            if not removed:
                assert len(s3.list_parts(Bucket="data", Key=key, UploadId=up)["Parts"]) == 1
        removed_ids = {r["upload_id"] for r in s.records() if r["msg"] == ABANDONED}
        assert removed_ids == {up for _, up, removed in made if removed}
    finally:
        s.stop()
