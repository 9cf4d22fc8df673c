"""The MinIO JavaScript client drives a whole session against the server, over HTTP
(payload signed) and over TLS (payload unsigned); js/minio_session.mjs checks what the
client sees, this file checks what the server stored."""
import json
import os

from jsclients import assert_stored, js_server, run_session  # noqa: F401 (fixture)


def test_minio_session(js_server):
    server = js_server
    result = run_session(server, "minio_session.mjs")

    assert_stored(server, "data", result["objects"])
    # The key with a space and non-ASCII letters is a plain file of that name.
    assert os.path.isfile(os.path.join(server.root, "data", "minio", "notes",
                                       "ünïcode and space.txt"))
    # removeObjects removed the files, also those listed with "%" and "+" in their names.
    assert os.listdir(os.path.join(server.root, "data", "mlist")) == []
    assert os.listdir(os.path.join(server.root, "data", "modd")) == []
    # The multipart uploads were completed or removed: nothing is left staged.
    staging = os.path.join(server.root, "data", ".quarlo-multipart")
    assert [e for e in os.listdir(staging) if os.path.isdir(os.path.join(staging, e))] == []
    # The content type and metadata given to putObject are in the object's record.
    with open(os.path.join(server.root, "data", ".quarlo-meta", "minio", "hello.txt.json")) as f:
        record = json.load(f)
    assert record["content_type"] == "text/plain"
    assert record["user_metadata"] == {"origin": "minio-js"}
