"""The running process: the start-up records, listeners in order, bind failures, and
the graceful stop on SIGINT/SIGTERM with requests in flight."""
import os
import signal
import socket
import time

import botocore.auth
import botocore.awsrequest
import botocore.credentials
import pytest
import requests

from conftest import (DEFAULT_CONFIG, RW_KEY, Quarlo, free_port, parse_records, poll_until,
                      run_quarlo)

PLAIN_HTTP_WARNING = (
    "network.tls.certificate/key are not set; serving plain HTTP. This is only safe when "
    "Quarlo is reachable exclusively through a trusted, TLS-terminating reverse proxy or "
    "private network \u2014 see docs/deployment.md.")


def with_listen(listen, extra=""):
    """The default configuration with another listen list (TOML text) and extra tables."""
    text = DEFAULT_CONFIG.replace('listen = ["127.0.0.1:{port}"]', f"listen = {listen}")
    return text + extra


def test_startup_records_in_order(tmp_root):
    s = Quarlo(tmp_root)
    try:
        s.wait_record("listening")
        recs = s.records()
        assert [r["msg"] for r in recs] == ["quarlo starting", PLAIN_HTTP_WARNING, "listening"]
        starting, warning, listening = recs
        assert list(starting) == ["time", "level", "msg", "config", "version", "commit", "pid"]
        assert (starting["level"], starting["config"]) == ("INFO", s.config_path)
        assert starting["pid"] == s.proc.pid
        assert list(warning) == ["time", "level", "msg"] and warning["level"] == "WARN"
        assert list(listening) == ["time", "level", "msg", "address", "tls"]
        assert listening["address"] == f"127.0.0.1:{s.port}" and listening["tls"] is False
    finally:
        s.stop()
    assert s.proc.returncode == 0
    assert [r["msg"] for r in s.records()][-1] == "quarlo stopped"


def test_listeners_in_order_serve_the_same_front_end(tmp_root):
    second = free_port()
    s = Quarlo(tmp_root, with_listen(f'["127.0.0.1:{{port}}", "127.0.0.1:{second}", "localhost:"]'))
    try:
        recs = s.wait_record("listening", count=3)
        assert [r["address"] for r in recs] == [f"127.0.0.1:{s.port}", f"127.0.0.1:{second}",
                                               "localhost:"]
        for port in (s.port, second):
            r = requests.get(f"http://127.0.0.1:{port}/public")  # unsigned reader
            assert r.status_code == 200 and b"<Name>public</Name>" in r.content
    finally:
        s.stop()


@pytest.mark.parametrize("listen, failing", [
    ('["127.0.0.1:{port}", "127.0.0.1:{busy}"]', "127.0.0.1:{busy}"),
    ('["127.0.0.1:{port}", "::1"]', "::1:80"),          # unbracketed IPv6 gets a port appended
])
def test_bind_failure_ends_the_process(tmp_root, listen, failing):
    with socket.socket() as busy:
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        port = free_port()
        busy_port = busy.getsockname()[1]
        cfg = os.path.join(tmp_root, "q.toml")
        with open(cfg, "w") as f:
            f.write(with_listen(listen.format(port=port, busy=busy_port)).format(
                port=port, root=tmp_root, loglevel="info", rw_id=RW_KEY[0], rw_secret=RW_KEY[1],
                ro_id="AKIDRO", ro_secret="x", other_id="AKIDOTHER", other_secret="y"))
        status, _, err = run_quarlo(["-c", cfg])
    failing = failing.format(busy=busy_port)
    recs = parse_records(err)
    assert status == 1
    msgs = [r["msg"] for r in recs]
    assert msgs[:3] == ["quarlo starting", PLAIN_HTTP_WARNING, "listening"]
    assert msgs[3:] == ["server error"]
    assert recs[2]["address"] == f"127.0.0.1:{port}"
    assert recs[3]["level"] == "ERROR"
    assert recs[3]["error"].startswith(f"listening on {failing}: ")


def test_metrics_bind_failure_ends_the_process(tmp_root):
    with socket.socket(socket.AF_INET6) as busy:
        busy.bind(("::", 0))
        busy.listen()
        mport = busy.getsockname()[1]
        port = free_port()
        cfg = os.path.join(tmp_root, "q.toml")
        with open(cfg, "w") as f:
            f.write(f'[network]\nlisten = ["127.0.0.1:{port}"]\n'
                    f"[metrics]\nenabled = true\nport = {mport}\n")
        status, _, err = run_quarlo(["-c", cfg])
    recs = parse_records(err)
    assert status == 1
    assert [r["msg"] for r in recs] == ["quarlo starting", PLAIN_HTTP_WARNING, "listening",
                                        "metrics listening", "server error"]
    assert recs[3]["port"] == mport
    assert f":{mport}" in recs[4]["error"] and not recs[4]["error"].startswith("listening on")


# ---- Graceful stop.

@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT])
def test_stop_signal_stops_gracefully(tmp_root, sig):
    s = Quarlo(tmp_root)
    s.signal(sig)
    assert s.proc.wait(timeout=20) == 0
    msgs = [r["msg"] for r in s.records()]
    assert msgs[-1] == "quarlo stopped"
    assert msgs.index("stop signal received; shutting down gracefully") < msgs.index("quarlo stopped")
    s.stop()


def _signed_put_head(server, path, body):
    """The request head of a PUT of `body` signed with the read-write key."""
    req = botocore.awsrequest.AWSRequest(method="PUT", url=server.endpoint + path, data=body)
    botocore.auth.S3SigV4Auth(botocore.credentials.Credentials(*RW_KEY), "s3",
                              "us-east-1").add_auth(req)
    head = f"PUT {path} HTTP/1.1\r\nHost: 127.0.0.1:{server.port}\r\n"
    for k, v in req.headers.items():
        head += f"{k}: {v}\r\n"
    head += f"Content-Length: {len(body)}\r\n\r\n"
    return head.encode()


def test_stop_waits_for_a_request_in_flight(tmp_root):
    """SIGTERM while an upload is half sent: new connections are refused, a second
    SIGTERM is absorbed, the upload completes, then the process exits 0."""
    s = Quarlo(tmp_root)
    body = os.urandom(64 * 1024)
    conn = socket.create_connection(("127.0.0.1", s.port))
    try:
        conn.sendall(_signed_put_head(s, "/data/slow.bin", body) + body[:1000])
        # The upload is in flight once its temporary file exists; a connection still
        # waiting in the listen backlog would be refused by the stop, as designed.
        data = os.path.join(tmp_root, "data")
        poll_until(lambda: any(n.endswith(".tmp") for n in os.listdir(data)),
                   what="the upload to start")
        s.signal(signal.SIGTERM)
        s.wait_record("shutting down")
        s.signal(signal.SIGTERM)  # absorbed
        poll_until(lambda: _refused(s.port), what="listener closed")
        assert s.proc.poll() is None
        time.sleep(0.5)  # the upload stays slow; the server keeps waiting for it
        assert s.proc.poll() is None
        conn.sendall(body[1000:])
        reply = conn.recv(65536)
        assert reply.startswith(b"HTTP/1.1 200 "), reply
    finally:
        conn.close()
    assert s.proc.wait(timeout=20) == 0
    assert [r["msg"] for r in s.records()][-1] == "quarlo stopped"
    with open(os.path.join(tmp_root, "data", "slow.bin"), "rb") as f:
        assert f.read() == body
    s.stop()


def _refused(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return False
    except OSError:
        return True
