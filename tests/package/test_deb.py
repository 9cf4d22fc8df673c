"""The Debian package (make deb): its control data, the files it installs, and an
install into a scratch root where the binary runs, the shipped configuration starts a
server, and systemd accepts the unit."""
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import time

import pytest

DEB = os.environ.get("QUARLO_DEB")
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
UNIT = "usr/lib/systemd/system/quarlo.service"

pytestmark = pytest.mark.skipif(
    not DEB, reason="QUARLO_DEB names no package; `make package-test` builds one and sets it")


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as f:
        return re.search(r"project\(quarlo VERSION (\S+)", f.read()).group(1)


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


@pytest.fixture(scope="module")
def root(tmp_path_factory):
    """The package unpacked into an empty directory, as dpkg installs its files."""
    d = tmp_path_factory.mktemp("root")
    subprocess.run(["dpkg-deb", "-x", DEB, str(d)], check=True)
    return d


@pytest.fixture(scope="module")
def control(tmp_path_factory):
    d = tmp_path_factory.mktemp("control")
    subprocess.run(["dpkg-deb", "-e", DEB, str(d)], check=True)
    return d


def test_file_name_and_control_fields():
    version = project_version()
    assert os.path.basename(DEB) == f"quarlo_{version}_amd64.deb"
    fields = dict(line.split(": ", 1) for line in
                  run("dpkg-deb", "-f", DEB, "Package", "Version", "Architecture",
                      "Depends").stdout.splitlines())
    assert (fields["Package"], fields["Version"], fields["Architecture"]) == (
        "quarlo", version, "amd64")
    depends = {d.strip().split(" ")[0] for d in fields["Depends"].split(",")}
    assert {"adduser", "libc6", "libssl3", "libfmt9"} <= depends


def test_installs_the_files(root):
    for path in ["usr/bin/quarlo", UNIT, "etc/logrotate.d/quarlo", "etc/quarlo/quarlo.toml",
                 "usr/share/man/man1/quarlo.1.gz", "usr/share/doc/quarlo/copyright",
                 "usr/share/doc/quarlo/deployment.md"]:
        assert (root / path).is_file(), path
    assert os.access(root / "usr/bin/quarlo", os.X_OK)


def test_configuration_files_are_conffiles_and_scripts_parse(control):
    assert (control / "conffiles").read_text().split() == [
        "/etc/quarlo/quarlo.toml", "/etc/logrotate.d/quarlo"]
    for script in ["postinst", "prerm", "postrm"]:
        path = control / script
        assert stat.S_IMODE(path.stat().st_mode) == 0o755, script
        assert run("sh", "-n", str(path)).returncode == 0, script
    assert "adduser --quiet --system --group" in (control / "postinst").read_text()


def test_binary_reports_its_version(root):
    p = run(str(root / "usr/bin/quarlo"), "--version")
    assert (p.returncode, p.stderr) == (0, "")
    assert re.fullmatch(rf"quarlo {re.escape(project_version())} \(commit [0-9a-f]{{7,40}}"
                        r"(-dirty)?\)\n", p.stdout), p.stdout


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_shipped_configuration_starts_a_server(root, tmp_path):
    """The example configuration as shipped, with only its log directory and port moved
    into this test's scratch space."""
    text = (root / "etc/quarlo/quarlo.toml").read_text()
    port = free_port()
    assert '"127.0.0.1:9000"' in text and "/var/log/quarlo/quarlo.log" in text
    text = text.replace('"127.0.0.1:9000"', f'"127.0.0.1:{port}"').replace(
        "/var/log/quarlo/quarlo.log", str(tmp_path / "quarlo.log"))
    (tmp_path / "quarlo.toml").write_text(text)
    proc = subprocess.Popen([str(root / "usr/bin/quarlo"), "-c", str(tmp_path / "quarlo.toml")],
                            stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                assert proc.poll() is None, proc.stderr.read()
                assert time.monotonic() < deadline, "the server did not listen"
                time.sleep(0.05)
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=40)
    assert proc.returncode == 0
    assert '"msg":"quarlo starting"' in (tmp_path / "quarlo.log").read_text()


def test_unit_is_hardened(root):
    unit = (root / UNIT).read_text()
    for line in ["User=quarlo", "ExecStart=/usr/bin/quarlo -c /etc/quarlo/quarlo.toml",
                 "ExecReload=/bin/kill -HUP $MAINPID", "Restart=on-failure",
                 "NoNewPrivileges=true", "ProtectSystem=strict",
                 "ReadWritePaths=/var/lib/quarlo /var/log/quarlo"]:
        assert f"\n{line}\n" in unit, line


def test_systemd_accepts_the_unit(root, tmp_path):
    """systemd-analyze verify in a root made of the package and the host's own units
    (which the unit's dependencies refer to) and kill (which reloading runs)."""
    if shutil.which("systemd-analyze") is None:
        pytest.skip("systemd-analyze is not installed (scripts/install-deps --test installs it)")
    verify_root = tmp_path / "root"
    shutil.copytree(root, verify_root, symlinks=True)
    shutil.copytree("/usr/lib/systemd/system", verify_root / "usr/lib/systemd/system",
                    symlinks=True, dirs_exist_ok=True)
    shutil.copy2("/usr/bin/kill", verify_root / "usr/bin/kill")
    for merged in ["bin", "lib"]:
        os.symlink(f"usr/{merged}", verify_root / merged)
    p = run("systemd-analyze", "verify", "--man=no", f"--root={verify_root}", "quarlo.service")
    # verify only warns about unknown keys or bad values; any output is a finding.
    assert (p.returncode, p.stdout, p.stderr) == (0, "", "")


def test_lintian_finds_nothing():
    if shutil.which("lintian") is None:
        pytest.skip("lintian is not installed (scripts/install-deps --test installs it)")
    p = run("lintian", "--fail-on", "error,warning", DEB)
    assert p.returncode == 0, p.stdout + p.stderr


def test_logrotate_rotates_the_log_and_reloads(root, tmp_path):
    """The shipped rotation rules, run by logrotate itself on a log in scratch space (the
    owner of new files made the current user's, as the quarlo user need not exist here)."""
    if shutil.which("logrotate") is None:
        pytest.skip("logrotate is not installed (scripts/install-deps --test installs it)")
    rules = (root / "etc/logrotate.d/quarlo").read_text()
    assert "systemctl reload quarlo.service" in rules
    assert not re.search(r"^\s*copytruncate", rules, re.M)
    log = tmp_path / "quarlo.log"
    log.write_text('{"msg":"before rotation"}\n')
    user = run("id", "-un").stdout.strip()
    group = run("id", "-gn").stdout.strip()
    conf = tmp_path / "logrotate.conf"
    conf.write_text(rules.replace("/var/log/quarlo/quarlo.log", str(log))
                    .replace("create 0640 quarlo quarlo", f"create 0640 {user} {group}"))
    p = run("logrotate", "--force", "--state", str(tmp_path / "state"), str(conf))
    assert p.returncode == 0, p.stderr
    assert (tmp_path / "quarlo.log.1").read_text() == '{"msg":"before rotation"}\n'
    assert log.read_text() == "" and stat.S_IMODE(log.stat().st_mode) == 0o640
