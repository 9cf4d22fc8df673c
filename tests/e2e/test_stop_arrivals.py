"""A stop that begins while clients are connecting: every connection the server took
gets its answer; a client arriving later is refused at connect, never accepted and
then closed without a word."""
import signal
import socket

from conftest import Quarlo

ROUNDS = 30
BEFORE = 4  # connections that send their request before the stop signal
AFTER = 4   # connections opened before it that send their request just after
LATE = 4    # connections attempted after the signal
REQUEST = b"GET /public HTTP/1.1\r\nHost: quarlo\r\n\r\n"


def answer(sock):
    """Everything the server sends until it closes the connection."""
    sock.settimeout(20)
    data = b""
    try:
        while chunk := sock.recv(65536):
            data += chunk
    except ConnectionResetError:
        pass
    return data


def connect(port):
    """A connected socket, or None when the connection was refused."""
    try:
        return socket.create_connection(("127.0.0.1", port), timeout=5)
    except OSError:
        return None


def test_connections_arriving_with_the_stop_signal_are_answered(tmp_root):
    unanswered = []
    for round_ in range(ROUNDS):
        s = Quarlo(tmp_root)
        try:
            early = [socket.create_connection(("127.0.0.1", s.port)) for _ in range(BEFORE + AFTER)]
            for c in early[:BEFORE]:
                c.sendall(REQUEST)
            s.signal(signal.SIGTERM)
            for c in early[BEFORE:]:
                c.sendall(REQUEST)
            late = [c for c in (connect(s.port) for _ in range(LATE)) if c is not None]
            for c in late:
                try:
                    c.sendall(REQUEST)
                except OSError:
                    pass  # reset: checked below as no answer
            for i, c in enumerate(early + late):
                with c:
                    reply = answer(c)
                if not reply.startswith(b"HTTP/1.1 200 "):
                    unanswered.append((round_, i, reply[:40]))
            assert s.proc.wait(timeout=40) == 0
        finally:
            s.stop()
    assert unanswered == []
