"""Descriptor exhaustion: while no descriptor is free, accepting pauses and retries
instead of failing or spinning, and serving resumes once descriptors are free again."""
import os
import resource
import socket
import time

import requests

from conftest import poll_until

HEADROOM = 8  # descriptors left to the server for accepted connections
REQUEST = b"GET /public HTTP/1.1\r\nHost: quarlo\r\n\r\n"


def descriptors_below(pid, limit):
    return sum(1 for n in os.listdir(f"/proc/{pid}/fd") if int(n) < limit)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def serve_one_and_close(port):
    """One request on a connection the server closes: once the client sees the close,
    the server has finished with the request and released its descriptors."""
    with socket.create_connection(("127.0.0.1", port), timeout=20) as c:
        c.sendall(REQUEST.replace(b"\r\n\r\n", b"\r\nConnection: close\r\n\r\n"))
        reply = b""
        while chunk := c.recv(65536):
            reply += chunk
    assert reply.startswith(b"HTTP/1.1 200 "), reply


def test_accept_backs_off_while_descriptors_are_exhausted(server):
    pid = server.proc.pid
    # The server is idle when its limit drops: under the sanitizers, work that runs
    # with no descriptor free can fail on its own (UBSan probes memory through a pipe).
    serve_one_and_close(server.port)
    # Both limits, set on the running process: it raised its soft limit to the hard
    # one at start, before it began to listen.
    limit = len(os.listdir(f"/proc/{pid}/fd")) + HEADROOM
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (limit, limit))
    held = []
    try:
        # One connection at a time until the last descriptor is taken, so that no
        # other connection waits in the backlog.
        while descriptors_below(pid, limit) < limit:
            taken = descriptors_below(pid, limit)
            held.append(socket.create_connection(("127.0.0.1", server.port), timeout=20))
            poll_until(lambda: descriptors_below(pid, limit) > taken, what="accepting")
            assert len(held) <= HEADROOM
        probe = socket.create_connection(("127.0.0.1", server.port), timeout=20)
        probe.sendall(REQUEST)
        cpu, start = cpu_seconds(pid), time.monotonic()
        probe.settimeout(2)
        try:
            served = probe.recv(1)
        except socket.timeout:
            served = b""
        assert served == b"", "a connection was served with no descriptor free"
        assert server.proc.poll() is None
        # A loop that retried at once would keep a thread busy all this time.
        assert cpu_seconds(pid) - cpu < (time.monotonic() - start) / 2
    finally:
        for s in held:
            s.close()
    with probe:
        probe.settimeout(20)
        reply = probe.recv(65536)
    assert reply.startswith(b"HTTP/1.1 200 "), reply
    assert requests.get(server.endpoint + "/public", timeout=20).status_code == 200
    assert server.proc.poll() is None
