"""The AWS SDK for JavaScript v3 (client-s3, lib-storage, s3-request-presigner) drives
a whole session against the server with its default settings, over HTTP and over TLS;
js/aws_sdk_session.mjs checks what the SDK sees, this file checks what the server
stored."""
import json
import os

from jsclients import assert_stored, js_server, run_session  # noqa: F401 (fixture)


def test_aws_sdk_session(js_server):
    server = js_server
    result = run_session(server, "aws_sdk_session.mjs")

    # Stored byte for byte: the aws-chunked stream decoded, the 10 parts assembled.
    assert_stored(server, "data", result["objects"])
    assert os.path.getsize(os.path.join(server.root, "data", "sdk", "big.bin")) == 50 << 20
    # The streamed PutObject really went out in the unsigned-trailer form.
    assert result["streamedHeaders"]["x-amz-content-sha256"] == "STREAMING-UNSIGNED-PAYLOAD-TRAILER"
    # DeleteObjects removed the files (empty parent directories stay, as after any
    # delete); the multipart staging area holds no upload any more.
    assert os.listdir(os.path.join(server.root, "data", "list")) == []
    staging = os.path.join(server.root, "data", ".quarlo-multipart")
    assert not os.path.isdir(staging) or os.listdir(staging) in ([], ["locks"])
    # The assembled object's record carries the multipart ETag of 10 parts.
    with open(os.path.join(server.root, "data", ".quarlo-meta", "sdk", "big.bin.json")) as f:
        assert json.load(f)["etag"].endswith("-10")
