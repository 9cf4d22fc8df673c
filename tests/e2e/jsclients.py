"""Runs the Node.js client sessions of tests/e2e/js against a running server."""
import hashlib
import json
import os
import signal
import subprocess

import pytest

from conftest import DEFAULT_CONFIG, RO_KEY, RW_KEY, Quarlo
from test_tls import make_cert

JS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "js")
NODE = os.environ.get("QUARLO_NODE", "node")


def start_server(root, scheme):
    """A server with the default buckets speaking `scheme` ("http" or "https", with a
    self-signed certificate for 127.0.0.1). Sets `js_endpoint` and `js_env`: the URL and
    the environment that make node trust the certificate."""
    if scheme == "http":
        s = Quarlo(root)
        s.js_endpoint, s.js_env = s.endpoint, {}
        return s
    cert, key = make_cert(root, "quarlo-js")
    s = Quarlo(root, DEFAULT_CONFIG + f'\n[network.tls]\ncertificate = "{cert}"\nkey = "{key}"\n')
    s.js_endpoint, s.js_env = f"https://127.0.0.1:{s.port}", {"NODE_EXTRA_CA_CERTS": cert}
    return s


@pytest.fixture(params=["http", "https"])
def js_server(request, tmp_root):
    """The default server, once over plain HTTP and once over TLS."""
    s = start_server(tmp_root, request.param)
    yield s
    s.stop()


def run_session(server, script, bucket="data", key=RW_KEY, ro_key=RO_KEY, timeout=300,
                extra_env=None):
    """Runs js/<script> with node against `server` (at its `js_endpoint` when it has
    one); returns the JSON line it prints. A failing session fails the test with the
    script's own message."""
    if not os.path.isdir(os.path.join(JS_DIR, "node_modules")):
        raise AssertionError(f"{JS_DIR}/node_modules is missing: run `npm ci` there "
                             "(make test does)")
    env = dict(os.environ)
    env.update({
        "QUARLO_ENDPOINT": getattr(server, "js_endpoint", server.endpoint), "QUARLO_BUCKET": bucket,
        "QUARLO_ACCESS_KEY_ID": key[0], "QUARLO_SECRET_ACCESS_KEY": key[1],
        "QUARLO_RO_ACCESS_KEY_ID": ro_key[0], "QUARLO_RO_SECRET_ACCESS_KEY": ro_key[1],
        # The SDK must not pick up credentials or settings of the machine it runs on.
        "AWS_CONFIG_FILE": os.devnull, "AWS_SHARED_CREDENTIALS_FILE": os.devnull,
    })
    for k in ("AWS_PROFILE", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
              "AWS_REGION", "AWS_DEFAULT_REGION", "AWS_ENDPOINT_URL", "AWS_ENDPOINT_URL_S3"):
        env.pop(k, None)
    env.update(getattr(server, "js_env", {}))
    env.update(extra_env or {})
    # A group of its own: on a timeout node goes together with any browser it started.
    p = subprocess.Popen([NODE, os.path.join(JS_DIR, script)], cwd=JS_DIR, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         start_new_session=True)
    try:
        stdout, stderr = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        stdout, stderr = p.communicate()
        raise AssertionError(f"{script} did not finish in {timeout} s:\n{stderr}")
    if p.returncode != 0:
        raise AssertionError(f"{script} failed (status {p.returncode}):\n{stderr}\n"
                             f"server log (tail):\n{server.log_text()[-3000:]}")
    lines = [ln for ln in stdout.splitlines() if ln.startswith("{")]
    assert lines, f"{script} printed no result:\n{stdout}\n{stderr}"
    return json.loads(lines[-1])


def assert_stored(server, bucket, objects):
    """Each key of `objects` is a plain file in the bucket directory whose bytes have
    the given SHA-256, and no upload left a temporary file behind."""
    for key, digest in objects.items():
        path = os.path.join(server.root, bucket, key)
        with open(path, "rb") as f:
            h = hashlib.sha256()
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
        assert h.hexdigest() == digest, key
    for dirpath, _, files in os.walk(os.path.join(server.root, bucket)):
        for f in files:
            assert ".uploading-" not in f, os.path.join(dirpath, f)
