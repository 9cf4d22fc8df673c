"""The quarlo command line: usage text, parse errors, exit statuses, detaching, and the
start-up failures with their messages."""
import os
import signal
import socket
import time

import pytest
import requests

from conftest import (BIN, DEFAULT_CONFIG, OTHER_KEY, RO_KEY, RW_KEY, Quarlo, free_port,
                      parse_records, poll_until, run_quarlo)

USAGE = (
    "Quarlo - a simple, filesystem-backed S3-compatible server.\n"
    "\n"
    "Usage: quarlo [flags]\n"
    "\n"
    "Flags:\n"
    '  -c, --config <path>      path to the main config file (default "/etc/quarlo/quarlo.toml")\n'
    "  -d, --daemon              send the server into the background after startup\n"
    "  -l, --log-level <level>   minimum log level to output, overriding the config file\n"
    "  -h, --help                display this usage summary\n"
)


@pytest.mark.parametrize("args", [
    ["-h"], ["--help"], ["-help"], ["--h"], ["-d", "-h"], ["-h", "-c", "/nonexistent/q.toml"],
    ["-h=true"],
])
def test_help_prints_usage_and_exits_0(args):
    status, out, err = run_quarlo(args)
    assert (status, out, err) == (0, "", USAGE)


@pytest.mark.parametrize("args, line", [
    (["---x"], "bad flag syntax: ---x"),
    (["-=x"], "bad flag syntax: -=x"),
    (["-x"], "flag provided but not defined: -x"),
    (["--x"], "flag provided but not defined: -x"),
    (["--verbose=1"], "flag provided but not defined: -verbose"),
    (["-l"], "flag needs an argument: -l"),
    (["-c", "a.toml", "--log-level"], "flag needs an argument: -log-level"),
    (["--config"], "flag needs an argument: -config"),
    (["-d=maybe"], 'invalid boolean value "maybe" for -d: parse error'),
    (["--help=yes"], 'invalid boolean value "yes" for -help: parse error'),
])
def test_parse_errors_print_line_and_usage_and_exit_2(args, line):
    status, out, err = run_quarlo(args)
    assert (status, out, err) == (2, "", line + "\n" + USAGE)


@pytest.mark.parametrize("args, chosen", [
    (["--c=/nonexistent/x.toml"], "/nonexistent/x.toml"),
    (["-config", "/nonexistent/x.toml"], "/nonexistent/x.toml"),
    (["-c", "/nonexistent/a.toml", "--config", "/nonexistent/b.toml"], "/nonexistent/b.toml"),
    (["-c", "/nonexistent/a.toml", "--", "-c", "/nonexistent/b.toml"], "/nonexistent/a.toml"),
])
def test_config_flag_selects_the_file(args, chosen):
    status, out, err = run_quarlo(args)
    assert status == 1
    assert err.startswith(f"quarlo: loading config: reading config {chosen}: ")
    assert err.count("\n") == 1


def test_default_config_path():
    if os.path.exists("/etc/quarlo/quarlo.toml"):
        pytest.skip("a real configuration is installed")
    status, _, err = run_quarlo([])
    assert status == 1
    assert err.startswith("quarlo: loading config: reading config /etc/quarlo/quarlo.toml: ")


# ---- Start-up failures: one line on standard error, status 1, nothing served.

GOOD_BUCKET = """
[[bucket]]
name = "a"
path = "{root}/a"
[[bucket.authentication]]
mode = "read-write"
access_key_id = "AKIDSTARTUP000000001"
secret_access_key = "startup-secret"
"""


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path


@pytest.mark.parametrize("name, config, args, want, exact", [
    ("validation", "[network]\nlisten = []\n", [],
     "quarlo: loading config: network.listen must specify at least one address\n", True),
    ("syntax", "[network\n", [], "quarlo: loading config: parsing config {cfg}: ", False),
    ("bad include", '[general]\ninclude = ["[x"]\n[network]\nlisten = [":0"]\n', [],
     'quarlo: loading config: invalid include pattern "{root}/[x": ', False),
    ("level in file", '[general]\nloglevel = "verbose"\n[network]\nlisten = ["127.0.0.1:0"]\n',
     [], 'quarlo: unknown log level "verbose"\n', True),
    ("level on command line", '[network]\nlisten = ["127.0.0.1:0"]\n' + GOOD_BUCKET,
     ["-l", "verbose"], 'quarlo: unknown log level "verbose"\n', True),
    ("log file", '[general]\nlogfile = "{root}/missing/q.log"\n[network]\nlisten = ["127.0.0.1:0"]\n'
     + GOOD_BUCKET, [], "quarlo: opening log file {root}/missing/q.log: ", False),
    ("bucket", '[network]\nlisten = ["127.0.0.1:0"]\n' + GOOD_BUCKET.replace("{root}/a", "{root}/file/a"),
     [], 'quarlo: initializing S3 API: opening bucket "a": ', False),
    ("certificate", '[network]\nlisten = ["127.0.0.1:0"]\n[network.tls]\n'
     'certificate = "{root}/none.pem"\nkey = "{root}/none.key"\n' + GOOD_BUCKET, [], "quarlo: loading TLS certificate: ", False),
])
def test_startup_failures(tmp_root, name, config, args, want, exact):
    write(os.path.join(tmp_root, "file"), "not a directory")
    cfg = write(os.path.join(tmp_root, "q.toml"), config.format(root=tmp_root))
    status, out, err = run_quarlo(["-c", cfg, *args])
    want = want.format(root=tmp_root, cfg=cfg)
    assert status == 1
    assert out == ""
    if exact:
        assert err == want
    else:
        assert err.startswith(want) and err.count("\n") == 1, err
    # No bucket was opened (created) before the failure, except in the -l case, which
    # loads the configuration before it judges the flag.
    assert os.path.exists(os.path.join(tmp_root, "a")) == (name == "level on command line")


def test_missing_config_is_reported_before_a_bad_level_flag(tmp_root):
    status, _, err = run_quarlo(["-c", os.path.join(tmp_root, "none.toml"), "-l", "verbose"])
    assert status == 1
    assert err.startswith("quarlo: loading config: reading config ")


# ---- Running in the foreground although -d was given.

@pytest.mark.parametrize("args, env", [
    (("stray", "-d"), {}),                          # parsing stopped at "stray"
    (("-d",), {"QUARLO_DAEMONIZED_CHILD": "1"}),    # already the detached copy
])
def test_foreground_despite_daemon_flag(tmp_root, args, env):
    s = Quarlo(tmp_root, extra_args=args, env=env)
    try:
        assert s.proc.poll() is None  # the started process itself serves
        s.wait_record("quarlo starting", config=s.config_path)
    finally:
        s.stop()
    assert s.proc.returncode == 0


# ---- Detaching.

def test_daemon_with_missing_config_exits_1_with_the_reason(tmp_root):
    # The parent waits for the copy's start-up and passes its failure on.
    status, out, err = run_quarlo(["-d", "-c", os.path.join(tmp_root, "none.toml")])
    assert (status, out) == (1, "")
    assert err.startswith("quarlo: loading config: reading config ")


def _find_child(config_path):
    """The pid of the detached copy serving `config_path`, or None."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if config_path.encode() in argv and argv[0] == os.path.realpath(BIN).encode():
            return int(pid)
    return None


def test_detached_copy_serves_in_its_own_session(tmp_root):
    port = free_port()
    log_path = os.path.join(tmp_root, "quarlo.log")
    cfg = write(os.path.join(tmp_root, "q.toml"),
                f'[general]\nlogfile = "{log_path}"\n[network]\nlisten = ["127.0.0.1:{port}"]\n'
                + GOOD_BUCKET.format(root=tmp_root))
    status, out, err = run_quarlo(["-d", "-c", cfg])
    assert (status, out, err) == (0, "", "")
    pid = poll_until(lambda: _find_child(cfg), what="the detached copy")
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            env = f.read().split(b"\0")
        assert env.count(b"QUARLO_DAEMONIZED_CHILD=1") == 1
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            assert f.read().split(b"\0")[1:-1] == [b"-d", b"-c", cfg.encode()]
        assert os.getsid(pid) == pid
        for fd in (0, 1, 2):
            assert os.readlink(f"/proc/{pid}/fd/{fd}") == "/dev/null"
        poll_until(lambda: any(r["msg"] == "listening" for r in _records(log_path)),
                   what="listening")
        r = requests.get(f"http://127.0.0.1:{port}/a")
        assert r.status_code == 403 and b"<Code>AccessDenied</Code>" in r.content
    finally:
        os.kill(pid, signal.SIGTERM)
        poll_until(lambda: not os.path.exists(f"/proc/{pid}") or _zombie(pid), what="exit")
    assert [r["msg"] for r in _records(log_path)][-1] == "quarlo stopped"


def _records(path):
    try:
        with open(path) as f:
            return parse_records(f.read())
    except FileNotFoundError:
        return []


def _zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True
