#!/usr/bin/env python3
"""make bench-cluster: Quarlo on a GlusterFS volume, one instance against two behind
HAProxy.

Sets up what `make test-cluster` uses (tests/e2e/cluster.py): a GlusterFS replica-2
volume with both bricks on this machine, mounted twice, one instance on each mount and
HAProxy in front. Runs quarlo-loadgen against one instance directly, against that one
instance through HAProxy (the balancer's own cost), against both through HAProxy, and
against both through HAProxy in http-server-close mode, and writes bench/results/scale-out.md and scale-out.json. Every process it starts is stopped
by its pid, the volume is unmounted and deleted, and the temporary directory removed,
also when a step fails. Needs root and /dev/fuse. See bench/README.md for the method.
"""

import argparse
import datetime
import json
import os
import shutil
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(ROOT, "bench"), os.path.join(ROOT, "tests", "e2e")]

from run import Loadgen, command_version, fmt_num, fmt_ratio, log, machine_info, metric_value, ratio  # noqa: E402

SMALL_KEYS = 1000  # 4 KiB objects read by the GET load
BIG_KEYS = 4       # 64 MiB objects read by the GET load, one per stream
STREAMS = 4
# A long warm-up for the small loads, so that the window sees all 64 connections busy.
SMALL = ["--connections", 64, "--threads", 2, "--duration", 6, "--warmup", 5]
BIG = ["--connections", STREAMS, "--duration", 10, "--warmup", 2]

# (id, title, metric, loadgen arguments). Reads first: after a write load the volume
# is slow to answer for a while (seconds), which would fall on what is measured next.
WORKLOADS = [
    ("get4k", "GET 4 KiB, 64 conns", "req/s",
     ["--op", "get", "--keys", SMALL_KEYS, "--key-prefix", "small/"] + SMALL),
    ("get64m", f"GET 64 MiB, {STREAMS} streams", "MB/s",
     ["--op", "get", "--keys", BIG_KEYS, "--key-prefix", "big/"] + BIG),
    ("put4k", "PUT 4 KiB, 64 conns", "req/s",
     ["--op", "put", "--size", 4096, "--keys", 10000, "--key-prefix", "put4k/"] + SMALL),
    ("put64m", f"PUT 64 MiB, {STREAMS} streams", "MB/s",
     ["--op", "put", "--size", "64m", "--keys", 2 * STREAMS, "--key-prefix", "upload/"] + BIG),
]
SETTLE_S = 15  # after the volume was written to, before a measurement
# target id -> title; the proxied ones -> (instances, HAProxy mode)
TARGETS = {"one": "one instance, direct", "one_proxied": "one instance via HAProxy",
           "two": "two instances via HAProxy",
           "two_server_close": "two via HAProxy, http-server-close"}
PROXIED = {"one_proxied": (1, "http-keep-alive"), "two": (2, "http-keep-alive"),
           "two_server_close": (2, "http-server-close")}


def populate(lg, url, signing):
    for label, args in (
            ("4 KiB objects", ["--op", "put", "--size", 4096, "--keys", SMALL_KEYS, "--key-prefix", "small/",
                               "--key-order", "seq", "--requests", SMALL_KEYS, "--connections", 16]),
            ("64 MiB objects", ["--op", "put", "--size", "64m", "--keys", BIG_KEYS, "--key-prefix", "big/",
                                "--key-order", "seq", "--requests", BIG_KEYS, "--connections", BIG_KEYS])):
        r = lg.run(f"populate {label}", ["--url", url] + args + signing, 300)
        if r is None or r["errors"]:
            raise RuntimeError(f"populating {label} failed: {r and r['errors_by_cause']}")
        log(f"  {label}: {r['requests']} in {r['duration_s']:.1f}s")


def write_report(ctx, out_dir):
    m, v = ctx["machine"], ctx["versions"]
    lines = [
        "# Quarlo on GlusterFS: one instance and two behind HAProxy", "",
        f"Run of `make bench-cluster` on {ctx['date']} (total {ctx['total_s'] / 60:.1f} min including setup).", "",
        f"- Machine: {m['nproc']} CPUs ({m['cpu']}), {m['memory_gib']} GiB memory, Linux {m['kernel']}.",
        f"- Versions: Quarlo {v['quarlo']}; {v['glusterfs']}; {v['haproxy']}.",
        "- Volume: GlusterFS replica 2, both bricks on this machine's disk, mounted twice through FUSE with "
        "the settings of docs/scale-out.md (caching translators off, attribute and entry timeouts 0). "
        "Instance 1 serves mount 1, instance 2 mount 2; buckets keep `fsync = true`.",
        "- Everything shares one machine: the load generator, HAProxy, both instances, both FUSE clients "
        "and both bricks. The figures show what the shared file system and the balancer cost per request "
        "and whether a second instance adds throughput here; they are not a measurement of two machines.",
        "- HAProxy 2.6, round robin, in its default mode (`option http-keep-alive`: connections to the "
        "instances are reused) and, in the last column, in `option http-server-close` (a new connection "
        "to an instance for every request).",
        "- Signed requests (`UNSIGNED-PAYLOAD`); timed: 5 s warm-up then 6 s (4 KiB), 2 s then 10 s "
        "(64 MiB). MB = 10^6 bytes.", "",
        "| workload | unit | " + " | ".join(TARGETS.values()) + " | two / one | p99 ms (one / two) |",
        "|---|---|" + "---:|" * len(TARGETS) + "---:|---:|",
    ]
    for wid, title, metric, _ in WORKLOADS:
        res = {t: ctx["results"].get((wid, t)) for t in TARGETS}
        vals = {t: metric_value(r, metric) for t, r in res.items()}
        cells = []
        for t in TARGETS:
            errs = res[t]["errors"] if res[t] else 0
            cells.append(("failed" if vals[t] is None else fmt_num(vals[t])) + (f" ({errs} errors)" if errs else ""))
        p99 = " / ".join(f"{res[t]['latency_ms']['p99']:.1f}" if res[t] else "–" for t in ("one", "two"))
        lines.append(f"| {title} | {metric} | " + " | ".join(cells) +
                     f" | {fmt_ratio(ratio(vals['two'], vals['one']))} | {p99} |")
    short = [f"{wid}, {TARGETS[t]}: {r['connects']} of {r['connections']} connections, slowest request "
             f"{r['latency_ms']['max'] / 1000:.2f} s" for (wid, t), r in ctx["results"].items()
             if r and r["connects"] < r["connections"]]
    if short:
        lines += ["", "Runs that opened fewer connections than asked for (libcurl hands a free connection to "
                  "the next request, so fewer requests were in flight at once; a slowest request of seconds "
                  "means the volume stalled):", ""]
        lines += [f"- {x}" for x in short]
    lines += ["", "Raw results of every run: [scale-out.json](scale-out.json). Method: [../README.md](../README.md).", ""]
    with open(os.path.join(out_dir, "scale-out.md"), "w") as f:
        f.write("\n".join(lines))


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", default=os.path.join(ROOT, "build/bench"))
    ap.add_argument("--out", default=os.path.join(ROOT, "bench/results"))
    ap.add_argument("--only", help="comma-separated workload ids (default: all)")
    args = ap.parse_args()
    t0 = time.monotonic()
    build = os.path.abspath(args.build)
    for b in ("quarlo", "quarlo-loadgen"):
        if not os.access(os.path.join(build, b), os.X_OK):
            sys.exit(f"bench-cluster: missing {build}/{b} (run make bench-cluster)")
    # The harness of the end-to-end tests starts this binary.
    os.environ["QUARLO_BIN"] = os.path.join(build, "quarlo")
    import cluster
    import conftest

    why = cluster.gluster_unavailable()
    if why:
        sys.exit(f"bench-cluster: {why}")
    only = set(args.only.split(",")) if args.only else None
    tmp = tempfile.mkdtemp(prefix="quarlo-bench-cluster-", dir=os.environ.get("QUARLO_BENCH_TMP"))
    raw = []
    lg = Loadgen(os.path.join(build, "quarlo-loadgen"), raw)
    started = []  # instances and proxies, stopped in reverse order
    volume = None
    try:
        ctx = {"machine": machine_info(), "results": {}}
        rev = command_version(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"])
        ctx["versions"] = {"quarlo": rev, "glusterfs": command_version(["glusterfs", "--version"]),
                           "haproxy": command_version(["haproxy", "-v"]).split(" - ")[0]}
        log(f"GlusterFS volume in {tmp}")
        os.mkdir(os.path.join(tmp, "gluster"))
        volume = cluster.GlusterVolume(os.path.join(tmp, "gluster"))
        instances = []
        for i, mount in enumerate(volume.mounts, 1):
            root = os.path.join(tmp, f"instance{i}")
            os.mkdir(root)
            instances.append(conftest.Quarlo(root, conftest.with_data_bucket(path=f"{mount}/data"),
                                             loglevel="warn"))
            started.append(instances[-1])
        proxies = {}
        for name, (count, mode) in PROXIED.items():
            workdir = os.path.join(tmp, name)
            os.mkdir(workdir)
            proxies[name] = cluster.HAProxy(workdir, [s.port for s in instances[:count]], mode)
            started.append(proxies[name])
        urls = {"one": instances[0].endpoint + "/data",
                **{name: p.endpoint + "/data" for name, p in proxies.items()}}
        signing = ["--access-key", conftest.RW_KEY[0], "--secret-key", conftest.RW_KEY[1]]
        log("populating the volume through instance 1")
        populate(lg, urls["one"], signing)
        time.sleep(SETTLE_S)
        for wid, title, metric, wargs in WORKLOADS:
            if only and wid not in only:
                continue
            for target in TARGETS:
                os.sync()  # no write-back of the previous load during this one
                if wid.startswith("put"):
                    time.sleep(SETTLE_S)
                r = lg.run(f"{wid} {target}", ["--url", urls[target]] + wargs + signing, 120)
                ctx["results"][(wid, target)] = r
                if r:
                    log(f"{wid:7s} {target:12s} {metric_value(r, metric):10,.1f} {metric}  errors={r['errors']}"
                        f"  p99={r['latency_ms']['p99']:.2f} ms")
        for s in instances:
            if s.proc.poll() is not None:
                raise RuntimeError(f"an instance exited with status {s.proc.returncode} during the run")
        ctx["total_s"] = time.monotonic() - t0
        ctx["date"] = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
        os.makedirs(args.out, exist_ok=True)
        write_report(ctx, args.out)
        with open(os.path.join(args.out, "scale-out.json"), "w") as f:
            json.dump({"date": ctx["date"], "machine": ctx["machine"], "versions": ctx["versions"],
                       "runs": raw}, f, indent=1)
        log(f"done in {ctx['total_s']:.0f}s: {args.out}/scale-out.md")
    finally:
        for p in reversed(started):
            try:
                p.stop()
            except Exception as e:  # keep stopping the others
                log(f"stopping: {e}")
        if volume is not None:
            volume.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
