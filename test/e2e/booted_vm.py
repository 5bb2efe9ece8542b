"""The static connector under a real Linux kernel of its architecture, in a
virtual machine (qemu-system-arm or qemu-system-aarch64), with the guest's
clock set past 2038-01-19 (by default to 2039-06-01). The guest is a kernel,
its network card's modules and an initramfs holding BusyBox, the binary,
the test CA as the trust store and /etc/hosts (vm/init is its first
process). Run as root in a network namespace of its own (unshare --net):
the gateway listens on 127.0.0.1:443 there, which the guest reaches as
10.0.2.2:443 through qemu's user network, and nothing else is in reach.

    GATEWAY_URL=URL /usr/bin/python3 booted_vm.py ARCH KERNEL MODULES BUSYBOX BINARY

ARCH is arm (Debian's armmp kernel on a Cortex-A15) or aarch64 (its arm64
kernel on a Cortex-A53); MODULES is a directory of the uncompressed .ko files
the virtio network card needs (failover, net_failover, virtio_net); URL is
the gateway endpoint BINARY was built with. VM_CLOCK (seconds since the
epoch) sets another clock.

Checks the guest's clock, the usage text, a sign-in and a close with their
lines, and the hardware tag in what the gateway received: the emulated
card's address. Prints a line per check and "N passed, N failed"; exits 1 on
a failure.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from endpoint import HOST
from gateway import Gateway
from pki import make_pki

CLOCK = int(os.environ.get("VM_CLOCK", "2190499200"))  # 2039-06-01T00:00:00Z
MAC = "52:54:00:c0:ff:ee"
MODULES = ("failover", "net_failover", "virtio_net")
BOOT_LIMIT = 300  # seconds for the whole guest: boot, every run, power-off
CONNECTED = "Connected! Type: international; IP: 10.0.0.7; Connections: 2; Balance: 12.50 RMB"
MACHINES = {
    "arm": ["qemu-system-arm", "-machine", "virt,highmem=off", "-cpu", "cortex-a15"],
    "aarch64": ["qemu-system-aarch64", "-machine", "virt", "-cpu", "cortex-a53"],
}
# What the guest's init runs, one sign-in a run: as a user or a boot job runs it.
RUNS = (
    ("usage",),
    ("open", "-u", "123456", "-p", "Xy7-secret"),
    ("close", "-c"),
)
INIT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vm", "init")


def make_initramfs(path, busybox, binary, modules, ca):
    """Writes the guest's gzip'ed cpio archive to PATH."""
    with tempfile.TemporaryDirectory() as tree:
        def put(source, name, mode=0o644):
            target = os.path.join(tree, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(source, target)
            os.chmod(target, mode)

        def write(name, text):
            with open(os.path.join(tree, name), "w") as f:
                f.write(text)

        put(INIT, "init", 0o755)
        put(busybox, "bin/busybox", 0o755)
        put(binary, "connect", 0o755)
        put(ca, "etc/ssl/certs/ca-certificates.crt")
        for module in MODULES:
            put(os.path.join(modules, module + ".ko"), "lib/modules/%s.ko" % module)
        write("etc/hosts", "127.0.0.1 localhost\n10.0.2.2 %s\n" % HOST)
        write("etc/resolv.conf", "nameserver 10.0.2.3\n")
        write("etc/vm.conf", "VM_CLOCK=%d\nVM_MODULES='%s'\n" % (CLOCK, " ".join(MODULES)))
        write("etc/vm.runs", "".join("run %s\n" % " ".join(run) for run in RUNS))
        names = subprocess.run(["find", ".", "-mindepth", "1"], cwd=tree, check=True,
                               capture_output=True).stdout
        archive = subprocess.run(["cpio", "--quiet", "-o", "-H", "newc", "-R", "0:0"],
                                 cwd=tree, input=names, check=True, capture_output=True).stdout
    with open(path, "wb") as f:
        f.write(subprocess.run(["gzip", "-9n"], input=archive, check=True,
                               capture_output=True).stdout)


def boot(arch, kernel, initramfs):
    """The guest's console output and qemu's own messages, their lines
    without carriage returns, and the seconds from start to power-off."""
    command = MACHINES[arch] + [
        "-m", "256", "-nodefaults", "-no-reboot", "-display", "none", "-monitor", "none",
        "-serial", "stdio", "-kernel", kernel, "-initrd", initramfs,
        "-append", "console=ttyAMA0 panic=-1 quiet",
        "-netdev", "user,id=net0", "-device", "virtio-net-pci,romfile=,netdev=net0,mac=" + MAC]
    start = time.monotonic()
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=BOOT_LIMIT)
    text = (result.stdout + result.stderr).decode("utf-8", "replace").replace("\r", "")
    return text.split("\n"), time.monotonic() - start


def parse_runs(lines):
    """{name: (status, stdout lines, stderr lines)} of the runs the console shows."""
    runs, name, part = {}, None, None
    for line in lines:
        if line.startswith("=== run "):
            name, part = line[len("=== run "):], None
            runs[name] = [None, [], []]
        elif name and line in ("--- stdout", "--- stderr"):
            part = 1 if line == "--- stdout" else 2
        elif name and line.startswith("=== status "):
            runs[name][0] = int(line[len("=== status "):])
            name = None
        elif name and part:
            runs[name][part].append(line)
    return {k: tuple(v) for k, v in runs.items()}


def checks(lines, runs, requests):
    """(ok, name, detail) of each check."""
    clock = next((line[len("=== clock "):] for line in lines if line.startswith("=== clock ")),
                 "none")
    expected = time.strftime("%Y-%m-%dT%H:%M", time.gmtime(CLOCK))
    yield clock.startswith(expected), "the guest's clock", clock

    status, out, err = runs.get("usage", (None, [], []))
    yield (status == 0 and out[:1] == ["Usages:"] and err == [],
           "usage text", "status %s: %s" % (status, (out + err)[:1]))
    for name, line in (("open", CONNECTED), ("close", "Disconnected!")):
        status, out, err = runs.get(name, (None, [], []))
        yield ((status, out, err) == (0, [line], []),
               "%s: its line" % name, "status %s: %s" % (status, " | ".join(out + err)))

    tag = MAC.replace(":", "-")
    agents = [r.header("User-Agent", "") for r in requests]
    forms = [r.form_value("cmd") for r in requests]
    yield (forms == ["open", "close"] and all(a.endswith("_MAC_" + tag) for a in agents),
           "the gateway got the card's hardware tag", "%s %s" % (forms, agents))


def main(argv):
    if len(argv) != 5 or argv[0] not in MACHINES:
        print("usage: booted_vm.py arm|aarch64 KERNEL MODULES BUSYBOX BINARY", file=sys.stderr)
        return 2
    arch, kernel, modules, busybox, binary = argv
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with tempfile.TemporaryDirectory() as scratch:
        pki = make_pki(os.path.join(scratch, "pki"))
        initramfs = os.path.join(scratch, "initramfs.gz")
        make_initramfs(initramfs, busybox, binary, modules, pki.ca)
        gateway = Gateway(pki, "127.0.0.1", 443)
        gateway.cert = "lasting"
        gateway.start()
        try:
            lines, seconds = boot(arch, kernel, initramfs)
        finally:
            gateway.stop()
    print("booted and powered off in %.1f s" % seconds)
    if "=== done" not in lines:
        print("FAILED: the guest never finished; its console:\n" + "\n".join(lines[-40:]))
        return 1
    passed = failed = 0
    for ok, name, detail in checks(lines, parse_runs(lines), gateway.requests.snapshot()):
        print("%s: %s: %s" % ("ok" if ok else "FAILED", name, re.sub(r"\s+", " ", detail)),
              flush=True)
        passed, failed = passed + ok, failed + (not ok)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
