"""Fixtures that start the real quarlo binary with a temporary configuration."""
import json
import os
import signal
import socket
import subprocess
import tempfile
import time

import boto3
import botocore.config
import pytest

BIN = os.environ.get("QUARLO_BIN") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "test", "quarlo")

RW_KEY = ("AKIDREADWRITE0000001", "rw-secret-0123456789abcdefghijklmnopqrst")
RO_KEY = ("AKIDREADONLY00000001", "ro-secret-0123456789abcdefghijklmnopqrst")
OTHER_KEY = ("AKIDOTHERBUCKET00001", "other-secret-0123456789abcdefghijklmnop")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"quarlo exited early with status {proc.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("quarlo did not start listening")


DEFAULT_CONFIG = """
[general]
loglevel = "{loglevel}"

[network]
listen = ["127.0.0.1:{port}"]

[[bucket]]
name = "data"
path = "{root}/data"
[[bucket.authentication]]
mode = "read-write"
access_key_id = "{rw_id}"
secret_access_key = "{rw_secret}"
[[bucket.authentication]]
mode = "read-only"
access_key_id = "{ro_id}"
secret_access_key = "{ro_secret}"

[[bucket]]
name = "public"
path = "{root}/public"
webaccess = true
[[bucket.authentication]]
mode = "read-write"
access_key_id = "{other_id}"
secret_access_key = "{other_secret}"
"""


def with_data_bucket(options="", path="{root}/data"):
    """The default configuration with `options` (TOML lines) added to the "data" bucket,
    whose directory is `path`."""
    return DEFAULT_CONFIG.replace('path = "{root}/data"\n', f'path = "{path}"\n{options}')


def stop_process(proc, timeout):
    """SIGTERM, then SIGKILL if `proc` has not ended within `timeout` seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Quarlo:
    """A running server: its port, data root, config file and log."""

    def __init__(self, root, config_text=None, loglevel="info", extra_args=(), env=None):
        self.root = root
        self.port = free_port()
        self.config_path = os.path.join(root, "quarlo.toml")
        self.log_path = os.path.join(root, "stderr.log")
        text = config_text if config_text is not None else DEFAULT_CONFIG
        with open(self.config_path, "w") as f:
            f.write(text.format(port=self.port, root=root, loglevel=loglevel,
                                rw_id=RW_KEY[0], rw_secret=RW_KEY[1],
                                ro_id=RO_KEY[0], ro_secret=RO_KEY[1],
                                other_id=OTHER_KEY[0], other_secret=OTHER_KEY[1]))
        self.log = open(self.log_path, "wb")
        run_env = dict(os.environ)
        run_env.update(env or {})
        self.proc = subprocess.Popen([BIN, "-c", self.config_path, *extra_args],
                                     stdout=self.log, stderr=subprocess.STDOUT, env=run_env)
        wait_for_port(self.port, self.proc)

    @property
    def endpoint(self):
        return f"http://127.0.0.1:{self.port}"

    def client(self, key=RW_KEY, **cfg):
        return boto3.client(
            "s3", endpoint_url=self.endpoint, aws_access_key_id=key[0],
            aws_secret_access_key=key[1], region_name="us-east-1",
            config=botocore.config.Config(s3={"addressing_style": "path"},
                                          retries={"max_attempts": 1}, **cfg))

    def log_text(self):
        if not self.log.closed:
            self.log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def kill(self):
        """Ends the process with SIGKILL, as a crash would: nothing is flushed or closed."""
        self.proc.kill()
        self.proc.wait()
        self.log.close()

    def stop(self):
        stop_process(self.proc, 40)
        self.log.close()

    # ---- The running process: signals, log records, configuration changes.

    def records(self, path=None):
        """The log records written so far (standard error, or the log file `path`)."""
        if path is None:
            return parse_records(self.log_text())
        try:
            with open(path, "rb") as f:
                return parse_records(f.read().decode("utf-8", "replace"))
        except FileNotFoundError:
            return []

    def wait_record(self, msg, count=1, path=None, timeout=20.0, **attrs):
        """Waits until at least `count` records with `msg` (and `attrs`) were logged;
        returns them all."""
        def found():
            recs = [r for r in self.records(path) if r.get("msg") == msg
                    and all(r.get(k) == v for k, v in attrs.items())]
            return recs if len(recs) >= count else None
        return poll_until(found, timeout, f"log record {msg!r} x{count}")

    def signal(self, sig):
        self.proc.send_signal(sig)

    def reload(self, path=None):
        """Sends SIGHUP and waits for the reload's outcome record; returns it."""
        def outcomes():
            return [r for r in self.records(path) if r.get("msg") in RELOAD_OUTCOMES]
        before = len(outcomes())
        self.proc.send_signal(signal.SIGHUP)
        return poll_until(lambda: outcomes()[before:], what="reload outcome")[0]

    def write_config(self, text):
        """Replaces the configuration file; `text` is formatted like the start-up one."""
        with open(self.config_path, "w") as f:
            f.write(text.format(port=self.port, root=self.root, loglevel="info",
                                rw_id=RW_KEY[0], rw_secret=RW_KEY[1],
                                ro_id=RO_KEY[0], ro_secret=RO_KEY[1],
                                other_id=OTHER_KEY[0], other_secret=OTHER_KEY[1]))


# ---- Helpers for tests of the running process (start-up, signals, log records).

RELOAD_OUTCOMES = ("configuration reloaded",
                   "config reload failed; continuing with previous configuration")


def run_quarlo(args, env=None, timeout=30, cwd=None):
    """Runs the binary to completion; returns (status, stdout, stderr) as text."""
    run_env = dict(os.environ)
    run_env.pop("QUARLO_DAEMONIZED_CHILD", None)
    run_env.update(env or {})
    p = subprocess.run([BIN, *args], capture_output=True, timeout=timeout, env=run_env, cwd=cwd)
    return p.returncode, p.stdout.decode(), p.stderr.decode("utf-8", "replace")


def poll_until(pred, timeout=20.0, what="condition"):
    """Polls `pred` until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        v = pred()
        if v:
            return v
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)


def parse_records(text):
    """The JSON log records of `text`; lines that are not JSON objects are skipped."""
    out = []
    for line in text.splitlines():
        if line.startswith("{"):
            try:
                out.append(json.loads(line))
            except ValueError:
                pass
    return out


@pytest.fixture
def tmp_root():
    with tempfile.TemporaryDirectory(prefix="quarlo-e2e-") as d:
        yield d


@pytest.fixture
def server(tmp_root):
    s = Quarlo(tmp_root)
    yield s
    s.stop()


@pytest.fixture(scope="module")
def shared_server():
    """One server for a module of read-mostly tests."""
    with tempfile.TemporaryDirectory(prefix="quarlo-e2e-") as d:
        s = Quarlo(d)
        yield s
        s.stop()
