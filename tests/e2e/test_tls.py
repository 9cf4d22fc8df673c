"""Native TLS: the listener presents the current certificate, a reload renews it for
the next handshake, old protocol versions are refused, metrics stay plain HTTP."""
import os
import socket
import ssl
import subprocess

import boto3
import botocore.config
import pytest
import requests

from conftest import DEFAULT_CONFIG, RW_KEY, Quarlo, free_port, wait_for_port

FAILED = "config reload failed; continuing with previous configuration"


def make_cert(d, name):
    """A self-signed EC certificate for 127.0.0.1 with common name `name`."""
    cert, key = os.path.join(d, f"{name}.pem"), os.path.join(d, f"{name}.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", f"/CN={name}",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    return cert, key


def install(src, dst):
    with open(src, "rb") as f, open(dst + ".tmp", "wb") as g:
        g.write(f.read())
    os.replace(dst + ".tmp", dst)


def presented_cn(port, *extra):
    """The subject CN that `openssl s_client` is shown, or None when the handshake fails."""
    p = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}",
                        "-servername", "anything.example", *extra],
                       input=b"", capture_output=True, timeout=20)
    out = p.stdout.decode(errors="replace")
    for line in out.splitlines():
        if line.startswith("subject="):
            return line.split("CN", 1)[1].lstrip(" =")
    return None


@pytest.fixture
def tls_server(tmp_root):
    a_cert, a_key = make_cert(tmp_root, "quarlo-a")
    make_cert(tmp_root, "quarlo-b")
    cert, key = os.path.join(tmp_root, "server.pem"), os.path.join(tmp_root, "server.key")
    install(a_cert, cert)
    install(a_key, key)
    mport = free_port()
    text = DEFAULT_CONFIG + (f'\n[network.tls]\ncertificate = "{cert}"\nkey = "{key}"\n'
                             f"[metrics]\nenabled = true\nport = {mport}\n")
    s = Quarlo(tmp_root, text)
    wait_for_port(mport, s.proc)
    s.cert, s.key, s.mport = cert, key, mport
    s.https = f"https://127.0.0.1:{s.port}"
    yield s
    s.stop()


def test_startup_records_without_plain_http_warning(tls_server):
    recs = tls_server.wait_record("listening")
    assert recs[0]["tls"] is True and recs[0]["address"] == f"127.0.0.1:{tls_server.port}"
    assert not any("plain HTTP" in r["msg"] for r in tls_server.records())


def test_serves_https(tls_server):
    r = requests.get(tls_server.https + "/public", verify=tls_server.cert)
    assert r.status_code == 200 and b"<Name>public</Name>" in r.content
    c = boto3.client("s3", endpoint_url=tls_server.https, verify=tls_server.cert,
                     aws_access_key_id=RW_KEY[0], aws_secret_access_key=RW_KEY[1],
                     region_name="us-east-1",
                     config=botocore.config.Config(s3={"addressing_style": "path"}))
    assert [b["Name"] for b in c.list_buckets()["Buckets"]] == ["data"]


def test_renewed_certificate_is_presented_by_the_next_handshake(tls_server):
    assert presented_cn(tls_server.port) == "quarlo-a"
    ctx = ssl.create_default_context(cafile=os.path.join(os.path.dirname(tls_server.cert),
                                                         "quarlo-a.pem"))
    old = ctx.wrap_socket(socket.create_connection(("127.0.0.1", tls_server.port)),
                          server_hostname="127.0.0.1")
    try:
        d = os.path.dirname(tls_server.cert)
        install(os.path.join(d, "quarlo-b.pem"), tls_server.cert)
        install(os.path.join(d, "quarlo-b.key"), tls_server.key)
        assert tls_server.reload()["msg"] == "configuration reloaded"
        assert presented_cn(tls_server.port) == "quarlo-b"
        # The connection made before the reload keeps its session and still works.
        old.sendall(b"GET /public HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        assert old.recv(100).startswith(b"HTTP/1.1 200 ")
        assert "quarlo-a" in str(old.getpeercert()["subject"])
    finally:
        old.close()


def test_broken_certificate_reload_keeps_the_old_one(tls_server):
    d = os.path.dirname(tls_server.cert)
    install(os.path.join(d, "quarlo-b.pem"), tls_server.cert)  # key still of quarlo-a
    rec = tls_server.reload()
    assert rec["msg"] == FAILED and rec["error"].startswith("loading TLS certificate: ")
    assert presented_cn(tls_server.port) == "quarlo-a"


@pytest.mark.parametrize("version, accepted", [
    ("-tls1_1", False), ("-tls1_2", True), ("-tls1_3", True),
])
def test_protocol_versions(tls_server, version, accepted):
    # Security level 0 lets the client offer TLS 1.1 at all; the refusal is the server's.
    cn = presented_cn(tls_server.port, version, "-cipher", "DEFAULT@SECLEVEL=0")
    assert (cn == "quarlo-a") == accepted


def test_metrics_stay_plain_http(tls_server):
    r = requests.get(f"http://127.0.0.1:{tls_server.mport}/metrics")
    assert r.status_code == 200 and "quarlo_count" in r.text
