"""Glue for end-to-end tests: a test gateway the unchanged client can reach,
the environment to run the client in, and running it.

Inside run-in-netns (CONNECT_E2E_NETNS=1) the gateway listens on
127.0.0.1:443 and /etc/hosts points the endpoint's host there (endpoint.py).
Elsewhere it listens on an ephemeral port behind a CONNECT proxy named by
HTTPS_PROXY.
"""

import os
import shlex
import subprocess
import tempfile
import time
from dataclasses import dataclass
from typing import Optional

from gateway import Gateway
from proxy import ConnectProxy

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_IN_NETNS = os.path.join(HERE, "run-in-netns")
STRIPPED = ("REQUEST_METHOD",)

# Time in the tests. What the program promises (the 15 s limit, the watch's
# waits) is checked from below, and from above only with the room a machine
# of two cores, every core busy, gives: BUSY times what the step takes at
# most on an idle machine, and for the client's own work (the connector,
# connect-unit) EMULATED times that again under qemu-user or a sanitizer.
# Waiting for an event that should come gives up after PATIENCE, which only
# a fault runs into.
BUSY = 10
EMULATED = 5
PATIENCE = 120


def netns_available():
    """Whether this process runs inside the namespace run-in-netns made."""
    return os.environ.get("CONNECT_E2E_NETNS") == "1"


def connect_bin():
    return os.environ.get("CONNECT_BIN")


def connect_command(args, argv0=None):
    """(argv, executable) for subprocess to run the client with args and
    argv0 as its argv[0] (default: its path).  A cross build names its
    qemu-user in CONNECT_EMULATOR; qemu then sets argv[0] (its -0)."""
    binary = connect_bin()
    if not binary:
        raise RuntimeError("CONNECT_BIN is not set")
    emulator = shlex.split(os.environ.get("CONNECT_EMULATOR", ""))
    if emulator:
        return emulator + ["-0", argv0 or binary, binary] + list(args), None
    return [argv0 or binary] + list(args), binary


@dataclass
class GatewaySetup:
    pki: object
    gateway: Gateway
    proxy: Optional[ConnectProxy]

    def env(self, base=None, **extra):
        """Environment for the client: base (default os.environ) without
        proxy, CGI and certificate-store variables, plus the test trust
        store, the proxy in proxy mode, and any extra NAME=value."""
        env = clean_env(os.environ if base is None else base)
        env["SSL_CERT_FILE"] = self.pki.bundle
        env["SSL_CERT_DIR"] = self.pki.cadir
        if self.proxy is not None:
            env["HTTPS_PROXY"] = "http://127.0.0.1:%d" % self.proxy.port
        env.update(extra)
        return env

    def stop(self):
        if self.proxy is not None:
            self.proxy.stop()
        self.gateway.stop()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def clean_env(base):
    return {k: v for k, v in base.items()
            if not k.upper().endswith("_PROXY") and not k.startswith("SSL_CERT_")
            and k not in STRIPPED}


def start_gateway(pki, use_proxy=None):
    """Starts a Gateway reachable under the endpoint's host name.  use_proxy
    None means: a proxy only when there is no network namespace."""
    netns = netns_available()
    if use_proxy is None:
        use_proxy = not netns
    gateway = Gateway(pki, "127.0.0.1", 443 if netns else 0).start()
    proxy = None
    if use_proxy:
        try:
            proxy = ConnectProxy(("127.0.0.1", gateway.port)).start()
        except Exception:
            gateway.stop()
            raise
    return GatewaySetup(pki=pki, gateway=gateway, proxy=proxy)


def run_connect(binary, args, env, stdin=subprocess.DEVNULL, timeout=PATIENCE):
    """Runs the client; returns (returncode, stdout, stderr) as bytes.
    binary None means $CONNECT_BIN; stdin may be bytes to feed."""
    argv, executable = connect_command(args) if binary is None else ([binary] + list(args), None)
    feed = None
    if isinstance(stdin, (bytes, str)):
        feed, stdin = (stdin.encode() if isinstance(stdin, str) else stdin), None
    result = subprocess.run(argv, executable=executable, env=env, input=feed,
                            stdin=stdin, capture_output=True, timeout=timeout)
    return result.returncode, result.stdout, result.stderr


def memory_judged():
    """Whether a run's peak memory is the program's own: not under a
    sanitizer, which keeps freed memory to catch its later use."""
    return os.environ.get("CONNECT_SANITIZED") != "1"


def slower():
    """Whether the client runs slower than it would on its own host."""
    return bool(os.environ.get("CONNECT_EMULATOR") or not memory_judged())


def allowed(idle, client=False):
    """The most a step that takes at most `idle` seconds on an idle machine
    may take here; `client`: the step is the client's own work."""
    return idle * BUSY * (EMULATED if client and slower() else 1)


def run_measured(args, env, wrapper=()):
    """Runs the client under GNU time (and `wrapper`, a command prefix);
    returns (exit status, stdout, stderr) as text, its peak resident memory
    in MiB and the seconds it took."""
    argv, _ = connect_command(args)
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.monotonic()
        result = subprocess.run(list(wrapper) + ["/usr/bin/time", "-f", "%M", "-o", peak.name]
                                + argv, env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=PATIENCE)
        took = time.monotonic() - start
        kib = int(peak.read().split()[-1])
    return ((result.returncode, result.stdout.decode("utf-8", "replace"),
             result.stderr.decode("utf-8", "replace")), kib // 1024, took)
