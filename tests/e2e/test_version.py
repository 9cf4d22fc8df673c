"""What the binary says about itself: -version, the start-up record and the build_info
gauge all name the same version and commit."""
import os
import re

import pytest
import requests

from conftest import Quarlo, free_port, run_quarlo, wait_for_port

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
VERSION_LINE = re.compile(r"quarlo (\d+\.\d+\.\d+) \(commit ([0-9a-f]{7,40}(?:-dirty)?|unknown)\)\n")


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as f:
        return re.search(r"project\(quarlo VERSION (\S+)", f.read()).group(1)


@pytest.fixture(scope="module")
def built():
    """(version, commit) as --version reports them."""
    status, out, err = run_quarlo(["--version"])
    assert (status, err) == (0, "")
    m = VERSION_LINE.fullmatch(out)
    assert m, out
    return m.group(1), m.group(2)


@pytest.mark.parametrize("args", [
    ["--version"], ["-version"], ["--version=true"],
    ["-c", "/nonexistent/q.toml", "-d", "--version"],   # nothing is read or started
])
def test_version_flag_prints_one_line_and_exits_0(args, built):
    status, out, err = run_quarlo(args)
    assert (status, out, err) == (0, f"quarlo {built[0]} (commit {built[1]})\n", "")


def test_version_is_the_project_version(built):
    assert built[0] == project_version()


def test_start_record_and_gauge_name_the_build(tmp_root, built):
    version, commit = built
    mport = free_port()
    s = Quarlo(tmp_root, f'[network]\nlisten = ["127.0.0.1:{{port}}"]\n'
                         f'[metrics]\nenabled = true\nport = {mport}\n')
    try:
        wait_for_port(mport, s.proc)
        s.wait_record("quarlo starting", config=s.config_path, version=version, commit=commit,
                      pid=s.proc.pid)
        text = requests.get(f"http://127.0.0.1:{mport}/metrics",
                            headers={"Accept-Encoding": "identity"}).text
    finally:
        s.stop()
    assert ("# TYPE quarlo_build_info gauge\n"
            f'quarlo_build_info{{commit="{commit}",version="{version}"}} 1\n') in text
