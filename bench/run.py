#!/usr/bin/env python3
"""make bench: Quarlo beside nginx, nginx WebDAV and s3rver under the same load.

Prepares the data in a temporary directory, starts every server on a free loopback
port, runs quarlo-loadgen with the same arguments against each, and writes
bench/results/report.md, ratios.png and raw.json. Every process it starts is stopped
by its pid, also when a step fails; the temporary directory is removed.
See bench/README.md for the method.
"""

import argparse
import atexit
import datetime
import hashlib
import json
import os
import platform
import resource
import secrets
import statistics
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEERS = ("quarlo", "nginx", "dav", "s3rver")
PEER_TITLES = {"quarlo": "Quarlo", "nginx": "nginx", "dav": "nginx WebDAV", "s3rver": "s3rver"}

SMALL_KEYS = 1000       # 4 KiB objects, and 64 KiB objects for the mixed load
LIST_DIRS, LIST_FILES = 1000, 100  # the 100,000-object listing bucket
LIST1M_DIRS, LIST1M_FILES = 1000, 1000  # the 1,000,000-object one, kept between runs
COLD_ROUNDS = 3         # single listings after dropping the kernel's caches, per kind
SCRAPES = 3             # metrics scrapes, each walking every bucket
S3RVER_LIST_DIRS, S3RVER_LIST_FILES = 1000, 10  # s3rver's smaller one (its PUTs are slow)
LIST_PREFIX = "00"      # matches 100 directories: far more than one page of keys
GIB = 1 << 30
IDLE_CONNECTIONS = 10000
# The metadata-cache memory step: this many distinct objects, each HEADed once, against
# the default budget of the cache (general.metadata_cache_bytes).
META_OBJECTS_DIRS, META_OBJECTS_FILES = 1000, 1000
META_CACHE_BUDGET = 64 << 20
# Quarlo's buckets: name -> (webaccess, fsync). `nosync` receives the same PUT loads as
# `priv` with fsync off, so the cost of durable writes is measured in the same run.
QUARLO_BUCKETS = {"pub": (True, True), "priv": (False, True), "list": (False, True), "nosync": (False, False),
                  "list1m": (False, True), "heads1m": (True, False)}
# Quarlo's figure of a workload over its figure of a reference workload, round by round:
# (workload, reference, what the ratio compares, goal). The durable PUTs against the
# same load on the fsync-off bucket; the verified 1 GiB PUTs against the unsigned one.
QUARLO_PAIRS = [("put4k", "put4k_nosync", "Quarlo durable / fsync off", 0.5),
                ("put1g", "put1g_nosync", "Quarlo durable / fsync off", 0.9),
                ("put1g_sha256", "put1g", "Quarlo / unsigned payload", 0.9),
                ("put1g_crc32", "put1g", "Quarlo / unsigned payload", 0.9)]


def log(msg):
    print(f"[bench {time.strftime('%H:%M:%S')}] {msg}", file=sys.stderr, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, proc, timeout=20):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise RuntimeError(f"{proc.args[0]} exited with status {proc.returncode} at start")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError(f"port {port} did not open within {timeout}s")


class Processes:
    """The servers this script started; each is stopped by its own pid."""

    def __init__(self):
        self.procs = []

    def start(self, name, cmd, logdir, **kw):
        out = open(os.path.join(logdir, f"{name}.log"), "wb")
        p = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, **kw)
        out.close()
        self.procs.append((name, p))
        return p

    def stop(self, proc):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(5)

    def stop_all(self):
        for _, p in reversed(self.procs):
            try:
                self.stop(p)
            except Exception as e:  # keep stopping the others
                log(f"stopping pid {p.pid}: {e}")
        self.procs = []


# ---------------------------------------------------------------- data

def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def write_large(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for _ in range(size // len(block)):
            f.write(block)


def write_list_tree(bucket, dirs, files):
    """`dirs` directories 0000, 0001, ... of `files` objects of 100 bytes each."""
    tiny = b"x" * 100
    for d in range(dirs):
        base = f"{bucket}/{d:04d}"
        os.makedirs(base)
        for f in range(files):
            fd = os.open(f"{base}/{f:04d}", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            try:
                os.write(fd, tiny)
            finally:
                os.close(fd)


def prepare_list1m(base):
    """The 1M-object listing bucket under `base`, written directly as files and kept for
    later runs (`base/complete` marks a finished one). Returns its path."""
    bucket = os.path.join(base, "bucket")
    done = os.path.join(base, "complete")
    if os.path.exists(done):
        log(f"reusing the 1M-object listing bucket {bucket}")
        return bucket
    log(f"writing the 1M-object listing bucket {bucket}")
    shutil.rmtree(bucket, ignore_errors=True)
    write_list_tree(bucket, LIST1M_DIRS, LIST1M_FILES)
    os.sync()
    with open(done, "w") as f:
        f.write(f"{LIST1M_DIRS} x {LIST1M_FILES}\n")
    return bucket


def prepare_data(tmp):
    """Bucket directories shared by Quarlo and nginx, and the WebDAV root."""
    data = os.path.join(tmp, "data")
    small = os.urandom(4096)
    mixed = os.urandom(65536)
    for i in range(SMALL_KEYS):
        write_file(f"{data}/pub/small/{i:06d}", small)
        os.makedirs(f"{data}/priv/small", exist_ok=True)
        os.link(f"{data}/pub/small/{i:06d}", f"{data}/priv/small/{i:06d}")
        write_file(f"{data}/priv/mix/{i:06d}", mixed)
    write_large(f"{data}/pub/big/000000", GIB)
    os.makedirs(f"{data}/priv/big", exist_ok=True)
    os.link(f"{data}/pub/big/000000", f"{data}/priv/big/000000")
    write_list_tree(f"{data}/list", LIST_DIRS, LIST_FILES)
    os.makedirs(f"{data}/nosync")
    os.makedirs(f"{data}/heads1m")
    dav = os.path.join(tmp, "dav")
    shutil.copytree(f"{data}/priv/mix", f"{dav}/priv/mix")
    return data, dav


def prepare_heads1m(data):
    """The 1M-object bucket of the metadata-cache step: tiny objects, each beside its
    metadata record (the stamp of both the same), written straight to disk."""
    body = b"0123456789abcdef"
    record = json.dumps({"etag": hashlib.md5(body).hexdigest()}, separators=(",", ":")).encode()
    stamp = time.time_ns() - 3600 * 10**9
    root, meta = f"{data}/heads1m", f"{data}/heads1m/.quarlo-meta"
    for d in range(META_OBJECTS_DIRS):
        os.makedirs(f"{root}/{d:04d}", exist_ok=True)
        os.makedirs(f"{meta}/{d:04d}", exist_ok=True)
        for f in range(META_OBJECTS_FILES):
            for path, content in ((f"{root}/{d:04d}/{f:04d}", body), (f"{meta}/{d:04d}/{f:04d}.json", record)):
                fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                os.write(fd, content)
                os.utime(fd, ns=(stamp, stamp))
                os.close(fd)


def heads1m_rss(lg, pid, url):
    """VmRSS before and after one HEAD of each of the 1M objects."""
    n = META_OBJECTS_DIRS * META_OBJECTS_FILES
    before = read_status(pid, "VmRSS")
    r = lg.run("heads1m", ["--url", url, "--op", "head", "--keys", n, "--key-fanout", META_OBJECTS_FILES,
                           "--key-width", 4, "--key-prefix", "", "--key-order", "seq", "--requests", n,
                           "--connections", 16, "--time-limit", 900], 960)
    if r is None:
        return None
    time.sleep(1)
    return {"objects": n, "errors": r["errors"], "duration_s": r["duration_s"], "rss_before_bytes": before,
            "rss_bytes": read_status(pid, "VmRSS"), "budget_bytes": META_CACHE_BUDGET}


# ---------------------------------------------------------------- servers

def quarlo_config(tmp, data, port, metrics_port, keys, paths):
    """`paths` gives the directory of a bucket kept outside `data`."""
    path = os.path.join(tmp, "quarlo.toml")
    buckets = ""
    for name, (web, fsync) in QUARLO_BUCKETS.items():
        ak, sk = keys[name]
        buckets += f"""
[[bucket]]
name = "{name}"
path = "{paths.get(name, f'{data}/{name}')}"
webaccess = {str(web).lower()}
fsync = {str(fsync).lower()}

[[bucket.authentication]]
mode = "read-write"
access_key_id = "{ak}"
secret_access_key = "{sk}"
"""
    with open(path, "w") as f:
        f.write(f"""[general]
loglevel = "warn"

[network]
listen = ["127.0.0.1:{port}"]

# Every scrape walks every bucket: the scrape rows measure that walk.
[metrics]
enabled = true
address = "127.0.0.1"
port = {metrics_port}
usage_interval_seconds = 0
{buckets}""")
    os.chmod(path, 0o600)
    return path


def nginx_config(prefix, port, root, dav):
    os.makedirs(f"{prefix}/logs", exist_ok=True)
    os.makedirs(f"{prefix}/body", exist_ok=True)
    user = "user root;" if os.geteuid() == 0 else ""
    dav_lines = "dav_methods PUT; create_full_put_path on; dav_access user:rw group:r all:r;" if dav else ""
    conf = f"""{user}
daemon off;
worker_processes auto;
error_log {prefix}/logs/error.log warn;
pid {prefix}/nginx.pid;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 10000000;
  keepalive_timeout 120s;
  client_max_body_size 0;
  client_body_temp_path {root}/.nginx-body;
  proxy_temp_path {prefix}/body;
  fastcgi_temp_path {prefix}/body;
  uwsgi_temp_path {prefix}/body;
  scgi_temp_path {prefix}/body;
  server {{
    listen 127.0.0.1:{port};
    root {root};
    {dav_lines}
  }}
}}
"""
    path = f"{prefix}/nginx.conf"
    with open(path, "w") as f:
        f.write(conf)
    return path


def read_status(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def reset_peak_rss(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


# ---------------------------------------------------------------- load

class Loadgen:
    def __init__(self, binary, raw):
        self.binary = binary
        self.raw = raw

    def run(self, label, args, cap):
        args = [str(a) for a in args]
        env = dict(os.environ)
        # The secret goes through the environment, so raw.json and ps never show it.
        if "--secret-key" in args:
            i = args.index("--secret-key")
            env["LOADGEN_SECRET_KEY"] = args[i + 1]
            del args[i:i + 2]
        cmd = [self.binary] + args
        started = time.monotonic()
        try:
            p = subprocess.run(cmd, capture_output=True, text=True, timeout=cap, env=env)
        except subprocess.TimeoutExpired:
            log(f"{label}: loadgen still running after {cap}s; stopped")
            self.raw.append({"label": label, "args": cmd[1:], "failed": f"timeout after {cap}s"})
            return None
        if p.returncode not in (0, 1) or not p.stdout.strip():
            log(f"{label}: loadgen failed ({p.returncode}): {p.stderr.strip()[:500]}")
            self.raw.append({"label": label, "args": cmd[1:], "failed": p.stderr.strip()[:2000]})
            return None
        result = json.loads(p.stdout.strip().splitlines()[-1])
        self.raw.append({"label": label, "args": cmd[1:], "elapsed_s": round(time.monotonic() - started, 2),
                         "result": result})
        if result["errors"] or result["errors_outside_window"]:
            log(f"{label}: ERRORS {result['errors_by_cause']}")
        return result


def md5_ceiling():
    out = subprocess.run(["openssl", "speed", "-seconds", "3", "-bytes", "16384", "-evp", "md5"],
                         capture_output=True, text=True, timeout=60).stdout
    for line in out.splitlines():
        if line.startswith("md5") and line.rstrip().endswith("k"):
            return float(line.split()[-1].rstrip("k")) * 1000 / 1e6  # 1000s of bytes/s -> MB/s
    raise RuntimeError("no md5 line in openssl speed output:\n" + out)


def idle_connections_rss(pid, port, count):
    """Opens `count` keep-alive connections, one HEAD on each, holds them, reads VmRSS."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = min(hard, count + 1000)
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    request = b"HEAD /pub/small/000000 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    socks = []
    base = read_status(pid, "VmRSS")
    deadline = time.monotonic() + 120
    failures = 0
    try:
        while len(socks) < min(count, want - 1000) and time.monotonic() < deadline:
            batch = []
            for _ in range(min(200, count - len(socks))):
                s = socket.create_connection(("127.0.0.1", port), timeout=10)
                s.sendall(request)
                batch.append(s)
            for s in batch:
                buf = b""
                while b"\r\n\r\n" not in buf:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    buf += chunk
                if not buf.startswith(b"HTTP/1.1 200"):
                    failures += 1
            socks.extend(batch)
        time.sleep(2)
        held = sum(1 for s in socks if s.fileno() >= 0)
        rss = read_status(pid, "VmRSS")
        return {"connections": held, "failed_requests": failures, "rss_bytes": rss,
                "rss_before_bytes": base}
    finally:
        for s in socks:
            s.close()


def drop_caches():
    """Writes back and drops the kernel's page, dentry and inode caches; False where this
    process may not."""
    os.sync()
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3")
        return True
    except OSError:
        return False


# The listings measured one at a time on both listing buckets: (kind, loadgen args).
LIST_KINDS = (("no delimiter", []), (f"prefix \"{LIST_PREFIX}\"", ["--list-prefix", LIST_PREFIX]),
              ("delimiter \"/\"", ["--delimiter", "/"]))


def single_listings(lg, label, args, cold):
    """Milliseconds of each of COLD_ROUNDS single listings (None where one failed), one
    connection, nothing else running. `cold`: the kernel's caches are dropped before each
    (None when they cannot be); otherwise one listing warms them first."""
    if not cold:
        lg.run(f"{label} warm-up", args + ["--requests", 1, "--connections", 1], 300)
    times = []
    for i in range(COLD_ROUNDS):
        if cold and not drop_caches():
            return None
        r = lg.run(f"{label} {'cold' if cold else 'warm'} {i + 1}", args + ["--requests", 1, "--connections", 1], 300)
        times.append(r["latency_ms"]["p50"] if r and not r["errors"] else None)
    return times


def process_cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def scrape_metrics(port, pid):
    """Wall and server CPU seconds of scrapes of /metrics: {"cold": one after dropping the
    kernel's caches (None when they cannot be), "warm": SCRAPES more, one after the other}."""
    def scrape():
        cpu0, t0 = process_cpu_seconds(pid), time.monotonic()
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=600) as r:
            body = r.read()
        return {"wall_s": time.monotonic() - t0, "cpu_s": process_cpu_seconds(pid) - cpu0, "bytes": len(body)}
    cold = scrape() if drop_caches() else None
    return {"cold": cold, "warm": [scrape() for _ in range(SCRAPES)]}


# System calls that are waits and hand-offs between threads, whose number follows the
# load rather than the request: left out of the per-request counts.
SYSCALL_WAITS = ("futex", "epoll_wait", "epoll_pwait", "epoll_ctl", "restart_syscall")
SYSCALL_REQUESTS = 2000
# (id, what, loadgen args after --url, bucket). The first PUTs replace existing keys
# (100 keys, each written 20 times); the "new key" ones write each key once.
SYSCALL_LOADS = [
    ("put", "PUT 4 KiB, fsync off", ["--op", "put", "--size", 4096, "--keys", 100, "--key-prefix", "syscalls/"],
     "nosync"),
    ("put_durable", "PUT 4 KiB, durable", ["--op", "put", "--size", 4096, "--keys", 100,
                                           "--key-prefix", "syscalls/"], "priv"),
    ("put_new", "PUT 4 KiB new key, fsync off", ["--op", "put", "--size", 4096, "--keys", SYSCALL_REQUESTS,
                                                 "--key-order", "seq", "--key-prefix", "syscalls-new/"], "nosync"),
    ("put_new_durable", "PUT 4 KiB new key, durable", ["--op", "put", "--size", 4096, "--keys", SYSCALL_REQUESTS,
                                                       "--key-order", "seq", "--key-prefix", "syscalls-new/"], "priv"),
    ("get", "GET 4 KiB", ["--op", "get", "--keys", SMALL_KEYS, "--key-prefix", "small/"], "pub"),
]


def parse_strace_counts(text):
    """{syscall: calls} from the summary table of `strace -c`."""
    counts = {}
    for line in text.splitlines():
        f = line.split()
        if len(f) >= 5 and f[0][0].isdigit() and f[-1] != "total":
            counts[f[-1]] = int(f[3])
    return counts


def syscalls_per_request(pid, tmp, run_load):
    """Attaches `strace -f -c` to the server while `run_load()` sends SYSCALL_REQUESTS
    requests; returns {syscall: calls per request}, waits left out."""
    out = os.path.join(tmp, f"strace-{time.monotonic_ns()}.txt")
    tracer = subprocess.Popen(["strace", "-f", "-c", "-o", out, "-p", str(pid)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1)  # attached to every thread
        r = run_load()
    finally:
        tracer.send_signal(signal.SIGINT)
        tracer.wait(timeout=30)
    if r is None or r["errors"]:
        raise RuntimeError(f"load under strace failed: {r and r['errors_by_cause']}")
    with open(out) as f:
        counts = parse_strace_counts(f.read())
    return {k: v / r["requests"] for k, v in counts.items() if k not in SYSCALL_WAITS}


WRK_CONNECTIONS = (64, 256)


def wrk_get4k(url, threads, rounds):
    """Unsigned GET of one 4 KiB object with wrk on Quarlo and nginx, at each of
    WRK_CONNECTIONS, the peers alternating in order round by round:
    {connections: {peer: [req/s of each round]}}."""
    out = {c: {"quarlo": [], "nginx": []} for c in WRK_CONNECTIONS}
    for rnd in range(rounds):
        for c in WRK_CONNECTIONS:
            for peer in ("quarlo", "nginx") if rnd % 2 == 0 else ("nginx", "quarlo"):
                log(f"wrk GET 4 KiB {peer}, {c} connections, round {rnd + 1}")
                w = subprocess.run(["wrk", f"-t{threads}", f"-c{c}", f"-d{D}s", f"{url(peer, 'pub')}/small/000000"],
                                   capture_output=True, text=True, timeout=D + 30).stdout
                rps = next((float(l.split()[1]) for l in w.splitlines() if l.startswith("Requests/sec")), None)
                non2xx = next((int(l.split()[-1]) for l in w.splitlines() if "Non-2xx" in l), 0)
                out[c][peer].append(rps if non2xx == 0 else None)
    return out


# ---------------------------------------------------------------- workloads

D, W = 6, 1  # measured seconds and warm-up of each timed workload
TIMED = ["--duration", D, "--warmup", W]


def workloads(small_threads):
    """(id, title, metric, loadgen args, {peer: (bucket, signed)})."""
    small = ["--keys", SMALL_KEYS, "--key-prefix", "small/", "--connections", 64, "--threads", small_threads]
    small256 = ["--keys", SMALL_KEYS, "--key-prefix", "small/", "--connections", 256, "--threads", small_threads]
    put4k = ["--op", "put", "--size", 4096, "--keys", 10000, "--key-prefix", "put4k/", "--connections", 64,
             "--threads", small_threads] + TIMED
    put1g = ["--op", "put", "--size", "1g", "--keys", 2, "--key-order", "seq", "--connections", 1,
             "--requests", 2, "--time-limit", 240]
    return [
        ("get4k_unsigned", "GET 4 KiB, unsigned, 64 conns", "req/s", ["--op", "get"] + small + TIMED,
         {"quarlo": ("pub", False), "nginx": ("pub", False), "s3rver": ("pub", False)}),
        ("get4k_signed", "GET 4 KiB, signed, 64 conns", "req/s", ["--op", "get"] + small + TIMED,
         {"quarlo": ("priv", True), "nginx": ("pub", True), "s3rver": ("pub", True)}),
        ("get4k_unsigned_256", "GET 4 KiB, unsigned, 256 conns", "req/s",
         ["--op", "get"] + small256 + TIMED,
         {"quarlo": ("pub", False), "nginx": ("pub", False), "s3rver": ("pub", False)}),
        ("get4k_signed_256", "GET 4 KiB, signed, 256 conns", "req/s", ["--op", "get"] + small256 + TIMED,
         {"quarlo": ("priv", True), "nginx": ("pub", True), "s3rver": ("pub", True)}),
        ("head4k", "HEAD 4 KiB, unsigned, 64 conns", "req/s", ["--op", "head"] + small + TIMED,
         {"quarlo": ("pub", False), "nginx": ("pub", False), "s3rver": ("pub", False)}),
        ("get1g_1", "GET 1 GiB, 1 stream", "MB/s",
         ["--op", "get", "--keys", 1, "--key-prefix", "big/", "--connections", 1] + TIMED,
         {"quarlo": ("pub", False), "nginx": ("pub", False), "s3rver": ("pub", False)}),
        ("get1g_4", "GET 1 GiB, 4 streams", "MB/s",
         ["--op", "get", "--keys", 1, "--key-prefix", "big/", "--connections", 4] + TIMED,
         {"quarlo": ("pub", False), "nginx": ("pub", False), "s3rver": ("pub", False)}),
        ("put4k", "PUT 4 KiB, signed, 64 conns", "req/s", put4k,
         {"quarlo": ("priv", True), "dav": ("priv", True), "s3rver": ("priv", True)}),
        ("put4k_nosync", "PUT 4 KiB, signed, 64 conns, fsync off", "req/s", put4k,
         {"quarlo": ("nosync", True)}),
        ("put1g", "PUT 1 GiB, single stream", "MB/s", put1g + ["--key-prefix", "upload/"],
         {"quarlo": ("priv", True), "dav": ("priv", True), "s3rver": ("priv", True)}),
        ("put1g_nosync", "PUT 1 GiB, single stream, fsync off", "MB/s", put1g + ["--key-prefix", "upload/"],
         {"quarlo": ("nosync", True)}),
        # The server checks these bodies against what the request says of them.
        ("put1g_sha256", "PUT 1 GiB, single stream, SHA-256 payload", "MB/s",
         put1g + ["--key-prefix", "upload-sha256/", "--payload", "sha256"], {"quarlo": ("priv", True)}),
        ("put1g_crc32", "PUT 1 GiB, single stream, CRC32 trailer", "MB/s",
         put1g + ["--key-prefix", "upload-crc32/", "--payload", "crc32-trailer"], {"quarlo": ("priv", True)}),
        ("multipart1g", "PUT 1 GiB multipart, 8 MiB parts x 4", "MB/s",
         ["--multipart", "--size", "1g", "--part-size", "8m", "--parallel-parts", 4,
          "--multipart-key", "upload/multipart", "--requests", 2, "--time-limit", 240],
         {"quarlo": ("priv", True), "s3rver": ("priv", True)}),
        ("list_prefix", f"ListObjectsV2 first page (1000), prefix \"{LIST_PREFIX}\"", "req/s",
         ["--op", "list", "--list-prefix", LIST_PREFIX, "--max-keys", 1000, "--connections", 4] + TIMED,
         {"quarlo": ("list", True), "s3rver": ("list", True)}),
        ("list_delim", "ListObjectsV2 first page (1000), delimiter \"/\"", "req/s",
         ["--op", "list", "--delimiter", "/", "--max-keys", 1000, "--connections", 4] + TIMED,
         {"quarlo": ("list", True), "s3rver": ("list", True)}),
        ("list_all", "ListObjectsV2 first page (1000), no delimiter", "req/s",
         ["--op", "list", "--max-keys", 1000, "--connections", 4] + TIMED, {"quarlo": ("list", True)}),
        ("list1m_all", "ListObjectsV2 first page (1000), no delimiter, 1M objects", "req/s",
         ["--op", "list", "--max-keys", 1000, "--connections", 4] + TIMED, {"quarlo": ("list1m", True)}),
        ("list1m_prefix", f"ListObjectsV2 first page (1000), prefix \"{LIST_PREFIX}\", 1M objects", "req/s",
         ["--op", "list", "--list-prefix", LIST_PREFIX, "--max-keys", 1000, "--connections", 4] + TIMED,
         {"quarlo": ("list1m", True)}),
        ("list1m_delim", "ListObjectsV2 first page (1000), delimiter \"/\", 1M objects", "req/s",
         ["--op", "list", "--delimiter", "/", "--max-keys", 1000, "--connections", 4] + TIMED,
         {"quarlo": ("list1m", True)}),
        ("mixed64k", "70% GET / 30% PUT 64 KiB, signed, 64 conns", "req/s",
         ["--mix", "get=70,put=30", "--size", "64k", "--keys", SMALL_KEYS, "--key-prefix", "mix/",
          "--connections", 64, "--threads", small_threads] + TIMED,
         {"quarlo": ("priv", True), "dav": ("priv", True), "s3rver": ("priv", True)}),
    ]


def metric_value(result, metric):
    if result is None:
        return None
    return result["mb_per_s"] if metric == "MB/s" else result["req_per_s"]


def round_values(runs, metric):
    """The figure of each round of one workload on one peer (None where the run failed)."""
    return [metric_value(r, metric) for r in runs or []]


def median_value(runs, metric):
    vals = [v for v in round_values(runs, metric) if v is not None]
    return statistics.median(vals) if vals else None


def round_args(wargs, rnd):
    """Arguments of a workload in round `rnd` (from 0): uploads after the first round go to
    fresh keys, as in the first (replacing a large file costs extra on some file systems)."""
    if rnd == 0:
        return wargs
    out = list(wargs)
    for i, a in enumerate(out[:-1]):
        if a in ("--key-prefix", "--multipart-key") and str(out[i + 1]).startswith("upload"):
            out[i + 1] = f"{out[i + 1]}r{rnd}/" if a == "--key-prefix" else f"{out[i + 1]}-r{rnd}"
    return out


# ---------------------------------------------------------------- report

def fmt_num(v, metric=None):
    if v is None:
        return "n/a"
    if v >= 100:
        return f"{v:,.0f}"
    return f"{v:.1f}" if v >= 10 else f"{v:.2f}"


def fmt_ratio(v):
    return "–" if v is None else f"{v:.2f}"


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def command_version(cmd):
    try:
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=10)
        return (p.stdout + p.stderr).strip().splitlines()[0]
    except Exception as e:
        return f"unknown ({e})"


def machine_info():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    mem = read_meminfo_total()
    return {"nproc": os.cpu_count(), "cpu": model, "memory_gib": round(mem / GIB, 1),
            "kernel": platform.release()}


def read_meminfo_total():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) * 1024
    return 0


def versions(s3rver_pkg):
    rev = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True,
                         text=True).stdout.strip()
    dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no", "src"],
                           capture_output=True, text=True).stdout.strip()
    try:
        with open(s3rver_pkg) as f:
            s3v = json.load(f)["version"]
    except OSError:
        s3v = "(not installed)"
    return {"quarlo": rev + (" (src modified)" if dirty else ""),
            "nginx": command_version(["nginx", "-v"]),
            "s3rver": s3v, "node": command_version(["node", "--version"]),
            "openssl": " ".join(command_version(["openssl", "version"]).split()[:2]),
            "libcurl": command_version(["curl", "--version"]).split()[3].split("/")[-1],
            "wrk": command_version(["wrk", "-v"]).split(" Copyright")[0]}


def chart(rows, out_png, tmp):
    data = os.path.join(tmp, "ratios.dat")
    plotted = 0
    with open(data, "w") as f:
        for r in rows:
            if r["quarlo_only"]:
                continue  # measured on Quarlo alone: no peer to compare with
            label = r["short"]
            vn = r["vs_nginx"] if r["vs_nginx"] is not None else "NaN"
            vs = r["vs_s3rver"] if r["vs_s3rver"] is not None else "NaN"
            f.write(f"\"{label}\" {vn} {vs}\n")
            plotted += vn != "NaN" or vs != "NaN"
    if not plotted:
        log("no ratio to plot: ratios.png not written")
        return
    script = f"""
set terminal pngcairo size 1200,650 font "sans,10"
set output "{out_png}"
set title "Quarlo throughput relative to its peers (higher is better; 1 = same as the peer)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set logscale y 10
set yrange [0.05:*]
set ylabel "ratio (log scale)"
set grid ytics
set xtics rotate by -30 scale 0
set key top left
set arrow from graph 0, first 1 to graph 1, first 1 nohead lc rgb "black" lw 1.5 dt 2
plot "{data}" using 2:xtic(1) title "Quarlo / nginx (WebDAV for PUT)" lc rgb "#3b75af", \\
     "" using 3 title "Quarlo / s3rver" lc rgb "#ef8636"
"""
    p = subprocess.run(["gnuplot"], input=script, capture_output=True, text=True, timeout=60)
    if p.returncode != 0:
        log(f"gnuplot failed: {p.stderr}")


SHORT = {"get4k_unsigned": "GET 4K", "get4k_signed": "GET 4K signed", "head4k": "HEAD 4K",
         "get4k_unsigned_256": "GET 4K x256", "get4k_signed_256": "GET 4K signed x256",
         "get1g_1": "GET 1G x1", "get1g_4": "GET 1G x4", "put4k": "PUT 4K", "put4k_nosync": "PUT 4K fsync off",
         "put1g": "PUT 1G", "put1g_nosync": "PUT 1G fsync off", "put1g_sha256": "PUT 1G SHA-256",
         "put1g_crc32": "PUT 1G CRC32 trailer",
         "multipart1g": "PUT 1G multipart", "list_prefix": "LIST prefix", "list_delim": "LIST delim",
         "list_all": "LIST", "list1m_all": "LIST 1M", "list1m_prefix": "LIST 1M prefix",
         "list1m_delim": "LIST 1M delim",
         "mixed64k": "70/30 64K"}


def pair_ratios(ctx, wid, ref, metric):
    """Quarlo's figure of `wid` over that of `ref`, for each round in which both ran."""
    a = round_values(ctx["results"].get((wid, "quarlo")), metric)
    b = round_values(ctx["results"].get((ref, "quarlo")), metric)
    return [x / y for x, y in zip(a, b) if x is not None and y]


# Each listing kind's timed rows: (100k-object bucket, 1M-object bucket).
LIST_ROWS = dict(zip([k for k, _ in LIST_KINDS], [("list_all", "list1m_all"), ("list_prefix", "list1m_prefix"),
                                                  ("list_delim", "list1m_delim")]))


def median_ms(times):
    vals = [t for t in times or [] if t is not None]
    return statistics.median(vals) if vals else None


def listing_scale(ctx, by_id):
    """The listing table by bucket size, and per kind the 1M/100k cost ratio warm (from the
    timed rows) and cold (single listings)."""
    lines = ["", f"Listing cost by bucket size: first page of 1000, Quarlo; 100k = {LIST_DIRS} directories × "
             f"{LIST_FILES}, 1M = {LIST1M_DIRS} × {LIST1M_FILES}. *Timed*: req/s of the rows above (4 connections); "
             f"*single*: ms of one listing at a time, median of {COLD_ROUNDS}, warm and after dropping the kernel's "
             "caches (cold; Quarlo's own metadata cache stays warm).", "",
             "| listing | timed 100k | timed 1M | 1M/100k cost | single warm 100k | 1M | 1M/100k | "
             "single cold 100k | 1M | 1M/100k |", "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    ratios = {}
    for kind, (small, big) in LIST_ROWS.items():
        a, b = by_id[small]["values"]["quarlo"], by_id[big]["values"]["quarlo"]
        warm = ratio(a, b)  # cost is the inverse of throughput
        single = ctx["single"].get(("list", kind), {})
        single1m = ctx["single"].get(("list1m", kind), {})
        cells = [fmt_num(a), fmt_num(b), fmt_ratio(warm)]
        for c in ("warm", "cold"):
            x, y = median_ms(single.get(c)), median_ms(single1m.get(c))
            cells += [fmt_num(x), fmt_num(y), fmt_ratio(ratio(y, x))]
            if c == "cold":
                ratios[kind] = (warm, ratio(y, x))
        lines.append(f"| {kind} | " + " | ".join(cells) + " |")
    return lines, ratios


def write_report(ctx, out_dir, tmp):
    rows = []
    for wid, title, metric, _args, _peers in ctx["workloads"]:
        vals = {p: median_value(ctx["results"].get((wid, p)), metric) for p in PEERS}
        nginx_ref = vals["nginx"] if vals["nginx"] is not None else vals["dav"]
        rows.append({
            "id": wid, "title": title, "metric": metric, "short": SHORT[wid], "values": vals,
            "vs_nginx": ratio(vals["quarlo"], nginx_ref),
            "vs_nginx_is_dav": vals["nginx"] is None and vals["dav"] is not None,
            "vs_s3rver": ratio(vals["quarlo"], vals["s3rver"]),
            "vs_md5": ratio(vals["quarlo"], ctx["md5_mb_s"]) if wid == "put1g" else None,
            "rss": ctx["rss"].get(wid),
            "quarlo_only": ctx["planned"][wid] == {"quarlo"},
            "errors": {p: sum(r["errors"] for r in ctx["results"][(wid, p)] if r is not None) for p in PEERS
                       if (wid, p) in ctx["results"]},
        })
    by_id = {r["id"]: r for r in rows}
    m = ctx["machine"]
    v = ctx["versions"]
    lines = [
        "# Quarlo benchmark report", "",
        f"Run of `make bench` on {ctx['date']} (total {ctx['total_s'] / 60:.1f} min including setup).", "",
        f"- Machine: {m['nproc']} CPUs ({m['cpu']}), {m['memory_gib']} GiB memory, Linux {m['kernel']}; "
        "the load generator runs on the same CPUs as the server under test.",
        f"- Versions: Quarlo {v['quarlo']}; {v['nginx']}; s3rver {v['s3rver']} (Node.js {v['node']}); "
        f"{v['openssl']}; loadgen on libcurl {v['libcurl']}; {v['wrk']}.",
        f"- MD5 ceiling (`openssl speed -evp md5`, 16 KiB blocks, one core): **{ctx['md5_mb_s']:,.0f} MB/s**.",
        "- Quarlo's buckets have the default `fsync = true`: every PUT is on stable storage before it is "
        "answered, so the PUT rows measure durable writes (nginx WebDAV writes without fsync). "
        "The rows marked *fsync off* run the same load on a bucket with `fsync = false`.",
        "- MB = 10^6 bytes. Timed workloads: "
        f"{W} s warm-up, then {D} s measured. PUT 1 GiB and multipart: 2 uploads each (s3rver: 1), timed whole.",
        f"- {ctx['rounds']} rounds: every selected workload ran once per round (the order reversed in every "
        "other round); each figure is the median of its rounds, their range is in the notes."
        if ctx["rounds"] > 1 else "- One round: each figure is a single measurement.",
        "",
        "| workload | unit | Quarlo | nginx | nginx WebDAV | s3rver | Quarlo/nginx | Quarlo/s3rver | Quarlo/MD5 | Quarlo peak RSS |",
        "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for r in rows:
        vals = r["values"]
        vn = fmt_ratio(r["vs_nginx"]) + (" (WebDAV)" if r["vs_nginx_is_dav"] and r["vs_nginx"] else "")
        rss = f"{r['rss'] / 2**20:,.0f} MiB" if r["rss"] else "–"
        cells = []
        for p in PEERS:
            if p not in ctx["planned"][r["id"]]:
                cells.append("(= nginx)" if p == "dav" and "nginx" in ctx["planned"][r["id"]] else "n/a")
            elif (r["id"], p) not in ctx["results"]:
                cells.append("not run")
            elif vals[p] is None:
                cells.append("failed")
            else:
                errs = r["errors"].get(p, 0)
                cells.append(fmt_num(vals[p]) + (f" ({errs} errors)" if errs else ""))
        lines.append(f"| {r['title']} | {r['metric']} | " + " | ".join(cells) +
                     f" | {vn} | {fmt_ratio(r['vs_s3rver'])} | {fmt_ratio(r['vs_md5'])} | {rss} |")
    idle = ctx["idle"]
    lines += [""]
    if idle:
        lines.append(f"Quarlo RSS with {idle['connections']:,} idle keep-alive connections (one HEAD each, "
                     f"{idle['failed_requests']} failed): **{idle['rss_bytes'] / 1e6:,.0f} MB** "
                     f"(before opening them: {idle['rss_before_bytes'] / 1e6:,.0f} MB).")
    elif ctx["idle_selected"]:
        lines.append("Quarlo RSS with idle keep-alive connections: not measured (the step failed, see the log).")
    else:
        lines.append("Quarlo RSS with idle keep-alive connections: not measured (not selected).")
    scale_lines, scale = listing_scale(ctx, by_id)
    lines += scale_lines
    scrapes = ctx["scrapes"]
    lines.append("")
    if scrapes:
        warm, cold = scrapes["warm"], scrapes["cold"]
        walls = [x["wall_s"] for x in warm]
        lines.append(f"Metrics scrape, each walking every bucket ({LIST1M_DIRS * LIST1M_FILES + LIST_DIRS * LIST_FILES:,} "
                     f"listing objects and the small buckets; `usage_interval_seconds = 0`), {len(warm)} in a row: "
                     f"**{statistics.median(walls):.2f} s** median (each: {', '.join(f'{w:.2f}' for w in walls)} s), "
                     f"server CPU {statistics.median(x['cpu_s'] for x in warm):.2f} s per scrape; "
                     + (f"cold (after dropping the kernel's caches): **{cold['wall_s']:.2f} s**, "
                        f"server CPU {cold['cpu_s']:.2f} s." if cold else "cold: not measured."))
    else:
        lines.append("Metrics scrape: not measured.")
    wrk_runs = ctx.get("wrk")
    if wrk_runs:
        lines += ["", f"GET 4 KiB, unsigned, with wrk ({ctx['wrk_threads']} threads, {D} s a run; median of the rounds, "
                  "the ratio of each round's pair in brackets):", "",
                  "| connections | Quarlo req/s | nginx req/s | Quarlo/nginx |", "|---:|---:|---:|---:|"]
        for c, per in wrk_runs.items():
            ratios = [q / n for q, n in zip(per["quarlo"], per["nginx"]) if q and n]
            med = lambda v: statistics.median([x for x in v if x]) if any(v) else None
            lines.append(f"| {c} | {fmt_num(med(per['quarlo']))} | {fmt_num(med(per['nginx']))} | "
                         + (f"{statistics.median(ratios):.2f} ({', '.join(f'{r:.2f}' for r in ratios)})"
                            if ratios else "–") + " |")
    lines += ["", f"System calls per request on Quarlo (`strace -f -c` attached while {SYSCALL_REQUESTS:,} "
              "requests run on 4 connections; PUTs replace existing keys unless marked new; "
              f"{', '.join(SYSCALL_WAITS)} left out: waits and thread hand-offs, which follow the load):", ""]
    if ctx["syscalls"]:
        lines += ["| request | system calls | of which |", "|---|---:|---|"]
        for sid, (what, per) in ctx["syscalls"].items():
            top = sorted(per.items(), key=lambda kv: -kv[1])
            lines.append(f"| {what} | {sum(per.values()):.1f} | "
                         + ", ".join(f"{k} {v:.1f}" for k, v in top if v >= 0.05) + " |")
    else:
        lines.append("not measured" + ("" if ctx["syscalls_selected"] else " (not selected)") + ".")
    h1m = ctx["heads1m"]
    if h1m:
        lines.append("")
        lines.append(f"Quarlo RSS after one HEAD of each of {h1m['objects']:,} distinct objects "
                     f"({h1m['errors']} failed, {h1m['duration_s']:.0f} s): **{h1m['rss_bytes'] / 2**20:,.0f} MiB** "
                     f"(before: {h1m['rss_before_bytes'] / 2**20:,.0f} MiB; metadata cache budget "
                     f"{h1m['budget_bytes'] / 2**20:,.0f} MiB).")
    elif ctx["heads1m_selected"]:
        lines += ["", "Quarlo RSS after 1M HEADs: not measured (the step failed, see the log)."]
    lines += ["", "Notes:", ""]
    lines += ctx["notes"]
    if ctx["rounds"] > 1:
        for wid, title, metric, _args, _peers in ctx["workloads"]:
            for p in PEERS:
                vals = [v for v in round_values(ctx["results"].get((wid, p)), metric) if v is not None]
                if len(vals) > 1:
                    lines.append(f"- {PEER_TITLES[p]}, {title}, by round: "
                                 f"{', '.join(fmt_num(v) for v in vals)} {metric} "
                                 f"(range {fmt_num(min(vals))}–{fmt_num(max(vals))}).")
    put1g = by_id["put1g"]["values"]
    if put1g["dav"] is not None and put1g["dav"] < 0.85 * ctx["md5_mb_s"]:
        lines.append(f"- nginx WebDAV, which computes no digest, stored the 1 GiB body at {put1g['dav']:.0f} MB/s "
                     f"on the same file system, below 0.85 × the MD5 ceiling: in this run the write path "
                     "(file system, page cache, CPU shared with the client), not MD5, bounds single-stream PUT.")
    wrk = ctx.get("wrk_check")
    if wrk:
        lines.append(f"- Cross-check of the load generator, unsigned GET of one 4 KiB object on Quarlo, "
                     f"64 connections, 2 threads, {D} s: wrk {wrk['wrk']:,.0f} req/s, "
                     f"quarlo-loadgen {wrk['loadgen']:,.0f} req/s.")

    # Targets.
    def target(name, value, goal, met):
        return f"| {name} | {value} | {goal} | {'met' if met else 'missed' if met is not None else 'not measured'} |"

    def rv(wid, key="vs_nginx"):
        return by_id[wid][key]

    def check(x, limit):
        return None if x is None else x >= limit

    lines += ["", "## Targets", "", "| target | measured | goal | result |", "|---|---|---|---|"]
    lines.append(target("GET 4 KiB unsigned vs nginx", fmt_ratio(rv("get4k_unsigned")), "≥ 0.80",
                        check(rv("get4k_unsigned"), 0.8)))
    lines.append(target("GET 4 KiB signed vs nginx", fmt_ratio(rv("get4k_signed")), "≥ 0.70",
                        check(rv("get4k_signed"), 0.7)))
    lines.append(target("HEAD 4 KiB vs nginx", fmt_ratio(rv("head4k")), "≥ 0.80", check(rv("head4k"), 0.8)))
    lines.append(target("GET 1 GiB, 1 stream, vs nginx", fmt_ratio(rv("get1g_1")), "≥ 0.90",
                        check(rv("get1g_1"), 0.9)))
    lines.append(target("GET 1 GiB, 4 streams, vs nginx", fmt_ratio(rv("get1g_4")), "≥ 0.90",
                        check(rv("get1g_4"), 0.9)))
    lines.append(target("PUT 1 GiB single stream vs MD5 ceiling", fmt_ratio(by_id["put1g"]["vs_md5"]),
                        "≥ 0.85", check(by_id["put1g"]["vs_md5"], 0.85)))
    mp, single = by_id["multipart1g"]["values"]["quarlo"], by_id["put1g"]["values"]["quarlo"]
    lines.append(target("PUT 1 GiB multipart vs single stream",
                        f"{fmt_num(mp)} vs {fmt_num(single)} MB/s", "faster",
                        None if mp is None or single is None else mp > single))
    lines.append(target("PUT 4 KiB vs nginx WebDAV PUT", fmt_ratio(rv("put4k")), "≥ 0.50",
                        check(rv("put4k"), 0.5)))
    # The same load with fsync off (as nginx WebDAV writes), round by round.
    off_vs_dav = [x / y for x, y in zip(round_values(ctx["results"].get(("put4k_nosync", "quarlo")), "req/s"),
                                        round_values(ctx["results"].get(("put4k", "dav")), "req/s"))
                  if x is not None and y]
    lines.append(target("PUT 4 KiB fsync off vs nginx WebDAV PUT",
                        (f"{statistics.median(off_vs_dav):.2f} ({min(off_vs_dav):.2f}–{max(off_vs_dav):.2f} over "
                         f"{len(off_vs_dav)} rounds)") if off_vs_dav else "–", "≥ 1.00",
                        check(statistics.median(off_vs_dav) if off_vs_dav else None, 1.0)))
    for c, per in (ctx.get("wrk") or {}).items():
        ratios = [q / n for q, n in zip(per["quarlo"], per["nginx"]) if q and n]
        r = statistics.median(ratios) if ratios else None
        lines.append(target(f"GET 4 KiB unsigned vs nginx, wrk, {c} conns", fmt_ratio(r), "≥ 1.00",
                            None if r is None else r >= 1.0))
    put_calls = sum(ctx["syscalls"]["put"][1].values()) if "put" in ctx["syscalls"] else None
    lines.append(target("System calls per PUT 4 KiB, fsync off", f"{put_calls:.1f}" if put_calls else "–", "≤ 14",
                        None if put_calls is None else put_calls <= 14))
    new_calls = sum(ctx["syscalls"]["put_new"][1].values()) if "put_new" in ctx["syscalls"] else None
    lines.append(target("System calls per PUT 4 KiB of a new key, fsync off", f"{new_calls:.1f}" if new_calls else "–",
                        "≤ 14", None if new_calls is None else new_calls <= 14))
    for wid, ref, what, goal in QUARLO_PAIRS:
        row, off = by_id[wid], by_id[ref]
        per_round = pair_ratios(ctx, wid, ref, row["metric"])
        d = statistics.median(per_round) if per_round else None
        spread = f"; {min(per_round):.2f}–{max(per_round):.2f} over {len(per_round)} rounds" if len(per_round) > 1 else ""
        lines.append(target(f"{row['title']}: {what}",
                            f"{fmt_ratio(d)} ({fmt_num(row['values']['quarlo'])} vs "
                            f"{fmt_num(off['values']['quarlo'])} {row['metric']}{spread})", f"≥ {goal:.2f}",
                            check(d, goal)))
    s3 = [(r["short"], r["vs_s3rver"]) for r in rows if r["vs_s3rver"] is not None]
    below = [f"{n} {x:.1f}" for n, x in s3 if x < 5]
    worst = min(s3, key=lambda t: t[1]) if s3 else None
    lines.append(target("every workload vs s3rver",
                        (f"lowest {worst[1]:.1f} ({worst[0]})" if worst else "–") +
                        (f"; below 5: {', '.join(below)}" if below else ""), "≥ 5",
                        None if not s3 else not below))
    lines.append(target(f"RSS with {IDLE_CONNECTIONS:,} idle connections",
                        f"{idle['rss_bytes'] / 1e6:,.0f} MB" if idle else "–", "≤ 300 MB",
                        None if not idle else idle["rss_bytes"] <= 300e6 and idle["connections"] >= IDLE_CONNECTIONS))
    delim_warm, delim_cold = scale.get("delimiter \"/\"", (None, None))
    for what, x in (("warm (timed rows)", delim_warm), ("cold (single listings)", delim_cold)):
        lines.append(target(f"first delimiter page, 1M vs 100k objects, {what}", fmt_ratio(x), "≤ 1.50",
                            None if x is None else x <= 1.5))
    lines.append(target("RSS after HEAD of 1M distinct objects",
                        f"{h1m['rss_bytes'] / 2**20:,.0f} MiB (base {h1m['rss_before_bytes'] / 2**20:,.0f} MiB)"
                        if h1m else "–", "≤ 1.1 × (base + cache budget)",
                        None if not h1m else not h1m["errors"] and
                        h1m["rss_bytes"] <= 1.1 * (h1m["rss_before_bytes"] + h1m["budget_bytes"])))
    lines += ["", "![ratios](ratios.png)", "",
              "Raw results of every run: [raw.json](raw.json). Method: [../README.md](../README.md).", ""]
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "report.md"), "w") as f:
        f.write("\n".join(lines))
    chart(rows, os.path.join(out_dir, "ratios.png"), tmp)
    return rows


# ---------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", default=os.path.join(ROOT, "build/bench"))
    ap.add_argument("--out", default=os.path.join(ROOT, "bench/results"))
    ap.add_argument("--only", help="comma-separated workload ids (default: all)")
    ap.add_argument("--peers", help="comma-separated peers to measure: " + ", ".join(PEERS) + " (default: all)")
    ap.add_argument("--rounds", type=int, default=1,
                    help="run the selected workloads this many times, interleaved (default 1)")
    ap.add_argument("--threads", type=int, default=2, help="loadgen threads of the 64-connection loads")
    args = ap.parse_args()
    peer_filter = set(args.peers.split(",")) if args.peers else set(PEERS)
    if not peer_filter <= set(PEERS) or args.rounds < 1:
        ap.error(f"--peers takes {', '.join(PEERS)}; --rounds at least 1")

    t0 = time.monotonic()
    args.build = os.path.abspath(args.build)
    quarlo_bin = os.path.join(args.build, "quarlo")
    loadgen_bin = os.path.join(args.build, "quarlo-loadgen")
    s3rver_bin = os.path.join(ROOT, "bench/peers/node_modules/.bin/s3rver")
    # s3rver is needed only when it is measured.
    for b in (quarlo_bin, loadgen_bin) + ((s3rver_bin,) if "s3rver" in peer_filter else ()):
        if not os.access(b, os.X_OK):
            sys.exit(f"bench: missing {b} (run make bench)")

    procs = Processes()
    tmp = tempfile.mkdtemp(prefix="quarlo-bench-", dir=os.environ.get("QUARLO_BENCH_TMP"))
    os.chmod(tmp, 0o755)

    def cleanup():
        procs.stop_all()
        shutil.rmtree(tmp, ignore_errors=True)

    atexit.register(cleanup)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    raw = []
    lg = Loadgen(loadgen_bin, raw)
    # results: (workload, peer) -> the loadgen result of each round (None where it failed)
    ctx = {"results": {}, "rss": {}, "idle": None, "syscalls": {}, "heads1m": None, "notes": [],
           "planned": {}, "rounds": args.rounds, "single": {}, "scrapes": None, "wrk": None,
           "wrk_threads": args.threads}
    try:
        ctx["machine"] = machine_info()
        ctx["versions"] = versions(os.path.join(ROOT, "bench/peers/node_modules/s3rver/package.json"))
        log("MD5 ceiling (openssl speed, 3 s)")
        ctx["md5_mb_s"] = md5_ceiling()
        log(f"MD5: {ctx['md5_mb_s']:.0f} MB/s; preparing data in {tmp}")
        data, dav_root = prepare_data(tmp)
        only = set(args.only.split(",")) if args.only else None
        list1m_base = os.environ.get("QUARLO_BENCH_LIST1M", os.path.join(args.build, "list1m"))
        # The big bucket is written only when a step reads it, and then kept.
        uses_list1m = not only or bool(only & {"list1m_all", "list1m_prefix", "list1m_delim", "cold", "scrape"})
        paths = {"list1m": prepare_list1m(list1m_base) if uses_list1m else os.path.join(tmp, "list1m-unused")}
        ctx["heads1m_selected"] = not only or "heads1m" in only
        if ctx["heads1m_selected"]:
            log("writing the 1M objects of the metadata-cache step")
            prepare_heads1m(data)
        log(f"data ready after {time.monotonic() - t0:.0f}s")

        keys = {b: ("QB" + secrets.token_hex(9).upper(), secrets.token_urlsafe(30)) for b in QUARLO_BUCKETS}
        ports = {p: free_port() for p in PEERS}
        metrics_port = free_port()
        qconf = quarlo_config(tmp, data, ports["quarlo"], metrics_port, keys, paths)
        quarlo = procs.start("quarlo", [quarlo_bin, "-c", qconf], tmp, cwd=tmp)
        nginx = procs.start("nginx", ["nginx", "-p", f"{tmp}/nginx", "-c",
                                       nginx_config(f"{tmp}/nginx", ports["nginx"], data, False)], tmp)
        dav = procs.start("dav", ["nginx", "-p", f"{tmp}/nginx-dav", "-c",
                                   nginx_config(f"{tmp}/nginx-dav", ports["dav"], dav_root, True)], tmp)
        s3dir = os.path.join(tmp, "s3rver")
        s3rver = None if "s3rver" not in peer_filter else procs.start("s3rver", [s3rver_bin, "-d", s3dir, "-a", "127.0.0.1", "-p", str(ports["s3rver"]),
                                         "--silent", "--configure-bucket", "pub", "--configure-bucket", "priv",
                                         "--configure-bucket", "list"], tmp)
        for p, proc in (("quarlo", quarlo), ("nginx", nginx), ("dav", dav), ("s3rver", s3rver)):
            if proc is not None:
                wait_port(ports[p], proc)
        url = lambda peer, bucket: f"http://127.0.0.1:{ports[peer]}/{bucket}"
        creds = {"quarlo": lambda b: keys[b], "nginx": lambda b: keys[b], "dav": lambda b: keys[b],
                 "s3rver": lambda b: ("S3RVER", "S3RVER")}

        def signing(peer, bucket, signed):
            if not signed:
                return []
            ak, sk = creds[peer](bucket)
            return ["--access-key", ak, "--secret-key", sk]

        ctx["workloads"] = workloads(args.threads)
        for wid, _title, _metric, _args, peers in ctx["workloads"]:
            ctx["planned"][wid] = set(peers)
        measured = peer_filter & {p for wid, _title, _metric, _args, peers in ctx["workloads"]
                                  if not only or wid in only for p in peers}

        # s3rver's objects go in through its S3 API.
        s3 = lambda b: ["--url", url("s3rver", b)] + signing("s3rver", b, True)
        s3_list_keys = S3RVER_LIST_DIRS * S3RVER_LIST_FILES
        if "s3rver" in measured:
            log("populating s3rver through PUT")
            for label, a in (
                    ("pub small", ["--op", "put", "--size", 4096, "--keys", SMALL_KEYS, "--key-prefix", "small/",
                                   "--key-order", "seq", "--requests", SMALL_KEYS, "--connections", 16] + s3("pub")),
                    ("priv mix", ["--op", "put", "--size", "64k", "--keys", SMALL_KEYS, "--key-prefix", "mix/",
                                  "--key-order", "seq", "--requests", SMALL_KEYS, "--connections", 16] + s3("priv")),
                    ("list", ["--op", "put", "--size", 100, "--keys", s3_list_keys, "--key-fanout", S3RVER_LIST_FILES,
                              "--key-width", 4, "--key-order", "seq", "--requests", s3_list_keys,
                              "--connections", 16, "--time-limit", 180] + s3("list")),
                    ("pub big", ["--op", "put", "--size", "1g", "--keys", 1, "--key-prefix", "big/", "--requests", 1,
                                 "--connections", 1, "--time-limit", 180] + s3("pub"))):
                r = lg.run(f"populate s3rver {label}", a, 240)
                if label == "list" and r is not None and set(r["errors_by_cause"]) == {"not finished within --time-limit"}:
                    stored = r["requests"] - r["errors"]
                    ctx["notes"].append(f"- Only {stored:,} of s3rver's {s3_list_keys:,} listing objects were stored "
                                        "within the time limit of its population.")
                    continue
                if r is None or r["errors"]:
                    raise RuntimeError(f"populating s3rver ({label}) failed: {r and r['errors_by_cause']}")
                log(f"  {label}: {r['requests']} objects in {r['duration_s']:.1f}s")
            ctx["notes"].append(
                f"- s3rver's listing bucket holds {s3_list_keys:,} objects ({S3RVER_LIST_DIRS} directories × "
                f"{S3RVER_LIST_FILES}) instead of 100,000 ({LIST_DIRS} × {LIST_FILES}): filling it through its "
                "S3 API one PUT at a time would take most of the time budget. Both listings still return a full "
                "first page of 1000 entries; s3rver's cost grows with the bucket, so its figures are flattered.")
        ctx["notes"].append(
            "- Quarlo and nginx serve the same files; objects were written straight into the bucket "
            "directories. Quarlo derives each object's metadata record on first access, so a priming pass "
            "(HEAD of every object, one listing of each kind) runs before the measurements.")
        ctx["notes"].append(
            "- nginx has no S3 signing: signed workloads send the same signed requests to it and it ignores "
            "the Authorization header, so the client does the same work for every peer. nginx static cannot "
            "PUT or list; nginx WebDAV cannot list or do multipart (n/a). `(= nginx)`: WebDAV serves reads "
            "exactly like the static nginx, so they are not measured twice.")
        ctx["notes"].append(
            "- Signed PUTs use `x-amz-content-sha256: UNSIGNED-PAYLOAD` (the body is not hashed by the client), "
            "except two Quarlo rows whose bodies the server verifies while it stores them: *SHA-256 payload* signs "
            "the hex SHA-256 of the body, *CRC32 trailer* sends it aws-chunked (64 KiB chunks, "
            "`STREAMING-UNSIGNED-PAYLOAD-TRAILER`) with `x-amz-checksum-crc32` in the trailer. The client "
            "computes both digests once, before the clock starts; their ratio to the unsigned row is taken "
            "round by round.")

        log("priming Quarlo's metadata records")
        for b in ("pub", "priv"):
            lg.run(f"prime quarlo {b} small", ["--url", url("quarlo", b), "--op", "head", "--keys", SMALL_KEYS,
                                               "--key-prefix", "small/", "--key-order", "seq", "--requests",
                                               SMALL_KEYS, "--connections", 8] + signing("quarlo", b, True), 60)
            lg.run(f"prime quarlo {b} big", ["--url", url("quarlo", b), "--op", "head", "--keys", 1, "--key-prefix",
                                             "big/", "--requests", 1, "--connections", 1]
                   + signing("quarlo", b, True), 60)
        lg.run("prime quarlo priv mix", ["--url", url("quarlo", "priv"), "--op", "head", "--keys", SMALL_KEYS,
                                         "--key-prefix", "mix/", "--key-order", "seq", "--requests", SMALL_KEYS,
                                         "--connections", 8] + signing("quarlo", "priv", True), 60)
        for b in ("list", "list1m") if uses_list1m else ("list",):
            for _kind, extra in LIST_KINDS:
                lg.run(f"prime quarlo {b}", ["--url", url("quarlo", b), "--op", "list", "--requests", 1,
                                             "--connections", 1] + extra + signing("quarlo", b, True), 300)

        # The load generator against wrk, once.
        if not args.only:
            log("cross-check with wrk")
            target = f"{url('quarlo', 'pub')}/small/000000"
            w = subprocess.run(["wrk", "-t2", "-c64", f"-d{D}s", target], capture_output=True, text=True,
                               timeout=D + 30).stdout
            wrk_rps = next((float(l.split()[1]) for l in w.splitlines() if l.startswith("Requests/sec")), None)
            r = lg.run("wrk check loadgen", ["--url", url("quarlo", "pub"), "--op", "get", "--keys", 1,
                                             "--key-prefix", "small/", "--connections", 64, "--threads", 2] + TIMED,
                       D + W + 60)
            raw.append({"label": "wrk check wrk", "output": w})
            if wrk_rps and r:
                ctx["wrk_check"] = {"wrk": wrk_rps, "loadgen": r["req_per_s"]}

        procs_by_peer = {"quarlo": quarlo, "nginx": nginx, "dav": dav, "s3rver": s3rver}

        def run_workload(wid, title, metric, wargs, peer, bucket, signed):
            proc = procs_by_peer[peer]
            runs = ctx["results"].setdefault((wid, peer), [])
            if proc.poll() is not None:
                log(f"{peer} is no longer running (status {proc.returncode}); skipping {wid}")
                ctx["notes"].append(f"- **{PEER_TITLES[peer]} exited (status {proc.returncode}) before {title}.**")
                runs.append(None)
                return
            a = ["--url", url(peer, bucket)] + wargs + signing(peer, bucket, signed)
            if peer == "s3rver" and wid in ("put1g", "multipart1g"):
                a += ["--requests", 1]  # one upload: s3rver takes tens of seconds per GiB
            cap = 300 if "--requests" in wargs else D + W + 60
            if peer == "quarlo":
                reset_peak_rss(proc.pid)
            # Every run starts with no dirty pages left by the one before: otherwise
            # the kernel's write-back of earlier uploads throttles whoever runs next.
            os.sync()
            r = lg.run(f"{wid} {peer}", a, cap)
            if peer == "quarlo":
                ctx["rss"][wid] = max(ctx["rss"].get(wid, 0), read_status(proc.pid, "VmHWM"))
            runs.append(r)
            if r:
                log(f"{wid:15s} {peer:7s} {metric_value(r, metric):12,.1f} {metric}  errors={r['errors']}"
                    f"  p99={r['latency_ms']['p99']:.2f} ms")
            if r and "phase_seconds" in r:
                ph = r["phase_seconds"]
                ctx["notes"].append(
                    f"- {PEER_TITLES[peer]}, {title}: of {r['duration_s']:.1f} s for {r['requests']} upload(s), "
                    f"create took {ph['create']:.2f} s, uploading the parts took {ph['parts']:.1f} s "
                    f"({r['body_bytes'] / ph['parts'] / 1e6 if ph['parts'] else 0:.0f} MB/s), "
                    f"complete {ph['complete']:.1f} s.")
            if r and r["errors"]:
                ctx["notes"].append(f"- {PEER_TITLES[peer]}, {title}: {r['errors']} failed requests: "
                                    f"{r['errors_by_cause']}")

        order = [w for w in ctx["workloads"] if not only or w[0] in only]
        for rnd in range(args.rounds):
            if args.rounds > 1:
                log(f"round {rnd + 1} of {args.rounds}")
            # Every other round runs backwards, so no workload always runs first.
            for wid, title, metric, wargs, peers in (order if rnd % 2 == 0 else order[::-1]):
                for peer, (bucket, signed) in peers.items():
                    if peer not in peer_filter:
                        continue
                    run_workload(wid, title, metric, round_args(wargs, rnd), peer, bucket, signed)

        ctx["wrk_selected"] = (not only or "wrk" in only) and {"quarlo", "nginx"} <= peer_filter
        if ctx["wrk_selected"] and shutil.which("wrk"):
            ctx["wrk"] = wrk_get4k(url, args.threads, args.rounds)
            raw.append({"label": "wrk GET 4 KiB", "result": ctx["wrk"]})
        elif ctx["wrk_selected"]:
            ctx["notes"].append("- GET 4 KiB with wrk: not measured (wrk is not installed).")

        if not only or "cold" in only:
            if drop_caches():
                for b in ("list", "list1m"):
                    for kind, extra in LIST_KINDS:
                        a = ["--url", url("quarlo", b), "--op", "list", "--max-keys", 1000] + extra + \
                            signing("quarlo", b, True)
                        ctx["single"][(b, kind)] = {c: single_listings(lg, f"single {b} {kind}", a, c == "cold")
                                                    for c in ("warm", "cold")}
                        log(f"single listing {b} {kind}: {ctx['single'][(b, kind)]} ms")
            else:
                ctx["notes"].append("- Cold listings not measured: this process may not write "
                                    "/proc/sys/vm/drop_caches (run as root).")
            raw.append({"label": "single listings",
                        "result": {f"{b} {k}": v for (b, k), v in ctx["single"].items()}})

        if not only or "scrape" in only:
            log("scraping the metrics (each scrape walks every bucket)")
            try:
                ctx["scrapes"] = scrape_metrics(metrics_port, quarlo.pid)
                log(f"  {ctx['scrapes']}")
            except OSError as e:
                log(f"metrics scrape: {e}")
                ctx["notes"].append(f"- The metrics scrape failed: {e}")
            raw.append({"label": "metrics scrapes", "result": ctx["scrapes"]})

        ctx["syscalls_selected"] = not only or "syscalls" in only
        if ctx["syscalls_selected"] and "quarlo" in peer_filter:
            if shutil.which("strace") is None:
                ctx["notes"].append("- System calls per request: not measured (strace is not installed).")
            for sid, what, sargs, bucket in SYSCALL_LOADS if shutil.which("strace") else []:
                a = ["--url", url("quarlo", bucket)] + sargs + ["--connections", 4] + signing("quarlo", bucket, True)
                log(f"system calls per request: {what}")
                try:
                    # Once untraced, so that the traced PUTs replace objects that exist; the
                    # new-key loads warm up on other keys of the same directory.
                    warm = ["--key-prefix", "syscalls-new/warm-"] if sid.startswith("put_new") else []
                    lg.run(f"syscalls {sid} warm-up", a + warm + ["--requests", 200], 120)
                    ctx["syscalls"][sid] = (what, syscalls_per_request(
                        quarlo.pid, tmp, lambda: lg.run(f"syscalls {sid}", a + ["--requests", SYSCALL_REQUESTS], 300)))
                except (OSError, RuntimeError, subprocess.TimeoutExpired) as e:
                    log(f"system calls ({sid}): {e}")
                    ctx["notes"].append(f"- System calls per request, {what}: the measurement failed: {e}")
            raw.append({"label": "system calls per request", "result": ctx["syscalls"]})
        # Before the idle connections, whose memory would count here.
        if ctx["heads1m_selected"]:
            log("HEAD of each of the 1M objects, once")
            ctx["heads1m"] = heads1m_rss(lg, quarlo.pid, url("quarlo", "heads1m"))
            log(f"  {ctx['heads1m']}")
            raw.append({"label": "heads1m", "result": ctx["heads1m"]})

        ctx["idle_selected"] = not only or "idle" in only
        if ctx["idle_selected"]:
            log(f"opening {IDLE_CONNECTIONS} idle keep-alive connections to Quarlo")
            try:
                ctx["idle"] = idle_connections_rss(quarlo.pid, ports["quarlo"], IDLE_CONNECTIONS)
                log(f"  {ctx['idle']}")
            except OSError as e:
                log(f"idle connections: {e}")
                ctx["notes"].append(f"- The idle-connection measurement failed: {e}")
            raw.append({"label": "idle connections", "result": ctx["idle"]})

        if quarlo.poll() is not None:
            ctx["notes"].append(f"- **Quarlo exited with status {quarlo.returncode} during the run.**")
        with open(os.path.join(tmp, "quarlo.log"), errors="replace") as f:
            qlog = f.read()
        # The plain-HTTP warning at start is expected; anything else is worth reading.
        qlines = [l for l in qlog.splitlines() if l.strip() and "serving plain HTTP" not in l]
        if qlines:
            ctx["notes"].append(f"- **Quarlo logged {len(qlines)} lines at warn or above** (besides the plain-HTTP "
                                f"warning at start); first: `{qlines[0][:300]}`")
        else:
            ctx["notes"].append("- Quarlo logged nothing at warn or above during the run (besides the plain-HTTP "
                                "warning at start).")
        ctx["total_s"] = time.monotonic() - t0
        ctx["date"] = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
        os.makedirs(args.out, exist_ok=True)
        write_report(ctx, args.out, tmp)
        with open(os.path.join(args.out, "raw.json"), "w") as f:
            json.dump({"date": ctx["date"], "machine": ctx["machine"], "versions": ctx["versions"],
                       "md5_mb_s": ctx["md5_mb_s"], "idle": ctx["idle"], "heads1m": ctx["heads1m"],
                       "quarlo_peak_rss": ctx["rss"], "runs": raw}, f, indent=1)
        log(f"done in {ctx['total_s']:.0f}s: {args.out}/report.md")
    finally:
        cleanup()


if __name__ == "__main__":
    main()
