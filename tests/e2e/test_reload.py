"""SIGHUP: configuration reload (all or nothing), the listen-change warning, the locked
log level, log file reopening, and the reload queue of one."""
import http.client
import os
import re
import signal

import pytest
import requests

from conftest import DEFAULT_CONFIG, RW_KEY, Quarlo, free_port, poll_until, wait_for_port
from s3raw import signed

FAILED = "config reload failed; continuing with previous configuration"
CHANGED = "network.listen, network.tls, or metrics.port changed in config; restart Quarlo to apply"

EXTRA_KEY = ("AKIDEXTRABUCKET00001", "extra-secret-0123456789abcdefghijklmnop")
EXTRA_BUCKET = f"""
[[bucket]]
name = "extra"
path = "{{root}}/extra"
webaccess = true
[[bucket.authentication]]
mode = "read-write"
access_key_id = "{EXTRA_KEY[0]}"
secret_access_key = "{EXTRA_KEY[1]}"
"""


def metrics_table(port):
    return f"\n[metrics]\nenabled = true\nport = {port}\n"


def scrape(port):
    r = requests.get(f"http://127.0.0.1:{port}/metrics", headers={"Accept-Encoding": "identity"})
    assert r.status_code == 200
    return r.text


def trace_requests(s, path=None):
    return [r for r in s.records(path) if r["msg"] == "request"]


def test_added_bucket_is_visible_to_the_next_request_and_scrape(tmp_root):
    mport = free_port()
    s = Quarlo(tmp_root, DEFAULT_CONFIG + metrics_table(mport))
    wait_for_port(mport, s.proc)
    try:
        extra = s.client(EXTRA_KEY)
        with pytest.raises(Exception, match="AccessDenied"):
            extra.list_buckets()
        conn = http.client.HTTPConnection("127.0.0.1", s.port)  # kept alive across the reload
        conn.request("GET", "/extra")
        r = conn.getresponse()
        assert r.status == 404 and b"NoSuchBucket" in r.read()
        sock = conn.sock
        assert 'name="extra"' not in scrape(mport)
        s.write_config(DEFAULT_CONFIG + metrics_table(mport) + EXTRA_BUCKET)
        assert s.reload()["msg"] == "configuration reloaded"
        conn.request("GET", "/extra")
        r = conn.getresponse()
        assert r.status == 200 and b"<Name>extra</Name>" in r.read()
        assert conn.sock is sock
        conn.close()
        assert [b["Name"] for b in extra.list_buckets()["Buckets"]] == ["extra"]
        assert 'quarlo_bucket_count{name="extra"} 0' in scrape(mport)
        assert not any(r["msg"] == CHANGED for r in s.records())
    finally:
        s.stop()


def test_failed_reload_changes_nothing(tmp_root):
    """A syntax error in an included file: the error names the merged document, the
    buckets, the level and the log file stay as they were."""
    log_path = os.path.join(tmp_root, "quarlo.log")
    base = DEFAULT_CONFIG.replace("[general]\n", f'[general]\nlogfile = "{log_path}"\n'
                                  'include = ["conf.d/*.toml"]\n')
    os.mkdir(os.path.join(tmp_root, "conf.d"))
    s = Quarlo(tmp_root, base)
    try:
        s.wait_record("listening", path=log_path)
        os.rename(log_path, log_path + ".1")
        with open(os.path.join(tmp_root, "conf.d", "bad.toml"), "w") as f:
            f.write('[[bucket]]\nname = "broken\n')
        s.write_config(base.replace('loglevel = "{loglevel}"', 'loglevel = "trace"') + EXTRA_BUCKET)
        rec = s.reload(path=log_path + ".1")
        assert rec["msg"] == FAILED and rec["level"] == "ERROR"
        assert rec["error"].startswith("loading config: parsing merged config: ")
        assert list(rec) == ["time", "level", "msg", "error"]
        assert not os.path.exists(log_path)  # not reopened
        assert not os.path.exists(os.path.join(tmp_root, "extra"))  # never opened
        r = requests.get(s.endpoint + "/public")
        assert r.status_code == 200
        assert trace_requests(s, log_path + ".1") == []  # level still info
        with pytest.raises(Exception, match="AccessDenied"):
            s.client(EXTRA_KEY).list_buckets()
        assert s.records(log_path + ".1")[-1]["msg"] == FAILED  # nothing logged after it
    finally:
        s.stop()


@pytest.mark.parametrize("change, error", [
    ('loglevel = "verbose"', 'unknown log level "verbose"'),
    # The new level would apply, but the new bucket cannot be opened.
    ('loglevel = "trace"\n[[bucket]]\nname = "x"\npath = "{root}/file/x"\n'
     '[[bucket.authentication]]\nmode = "public"\n', 'initializing S3 API: opening bucket "x": '),
])
def test_failed_reload_keeps_the_log_level(tmp_root, change, error):
    with open(os.path.join(tmp_root, "file"), "w") as f:
        f.write("not a directory")
    s = Quarlo(tmp_root)
    try:
        s.write_config(DEFAULT_CONFIG.replace('loglevel = "{loglevel}"', change))
        rec = s.reload()
        assert rec["msg"] == FAILED and rec["error"].startswith(error)
        requests.get(s.endpoint + "/public")
        assert trace_requests(s) == []
    finally:
        s.stop()


def test_reload_applies_the_configured_level(tmp_root):
    s = Quarlo(tmp_root)
    try:
        requests.get(s.endpoint + "/public")
        s.write_config(DEFAULT_CONFIG.replace('loglevel = "{loglevel}"', 'loglevel = "trace"'))
        assert s.reload()["msg"] == "configuration reloaded"
        r = requests.get(s.endpoint + "/public")
        recs = poll_until(lambda: trace_requests(s), what="TRACE record")
        assert [x["request_id"] for x in recs] == [r.headers["X-Amz-Request-Id"]]
    finally:
        s.stop()


def test_command_line_level_is_locked(tmp_root):
    s = Quarlo(tmp_root, loglevel="error", extra_args=("-l", "trace"))
    try:
        for _ in range(2):
            n = len(trace_requests(s))
            requests.get(s.endpoint + "/public")
            poll_until(lambda: len(trace_requests(s)) == n + 1, what="TRACE record")
            # Still locked after a reload whose file says error.
            assert s.reload()["msg"] == "configuration reloaded"
        # The configured level must still parse.
        s.write_config(DEFAULT_CONFIG.replace('loglevel = "{loglevel}"', 'loglevel = "loud"'))
        assert s.reload()["msg"] == FAILED
    finally:
        s.stop()


@pytest.mark.parametrize("edit", ["listen", "metrics"])
def test_listen_change_is_reported_once(tmp_root, edit):
    other = free_port()
    s = Quarlo(tmp_root)
    try:
        if edit == "listen":
            text = DEFAULT_CONFIG.replace('listen = ["127.0.0.1:{port}"]',
                                          f'listen = ["127.0.0.1:{{port}}", "127.0.0.1:{other}"]')
            want = {"listen": [f"127.0.0.1:{s.port}", f"127.0.0.1:{other}"], "tls_enabled": False,
                    "metrics_port": 0}
        else:
            text = DEFAULT_CONFIG + metrics_table(other)
            want = {"listen": [f"127.0.0.1:{s.port}"], "tls_enabled": False, "metrics_port": other}
        s.write_config(text)
        assert s.reload()["msg"] == "configuration reloaded"
        warnings = [r for r in s.records() if r["msg"] == CHANGED]
        assert len(warnings) == 1
        w = warnings[0]
        assert w["level"] == "WARN"
        assert {k: w[k] for k in ("listen", "tls_enabled", "metrics_port")} == want
        assert list(w)[3:] == ["listen", "tls_enabled", "metrics_port"]
        msgs = [r["msg"] for r in s.records()]
        assert msgs.index(CHANGED) < len(msgs) - 1 and msgs[-1] == "configuration reloaded"
        # The old listener keeps serving; nothing new was opened.
        assert requests.get(s.endpoint + "/public").status_code == 200
        with pytest.raises(requests.ConnectionError):
            requests.get(f"http://127.0.0.1:{other}/public")
        # The same configuration again: no second warning.
        assert s.reload()["msg"] == "configuration reloaded"
        assert len([r for r in s.records() if r["msg"] == CHANGED]) == 1
    finally:
        s.stop()


def test_log_file_is_reopened_for_rotation(tmp_root):
    log_path = os.path.join(tmp_root, "quarlo.log")
    s = Quarlo(tmp_root, DEFAULT_CONFIG.replace("[general]\n", f'[general]\nlogfile = "{log_path}"\n'))
    try:
        s.wait_record("listening", path=log_path)
        os.rename(log_path, log_path + ".1")
        s.signal(signal.SIGHUP)
        s.wait_record("configuration reloaded", path=log_path)
        assert [r["msg"] for r in s.records(log_path)] == ["configuration reloaded"]
        assert "configuration reloaded" not in [r["msg"] for r in s.records(log_path + ".1")]
        assert oct(os.stat(log_path).st_mode & 0o777) == oct(0o644 & ~_umask())
    finally:
        s.stop()
    assert [r["msg"] for r in s.records(log_path)][-1] == "quarlo stopped"
    assert s.log_text() == ""  # nothing went to standard error


def _umask():
    m = os.umask(0)
    os.umask(m)
    return m


def test_sessions_outlive_reload_and_restart_but_not_a_new_secret(tmp_root):
    """Session tokens are sealed with the key's secret: any process that loads the same
    configuration accepts them; a changed secret ends them."""
    s = Quarlo(tmp_root)
    try:
        r = signed(s, "GET", "/data?session")
        assert r.status_code == 200
        token = re.search(rb"<SessionToken>([^<]*)<", r.content).group(1).decode()
        secret = re.search(rb"<SecretAccessKey>([^<]*)<", r.content).group(1).decode()
        creds = (RW_KEY[0], secret)
        assert signed(s, "GET", "/data", key=creds, token=token).status_code == 200
        assert s.reload()["msg"] == "configuration reloaded"
        assert signed(s, "GET", "/data", key=creds, token=token).status_code == 200
    finally:
        s.stop()
    s = Quarlo(tmp_root)  # another process on the same configuration
    try:
        assert signed(s, "GET", "/data", key=creds, token=token).status_code == 200
        s.write_config(DEFAULT_CONFIG.replace("{rw_secret}", "a-rotated-secret-of-forty-characters-xx"))
        assert s.reload()["msg"] == "configuration reloaded"
        r = signed(s, "GET", "/data", key=creds, token=token)
        assert r.status_code == 403 and b"<Code>ExpiredToken</Code>" in r.content
    finally:
        s.stop()


def test_burst_of_sighups_yields_one_further_reload(tmp_root):
    """A reload blocked on reading an included FIFO; five SIGHUPs meanwhile cause
    exactly one more reload."""
    confd = os.path.join(tmp_root, "conf.d")
    os.mkdir(confd)
    s = Quarlo(tmp_root, DEFAULT_CONFIG.replace("[general]\n", '[general]\ninclude = ["conf.d/*"]\n'))
    fifo = os.path.join(confd, "slow.toml")
    os.mkfifo(fifo)
    reloaded = lambda: len([r for r in s.records() if r["msg"] == "configuration reloaded"])
    try:
        s.signal(signal.SIGHUP)
        feed = poll_until(lambda: _open_writer(fifo), what="the reload to read the FIFO")
        for _ in range(5):
            s.signal(signal.SIGHUP)
        # kill() only marks a signal pending; wait until the process has taken it, so
        # that no arrival of the burst lands after the queued reload has started.
        poll_until(lambda: not _sighup_pending(s.proc.pid), what="the burst to be delivered")
        os.close(feed)  # end of file: the first reload goes on
        poll_until(lambda: reloaded() == 1, what="first reload")
        feed = poll_until(lambda: _open_writer(fifo), what="the queued reload")
        os.close(feed)
        poll_until(lambda: reloaded() == 2, what="queued reload")
        # Any further reload would now read a plain file; a marker reload follows.
        os.rename(_plain(confd), fifo)
        s.signal(signal.SIGHUP)
        poll_until(lambda: reloaded() >= 3, what="marker reload")
        assert reloaded() == 3
    finally:
        s.stop()


def _sighup_pending(pid):
    """True while SIGHUP is pending for the process or any of its threads."""
    bit = 1 << (signal.SIGHUP - 1)
    paths = [f"/proc/{pid}/status"] + [
        f"/proc/{pid}/task/{t}/status" for t in os.listdir(f"/proc/{pid}/task")]
    for path in paths:
        try:
            with open(path) as f:
                for line in f:
                    if line.startswith(("ShdPnd:", "SigPnd:")) and int(line.split()[1], 16) & bit:
                        return True
        except FileNotFoundError:
            pass  # a thread that just ended
    return False


def _open_writer(fifo):
    try:
        return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
    except OSError:
        return None  # no reader yet


def _plain(confd):
    p = os.path.join(confd, "plain.tmp")
    open(p, "w").close()
    return p
