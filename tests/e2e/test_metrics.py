"""The metrics listener: the exposition of bucket, process and server figures, gzip,
routing, and buckets that have no figures."""
import gzip
import os
import re
import shutil
import tempfile

import pytest
import requests

from conftest import Quarlo, free_port, wait_for_port

HELP = {
    "quarlo_count": ("gauge", "Total number of objects across all buckets."),
    "quarlo_used_bytes": ("gauge", "Total size of all objects across all buckets, in bytes."),
    "quarlo_read_bytes_total": (
        "counter", "Total bytes read from storage and transmitted to clients since start."),
    "quarlo_written_bytes_total": (
        "counter", "Total bytes received from clients and written to storage since start."),
    "quarlo_bucket_count": ("gauge", "Number of objects in the bucket."),
    "quarlo_bucket_free_bytes": (
        "gauge", "Free space of the filesystem underlying the bucket, in bytes."),
    "quarlo_bucket_used_bytes": ("gauge", "Cumulative size of all objects in the bucket, in bytes."),
    "quarlo_bucket_read_bytes_total": (
        "counter", "Bytes read from storage and transmitted to clients for this bucket since start."),
    "quarlo_bucket_written_bytes_total": (
        "counter", "Bytes received from clients and written to storage for this bucket since start."),
}

PROCESS = ["process_cpu_seconds_total", "process_open_fds", "process_max_fds",
           "process_virtual_memory_bytes", "process_virtual_memory_max_bytes",
           "process_resident_memory_bytes", "process_start_time_seconds",
           "process_network_receive_bytes_total", "process_network_transmit_bytes_total"]

SERVER = ["quarlo_connections_open", "quarlo_requests_in_flight", "quarlo_requests_total"]


def config(mport, buckets):
    text = f'[network]\nlisten = ["127.0.0.1:{{port}}"]\n[metrics]\nenabled = true\nport = {mport}\n'
    for name in buckets:
        text += (f'[[bucket]]\nname = "{name}"\npath = "{{root}}/{name}"\n'
                 f'[[bucket.authentication]]\nmode = "read-write"\n'
                 f'access_key_id = "AKIDMETRICS{name.upper()}"\n'
                 f'secret_access_key = "metrics-{name}-secret-0123456789abcdefghijkl"\n')
    return text


def fill(root, name, sizes):
    d = os.path.join(root, name)
    os.makedirs(os.path.join(d, "sub"), exist_ok=True)
    for i, size in enumerate(sizes):
        where = d if i % 2 == 0 else os.path.join(d, "sub")
        with open(os.path.join(where, f"obj{i}"), "wb") as f:
            f.write(b"x" * size)


def start(root, mport, buckets):
    """A server with metrics on `mport`, once both listeners accept connections."""
    s = Quarlo(root, config(mport, buckets))
    wait_for_port(mport, s.proc)
    return s


def scrape(mport, path="/metrics", **headers):
    headers.setdefault("Accept-Encoding", "identity")
    return requests.get(f"http://127.0.0.1:{mport}{path}", headers=headers)


def samples(text):
    """{(name, labels-string): value} of the exposition."""
    out = {}
    for line in text.splitlines():
        if line and not line.startswith("#"):
            m = re.fullmatch(r"([a-z_]+)(\{[^}]*\})? (\S+)", line)
            assert m, line
            out[(m.group(1), m.group(2) or "")] = float(m.group(3))
    return out


@pytest.fixture(scope="module")
def ab_server():
    """Buckets a (3 objects, 10 bytes) and b (2 objects, 5 bytes)."""
    with tempfile.TemporaryDirectory(prefix="quarlo-e2e-") as d:
        fill(d, "a", [2, 3, 5])
        fill(d, "b", [1, 4])
        mport = free_port()
        s = start(d, mport, ["a", "b"])
        s.mport = mport
        yield s
        s.stop()


def test_bucket_figures_and_totals(ab_server):
    r = scrape(ab_server.mport)
    assert r.status_code == 200
    assert r.headers["Content-Type"] == "text/plain; version=0.0.4; charset=utf-8"
    assert "Content-Encoding" not in r.headers
    got = samples(r.text)
    assert got[("quarlo_count", "")] == 5
    assert got[("quarlo_used_bytes", "")] == 15
    for name, count, used in (("a", 3, 10), ("b", 2, 5)):
        label = f'{{name="{name}"}}'
        assert got[("quarlo_bucket_count", label)] == count
        assert got[("quarlo_bucket_used_bytes", label)] == used
        assert got[("quarlo_bucket_free_bytes", label)] > 0
        assert ("quarlo_bucket_read_bytes_total", label) in got
        assert ("quarlo_bucket_written_bytes_total", label) in got


def test_help_and_type_lines(ab_server):
    text = scrape(ab_server.mport).text
    for name, (kind, help_text) in HELP.items():
        assert f"# HELP {name} {help_text}\n# TYPE {name} {kind}\n" in text


def test_process_and_server_figures(ab_server):
    got = {name for name, _ in samples(scrape(ab_server.mport).text)}
    assert set(PROCESS) <= got
    assert set(SERVER) <= got


def test_requests_are_counted(ab_server):
    before = samples(scrape(ab_server.mport).text)[("quarlo_requests_total", "")]
    for _ in range(3):
        requests.get(ab_server.endpoint + "/a")
    after = samples(scrape(ab_server.mport).text)
    assert after[("quarlo_requests_total", "")] == before + 3
    assert after[("quarlo_requests_in_flight", "")] == 0


def test_connections_are_counted(ab_server):
    before = samples(scrape(ab_server.mport).text)
    for _ in range(3):
        requests.get(ab_server.endpoint + "/a")  # a connection of its own each time
    after = samples(scrape(ab_server.mport).text)
    accepted = ("quarlo_connections_accepted_total", "")
    assert after[accepted] == before[accepted] + 3
    for reason in ("header", "idle", "no_progress"):
        assert (f"quarlo_connections_{reason}_timeout_total", "") in after


def test_gzip_when_accepted(ab_server):
    r = requests.get(f"http://127.0.0.1:{ab_server.mport}/metrics",
                     headers={"Accept-Encoding": "gzip"}, stream=True)
    assert r.headers["Content-Encoding"] == "gzip"
    text = gzip.decompress(r.raw.read()).decode()
    assert samples(text)[("quarlo_count", "")] == 5


@pytest.mark.parametrize("method, path, status", [
    ("GET", "/metrics", 200), ("POST", "/metrics", 200), ("HEAD", "/metrics", 200),
    ("GET", "/other", 404), ("GET", "/", 404), ("GET", "/metrics/x", 404),
])
def test_only_metrics_path_is_served(ab_server, method, path, status):
    r = requests.request(method, f"http://127.0.0.1:{ab_server.mport}{path}")
    assert r.status_code == status
    if status == 404:
        assert r.text == "404 page not found\n"


def test_s3_listener_does_not_serve_metrics(ab_server):
    r = requests.get(ab_server.endpoint + "/metrics")
    assert r.status_code == 404 and b"<Code>NoSuchBucket</Code>" in r.content
    assert "quarlo_count" not in r.text


def test_no_buckets(tmp_root):
    mport = free_port()
    s = start(tmp_root, mport, [])
    try:
        got = samples(scrape(mport).text)
        for total in ("quarlo_count", "quarlo_used_bytes", "quarlo_read_bytes_total",
                      "quarlo_written_bytes_total"):
            assert got[(total, "")] == 0
        assert not any(name.startswith("quarlo_bucket_") for name, _ in got)
    finally:
        s.stop()


def test_vanished_bucket_directory_is_left_out(tmp_root):
    fill(tmp_root, "a", [2, 3, 5])
    fill(tmp_root, "b", [1, 4])
    mport = free_port()
    s = start(tmp_root, mport, ["a", "b"])
    try:
        shutil.rmtree(os.path.join(tmp_root, "b"))
        r = scrape(mport)
        assert r.status_code == 200
        got = samples(r.text)
        assert not any('name="b"' in labels for _, labels in got)
        assert got[("quarlo_count", "")] == 3 and got[("quarlo_used_bytes", "")] == 10
        assert s.proc.poll() is None
    finally:
        s.stop()


def test_traffic_counters_restart_after_reload(tmp_root):
    fill(tmp_root, "a", [2, 3, 5])
    mport = free_port()
    s = start(tmp_root, mport, ["a"])
    try:
        client = s.client(("AKIDMETRICSA", "metrics-a-secret-0123456789abcdefghijkl"))
        assert client.get_object(Bucket="a", Key="obj2")["Body"].read() == b"x" * 5
        client.put_object(Bucket="a", Key="new", Body=b"0123456")
        label = '{name="a"}'
        got = samples(scrape(mport).text)
        assert got[("quarlo_bucket_read_bytes_total", label)] == 5
        assert got[("quarlo_bucket_written_bytes_total", label)] == 7
        assert got[("quarlo_read_bytes_total", "")] == 5
        assert s.reload()["msg"] == "configuration reloaded"
        got = samples(scrape(mport).text)
        assert got[("quarlo_bucket_read_bytes_total", label)] == 0
        assert got[("quarlo_bucket_written_bytes_total", label)] == 0
        assert got[("quarlo_bucket_count", label)] == 4
    finally:
        s.stop()
