"""What a bucket holds on disk and what a client expects of it: MD5 and multipart
ETags, uploads in parts, metadata records, temporary file names and file ages."""
import hashlib
import json
import os
import re
import time

# The name of a file an upload in progress writes before it is published.
TEMP_NAME = re.compile(r"\.uploading-\d+\.tmp$")


def stored(server, key, bucket="data"):
    """The bytes of the object file `key` of `bucket`, or None when there is none."""
    path = os.path.join(server.root, bucket, key)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def md5hex(data):
    return hashlib.md5(data).hexdigest()


def multipart_etag(parts):
    return md5hex(b"".join(hashlib.md5(p).digest() for p in parts)) + f"-{len(parts)}"


def upload_in_parts(s3, key, bodies):
    """Uploads each of `bodies`, numbered from 1, to a new multipart upload of `key` in
    the "data" bucket and completes it; returns the completion's ETag, unquoted."""
    up = s3.create_multipart_upload(Bucket="data", Key=key)["UploadId"]
    listed = [{"PartNumber": n, "ETag": s3.upload_part(Bucket="data", Key=key, UploadId=up,
                                                       PartNumber=n, Body=p)["ETag"]}
              for n, p in enumerate(bodies, 1)]
    done = s3.complete_multipart_upload(Bucket="data", Key=key, UploadId=up,
                                        MultipartUpload={"Parts": listed})
    return done["ETag"].strip('"')


def read_record(bucket_dir, key):
    """The parsed metadata record of `key`."""
    with open(os.path.join(bucket_dir, ".quarlo-meta", key + ".json"), "rb") as f:
        return json.load(f)


def temp_files(bucket_dir):
    """The paths, relative to `bucket_dir`, of every file with a temporary name."""
    return sorted(os.path.relpath(os.path.join(d, f), bucket_dir)
                  for d, _, files in os.walk(bucket_dir) for f in files if TEMP_NAME.search(f))


def set_age(path, seconds):
    """Sets the access and modification times of `path` to `seconds` ago."""
    t = time.time() - seconds
    os.utime(path, (t, t))
