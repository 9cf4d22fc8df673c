"""Real components for running several instances over one shared file system: a
GlusterFS replica volume on this machine, mounted twice through FUSE, and HAProxy or
nginx in front of the instances. Each is started here and stopped by its pid."""
import os
import pwd
import shutil
import socket
import subprocess
import time

import pytest

from conftest import free_port, stop_process, wait_for_port

GLUSTER_TIMEOUT = 60
# Caching translators that would let one mount serve what another has replaced.
GLUSTER_CACHES_OFF = ("performance.stat-prefetch", "performance.quick-read",
                      "performance.io-cache", "performance.read-ahead",
                      "performance.open-behind", "performance.readdir-ahead",
                      "performance.flush-behind")
MOUNT_OPTIONS = "attribute-timeout=0,entry-timeout=0,negative-timeout=0"


def gluster_unavailable():
    """Why no GlusterFS volume can be made here, or None."""
    if os.geteuid() != 0:
        return "GlusterFS needs root (glusterd, FUSE mounts)"
    if not os.path.exists("/dev/fuse"):
        return "GlusterFS mounts need /dev/fuse, which this machine does not have"
    for tool in ("glusterd", "gluster", "mount.glusterfs"):
        if not _installed(tool):
            return f"{tool} is not installed (scripts/install-deps installs glusterfs-server)"
    return None


def _installed(tool):
    return shutil.which(tool) is not None or os.path.exists(f"/usr/sbin/{tool}")


def _gluster(*args, check=True):
    done = subprocess.run(["gluster", "--mode=script", *args], capture_output=True, text=True,
                          timeout=GLUSTER_TIMEOUT)
    if check and done.returncode != 0:
        raise RuntimeError(f"gluster {' '.join(args)}: {(done.stdout + done.stderr).strip()}")
    return done


def _glusterd_running():
    return subprocess.run(["pgrep", "-x", "glusterd"], capture_output=True).returncode == 0


class GlusterVolume:
    """A replica-2 volume with both bricks in `workdir`, mounted at `mounts[0]` and
    `mounts[1]`. glusterd is one per machine: one already running is used and left
    running; otherwise it is started here and stopped by its pid."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.name = f"quarlo{os.getpid()}"
        self.host = socket.gethostname()  # glusterd refuses localhost as a brick host
        self.glusterd_pid = None
        self.mounts = []
        self.created = False
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self):
        if not _glusterd_running():
            pidfile = os.path.join(self.workdir, "glusterd.pid")
            subprocess.run(["glusterd", "-p", pidfile,
                            f"--log-file={os.path.join(self.workdir, 'glusterd.log')}"],
                           check=True, timeout=GLUSTER_TIMEOUT)
            deadline = time.monotonic() + GLUSTER_TIMEOUT
            while _gluster("peer", "status", check=False).returncode != 0:
                if time.monotonic() > deadline:
                    raise RuntimeError("glusterd did not answer")
                time.sleep(0.2)
            with open(pidfile) as f:
                self.glusterd_pid = int(f.read())
        bricks = [os.path.join(self.workdir, f"brick{i}") for i in (1, 2)]
        for b in bricks:
            os.makedirs(b)
        # Bricks on the root file system need "force".
        _gluster("volume", "create", self.name, "replica", "2",
                 *[f"{self.host}:{b}" for b in bricks], "force")
        self.created = True
        for option in GLUSTER_CACHES_OFF:
            _gluster("volume", "set", self.name, option, "off")
        _gluster("volume", "start", self.name)
        for i in (1, 2):
            mnt = os.path.join(self.workdir, f"mount{i}")
            os.makedirs(mnt)
            subprocess.run(["mount", "-t", "glusterfs", "-o", MOUNT_OPTIONS,
                            f"{self.host}:/{self.name}", mnt], check=True, timeout=GLUSTER_TIMEOUT)
            self.mounts.append(mnt)

    def stop(self):
        for mnt in self.mounts:
            subprocess.run(["umount", mnt], capture_output=True, timeout=GLUSTER_TIMEOUT)
        self.mounts = []
        if self.created:
            _gluster("volume", "stop", self.name, "force", check=False)
            _gluster("volume", "delete", self.name, check=False)
            self.created = False
        if self.glusterd_pid:
            time.sleep(1)  # the delete hooks ask glusterd one more question
            try:
                os.kill(self.glusterd_pid, 15)
                # Gone before the next volume looks for a running glusterd.
                deadline = time.monotonic() + GLUSTER_TIMEOUT
                while time.monotonic() < deadline:
                    os.kill(self.glusterd_pid, 0)
                    time.sleep(0.1)
            except ProcessLookupError:
                pass
            self.glusterd_pid = None


HAPROXY_CONFIG = """
global
    maxconn 1000
defaults
    mode http
    timeout connect 5s
    timeout client 30s
    timeout server 30s
    option {mode}
frontend s3
    bind 127.0.0.1:{port}
    default_backend quarlo
backend quarlo
    balance roundrobin
{servers}
"""


class _Proxy:
    """A proxy process on a free loopback port in front of the instances at `ports`,
    configured from `template` (formatted with workdir, port, user, the server lines
    and `fields`)."""

    tool = ""
    template = ""

    def __init__(self, workdir, ports, **fields):
        if not _installed(self.tool):
            pytest.skip(f"{self.tool} is not installed (scripts/install-deps installs it)")
        self.port = free_port()
        config = os.path.join(workdir, f"{self.tool}.cfg")
        with open(config, "w") as f:
            f.write(self.template.format(workdir=workdir, port=self.port,
                                         user=pwd.getpwuid(os.geteuid()).pw_name, **fields,
                                         servers="\n".join(self.server_line(i, p)
                                                           for i, p in enumerate(ports))))
        self.log = open(os.path.join(workdir, f"{self.tool}.log"), "wb")
        self.proc = subprocess.Popen(self.command(workdir, config), stdout=self.log,
                                     stderr=subprocess.STDOUT)
        wait_for_port(self.port, self.proc)

    @property
    def endpoint(self):
        return f"http://127.0.0.1:{self.port}"

    def stop(self):
        stop_process(self.proc, 10)
        self.log.close()


class HAProxy(_Proxy):
    """HAProxy balancing round robin over `ports`, in its default mode (`mode`
    "http-keep-alive": connections to the instances are kept too) or in
    "http-server-close" (a new connection to an instance for each request); in both the
    client's connection is kept."""

    tool = "haproxy"
    template = HAPROXY_CONFIG

    def __init__(self, workdir, ports, mode="http-keep-alive"):
        super().__init__(workdir, ports, mode=mode)

    @staticmethod
    def server_line(i, port):
        return f"    server q{i} 127.0.0.1:{port}"

    @staticmethod
    def command(workdir, config):
        return ["haproxy", "-db", "-f", config]


# Its workers run as the user of the test (root's would otherwise be "nobody", who
# cannot write the body buffers into the test's directory).
NGINX_CONFIG = """
daemon off;
user {user};
worker_processes 1;
pid {workdir}/nginx.pid;
error_log {workdir}/nginx-error.log info;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    client_body_temp_path {workdir}/nginx-body;
    proxy_temp_path {workdir}/nginx-proxy;
    upstream quarlo {{
{servers}
        keepalive 16;
    }}
    server {{
        listen 127.0.0.1:{port};
        client_max_body_size 0;
        location / {{
            proxy_pass http://quarlo;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_set_header Host $http_host;
        }}
    }}
}}
"""


class Nginx(_Proxy):
    """nginx as a reverse proxy as usually set up in front of an S3 server: HTTP/1.1 and
    kept-alive connections to the instances, the Host passed through, no body size
    limit, request bodies buffered (its default)."""

    tool = "nginx"
    template = NGINX_CONFIG

    @staticmethod
    def server_line(i, port):
        return f"        server 127.0.0.1:{port};"

    @staticmethod
    def command(workdir, config):
        return ["nginx", "-p", workdir, "-e", os.path.join(workdir, "nginx-error.log"),
                "-c", config]
