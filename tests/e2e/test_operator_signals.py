"""What an operator watches: request metrics and their exposition, the health probes and
the metrics listen address, the records that explain failures, unknown configuration
keys, and a detached start that fails."""
import os
import re
import shutil
import socket
import subprocess

import pytest
import requests

from conftest import (DEFAULT_CONFIG, RW_KEY, Quarlo, free_port, poll_until, run_quarlo,
                      wait_for_port)
from s3raw import signed

PROMTOOL = shutil.which("promtool")
needs_promtool = pytest.mark.skipif(
    PROMTOOL is None, reason="promtool not installed (Debian package prometheus; scripts/install-deps)")
MONITORING = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "monitoring")


def metrics_config(mport, address=None, loglevel="info"):
    """The default configuration with the metrics listener on `mport` (at `address`)."""
    table = f"[metrics]\nenabled = true\nport = {mport}\n"
    if address is not None:
        table += f'address = "{address}"\n'
    return DEFAULT_CONFIG.replace('[network]', table + '[network]').replace("{loglevel}", loglevel)


@pytest.fixture
def monitored(tmp_root):
    mport = free_port()
    s = Quarlo(tmp_root, metrics_config(mport, "127.0.0.1", loglevel="trace"))
    s.mport = mport
    wait_for_port(mport, s.proc)
    yield s
    s.stop()


def get(s, path):
    return requests.get(f"http://127.0.0.1:{s.mport}{path}", headers={"Accept-Encoding": "identity"})


def series(text):
    """{(name, frozenset of label pairs): value} of an exposition."""
    out = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        m = re.fullmatch(r"([a-z_0-9]+)(?:\{([^}]*)\})? (\S+)", line)
        assert m, line
        labels = frozenset(re.findall(r'([a-z_]+)="([^"]*)"', m.group(2) or ""))
        out[(m.group(1), labels)] = float(m.group(3))
    return out


def test_requests_are_counted_by_operation_status_class_and_bytes(monitored):
    s3 = monitored.client()
    s3.put_object(Bucket="data", Key="k", Body=b"12345")
    s3.get_object(Bucket="data", Key="k")["Body"].read()
    s3.get_object(Bucket="data", Key="k")["Body"].read()
    requests.get(monitored.endpoint + "/data/missing")  # unsigned: AccessDenied, 4xx
    got = series(get(monitored, "/metrics").text)

    def one(name, **labels):
        return got[(name, frozenset(labels.items()))]

    assert one("quarlo_operations_total", operation="PutObject", status_class="2xx") == 1
    assert one("quarlo_operations_total", operation="GetObject", status_class="2xx") == 2
    assert one("quarlo_operations_total", operation="GetObject", status_class="4xx") == 1
    assert one("quarlo_operations_total", operation="GetObject", status_class="5xx") == 0
    assert one("quarlo_operation_request_bytes_total", operation="PutObject") == 5
    assert one("quarlo_operation_response_bytes_total", operation="GetObject") >= 10
    # The histogram: cumulative buckets ending in +Inf, which equals the count.
    h = "quarlo_operation_duration_seconds"
    buckets = sorted((float(dict(k[1])["le"]), v) for k, v in got.items()
                     if k[0] == h + "_bucket" and dict(k[1])["operation"] == "GetObject")
    assert buckets[-1][0] == float("inf") and buckets[-1][1] == 3
    assert [v for _, v in buckets] == sorted(v for _, v in buckets)
    assert one(h + "_count", operation="GetObject") == 3
    assert one(h + "_sum", operation="GetObject") > 0
    # Operations without requests have no series yet.
    assert not any(dict(k[1]).get("operation") == "ListParts" for k in got)


@needs_promtool
def test_exposition_passes_promtool(monitored):
    monitored.client().put_object(Bucket="data", Key="k", Body=b"x")
    text = get(monitored, "/metrics").text
    p = subprocess.run([PROMTOOL, "check", "metrics"], input=text.encode(), capture_output=True)
    # Status 3 reports lint findings (1 would be a text that does not parse). The only
    # ones allowed are about the two long-established object-count gauges, whose
    # "_count" names stay as dashboards know them.
    findings = p.stderr.decode().splitlines()
    assert p.returncode in (0, 3), p.stderr.decode()
    assert {f.split()[0] for f in findings} <= {"quarlo_count", "quarlo_bucket_count"}, findings


@needs_promtool
def test_alert_rules_pass_promtool():
    rules = os.path.join(MONITORING, "quarlo-alerts.yml")
    p = subprocess.run([PROMTOOL, "check", "rules", rules], capture_output=True)
    assert p.returncode == 0, p.stdout.decode() + p.stderr.decode()


def test_dashboard_queries_name_exported_metrics(monitored):
    import json
    with open(os.path.join(MONITORING, "quarlo-dashboard.json")) as f:
        dashboard = json.load(f)
    exprs = [t["expr"] for p in dashboard["panels"] for t in p.get("targets", [])]
    assert exprs
    monitored.client().put_object(Bucket="data", Key="k", Body=b"x")
    names = {k[0] for k in series(get(monitored, "/metrics").text)}
    for e in exprs:
        for name in re.findall(r"\b(quarlo_[a-z0-9_]+)", e):
            assert name in names or name.startswith("quarlo_tls_"), (name, e)


def test_health_probes(monitored):
    live = get(monitored, "/health/live")
    assert (live.status_code, live.text) == (200, "ok\n")
    ready = get(monitored, "/health/ready")
    assert (ready.status_code, ready.text) == (200, "ready\n")
    assert ready.headers["Content-Type"] == "text/plain; charset=utf-8"
    shutil.rmtree(os.path.join(monitored.root, "public"))
    ready = get(monitored, "/health/ready")
    assert ready.status_code == 503
    assert ready.text == ('not ready\nbucket "public": directory unreachable: '
                          "No such file or directory\n")
    assert get(monitored, "/health/live").status_code == 200
    os.mkdir(os.path.join(monitored.root, "public"))
    assert get(monitored, "/health/ready").status_code == 200


def test_metrics_listener_binds_the_configured_address(tmp_root):
    mport = free_port()
    s = Quarlo(tmp_root, metrics_config(mport, "127.0.0.1"))
    try:
        wait_for_port(mport, s.proc)
        rec = s.wait_record("metrics listening")[0]
        assert (rec["port"], rec["address"]) == (mport, f"127.0.0.1:{mport}")
        with socket.socket() as c:
            c.connect(("127.0.0.1", mport))
            assert c.getsockname()[0] == "127.0.0.1"
    finally:
        s.stop()


def test_metrics_address_with_a_port_is_refused(tmp_root):
    path = os.path.join(tmp_root, "q.toml")
    with open(path, "w") as f:
        f.write(metrics_config(9100, "127.0.0.1:9100").format(
            port=free_port(), root=tmp_root, rw_id="A", rw_secret="s", ro_id="B", ro_secret="s",
            other_id="C", other_secret="s"))
    status, _, err = run_quarlo(["-c", path])
    assert status == 1
    assert err == ('quarlo: loading config: metrics.address must be a host name or IP address '
                   'without a port (the port is metrics.port), got "127.0.0.1:9100"\n')


def test_a_5xx_answer_logs_its_cause(monitored):
    # A copy source inside the metadata directory is an internal failure of the copy.
    r = signed(monitored, "PUT", "/data/copied", headers={"x-amz-copy-source": "data/.quarlo-meta/x"})
    assert r.status_code == 500
    message = re.search(rb"<Message>([^<]*)</Message>", r.content).group(1).decode()
    request_id = r.headers["X-Amz-Request-Id"]
    rec = monitored.wait_record("request failed", request_id=request_id)[0]
    assert rec["level"] == "ERROR"
    assert [k for k in rec if k not in ("time", "level", "msg")] == [
        "request_id", "operation", "bucket", "key", "status", "error"]
    assert (rec["operation"], rec["bucket"], rec["key"], rec["status"], rec["error"]) == (
        "CopyObject", "data", "copied", 500, message)
    assert RW_KEY[1] not in monitored.log_text()


def test_request_record_carries_client_key_bytes_and_agent(monitored):
    r = signed(monitored, "PUT", "/data/k", body=b"hello", headers={"User-Agent": "probe/1.0"})
    assert r.status_code == 200
    rec = monitored.wait_record("request", request_id=r.headers["X-Amz-Request-Id"])[0]
    assert list(rec)[3:] == ["method", "path", "query", "status", "duration_ms", "request_id",
                             "operation", "remote_addr", "access_key_id", "request_bytes",
                             "response_bytes", "user_agent"]
    assert rec["operation"] == "PutObject"
    assert re.fullmatch(r"127\.0\.0\.1:\d+", rec["remote_addr"])
    assert (rec["access_key_id"], rec["request_bytes"], rec["response_bytes"], rec["user_agent"]) \
        == (RW_KEY[0], 5, 0, "probe/1.0")


def test_unknown_keys_warn_at_start_and_reload(tmp_root):
    text = DEFAULT_CONFIG.replace("[network]", "[metrics]\nenable = true\n[network]")
    s = Quarlo(tmp_root, text)
    try:
        s.wait_record("unknown configuration key; ignored", key="metrics.enable")
        s.write_config(text.replace('path = "{root}/data"', 'path = "{root}/data"\nfsyncc = false'))
        assert s.reload()["msg"] == "configuration reloaded"
        keys = [r["key"] for r in s.records() if r["msg"] == "unknown configuration key; ignored"]
        assert keys == ["metrics.enable", "bucket.fsyncc", "metrics.enable"]
        assert all(r["level"] == "WARN" for r in s.records()
                   if r["msg"] == "unknown configuration key; ignored")
    finally:
        s.stop()


def test_daemon_reports_a_busy_port(tmp_root):
    with socket.socket() as busy:
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        port = busy.getsockname()[1]
        path = os.path.join(tmp_root, "q.toml")
        with open(path, "w") as f:
            f.write(f'[network]\nlisten = ["127.0.0.1:{port}"]\n')
        status, out, err = run_quarlo(["-d", "-c", path])
    assert (status, out) == (1, "")
    assert err.startswith(f"quarlo: listening on 127.0.0.1:{port}: ") and "in use" in err

