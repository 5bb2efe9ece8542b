"""The static connector under a real Linux kernel of its architecture, in a
virtual machine (qemu-system-arm, -aarch64 or -mipsel), with the guest's
clock past 2038-01-19 (by default 2039-06-01). The guest is a kernel, its
network card's modules and an initramfs holding BusyBox, the binary, the
test CA as the trust store and /etc/hosts (vm/init is its first process).
Run as root in a network namespace of its own (unshare --net): the gateway
listens on 127.0.0.1:443 there, which the guest reaches as 10.0.2.2:443
through qemu's user network, and nothing else is in reach.

    GATEWAY_URL=URL /usr/bin/python3 booted_vm.py ARCH KERNEL MODULES BUSYBOX BINARY

ARCH is arm (Debian's armmp kernel on a Cortex-A15), aarch64 (its arm64
kernel on a Cortex-A53) or mipsel (its 4kc-malta kernel on a Malta board
with a 24Kc, a core without an FPU); MODULES is a directory of the
uncompressed .ko files the network card needs (virtio's on ARM: failover,
net_failover, virtio_net; the Malta's PCnet: mii, pcnet32); URL is the
gateway endpoint BINARY was built with. VM_CLOCK (seconds since the epoch)
sets another clock. On ARM the guest's init sets it, with BusyBox's date;
on the Malta qemu starts the board's clock chip at it and the kernel takes
its clock from that chip at boot, for Debian 12's mipsel BusyBox has a
32-bit time_t.

Checks the guest's clock (as its kernel counts it), the usage text, a
sign-in and a close with their lines, and the hardware tag in what the
gateway received: the emulated card's address. The gateway's certificate is
valid only from a day before the guest's clock, so the sign-in also checks
that the binary reads a clock past 2038. Prints a line per check and
"N passed, N failed"; exits 1 on a failure.
"""

import dataclasses
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from cryptography import x509
from cryptography.hazmat.primitives import serialization

from endpoint import HOST
from gateway import Gateway
from pki import DAY, LASTING_UNTIL, _leaf, make_pki

CLOCK = int(os.environ.get("VM_CLOCK", "2190499200"))  # 2039-06-01T00:00:00Z
MAC = "52:54:00:c0:ff:ee"
BOOT_LIMIT = 300  # seconds for the whole guest: boot, every run, power-off
# How slow the guest's clock may read: /proc/stat gives the time the kernel
# booted in whole seconds, /proc/uptime the time since in hundredths.
SLOW_READING = 1.01
CONNECTED = "Connected! Type: international; IP: 10.0.0.7; Connections: 2; Balance: 12.50 RMB"


@dataclasses.dataclass(frozen=True)
class Machine:
    qemu: list        # qemu-system, its board and its CPU
    console: str      # the guest's name of the serial port qemu's stdio is on
    card: str         # qemu's network card, on the board's PCI bus
    modules: tuple    # the card's driver and the modules it needs, loaded in this order
    clock_chip: bool  # the kernel takes the clock from the board's clock chip, not init


VIRTIO_MODULES = ("failover", "net_failover", "virtio_net")
MACHINES = {
    # On ARM init sets the clock: the 32-bit kernel refuses a time past 2038
    # from its clock chip.
    "arm": Machine(["qemu-system-arm", "-machine", "virt,highmem=off", "-cpu", "cortex-a15"],
                   "ttyAMA0", "virtio-net-pci", VIRTIO_MODULES, clock_chip=False),
    "aarch64": Machine(["qemu-system-aarch64", "-machine", "virt", "-cpu", "cortex-a53"],
                       "ttyAMA0", "virtio-net-pci", VIRTIO_MODULES, clock_chip=False),
    # The Malta kernel reads the board's CMOS clock into its own at boot, any
    # year up to 2069. The 24Kc has no FPU, as the routers' cores have none.
    "mipsel": Machine(["qemu-system-mipsel", "-machine", "malta", "-cpu", "24Kc"],
                      "ttyS0", "pcnet", ("mii", "pcnet32"), clock_chip=True),
}
# The directories init needs: BusyBox's mkdir -p would stat them, which
# fails with a 32-bit time_t once their times are past 2038.
DIRECTORIES = ("proc", "sys", "dev", "tmp", "sbin", "usr/bin", "usr/sbin", "lib/modules")
# What the guest's init runs, one sign-in a run: as a user or a boot job runs it.
RUNS = (
    ("usage",),
    ("open", "-u", "123456", "-p", "Xy7-secret"),
    ("close", "-c"),
)
INIT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vm", "init")


def make_initramfs(path, machine, busybox, binary, modules, ca):
    """Writes the guest's gzip'ed cpio archive to PATH."""
    with tempfile.TemporaryDirectory() as tree:
        for directory in DIRECTORIES:
            os.makedirs(os.path.join(tree, directory))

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
        for module in machine.modules:
            put(os.path.join(modules, module + ".ko"), "lib/modules/%s.ko" % module)
        write("etc/hosts", "127.0.0.1 localhost\n10.0.2.2 %s\n" % HOST)
        write("etc/resolv.conf", "nameserver 10.0.2.3\n")
        clock = "" if machine.clock_chip else CLOCK
        write("etc/vm.conf", "VM_CLOCK=%s\nVM_MODULES='%s'\n" % (clock, " ".join(machine.modules)))
        write("etc/vm.runs", "".join("run %s\n" % " ".join(run) for run in RUNS))
        names = subprocess.run(["find", ".", "-mindepth", "1"], cwd=tree, check=True,
                               capture_output=True).stdout
        archive = subprocess.run(["cpio", "--quiet", "-o", "-H", "newc", "-R", "0:0"],
                                 cwd=tree, input=names, check=True, capture_output=True).stdout
    with open(path, "wb") as f:
        f.write(subprocess.run(["gzip", "-9n"], input=archive, check=True,
                               capture_output=True).stdout)


def boot(machine, kernel, initramfs):
    """The guest's console output and qemu's own messages, their lines
    without carriage returns, and the seconds from start to power-off."""
    command = machine.qemu + [
        "-m", "256", "-nodefaults", "-no-reboot", "-display", "none", "-monitor", "none",
        "-serial", "stdio", "-kernel", kernel, "-initrd", initramfs,
        "-append", "console=%s panic=-1 quiet" % machine.console,
        "-netdev", "user,id=net0",
        "-device", "%s,romfile=,netdev=net0,mac=%s" % (machine.card, MAC)]
    if machine.clock_chip:
        command += ["-rtc", "base=" + time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(CLOCK))]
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


def guest_clock(lines):
    """The guest's clock when init read it, in seconds since the epoch, from
    its "=== clock BOOT-TIME UPTIME" line; None without one."""
    fields = next((line.split()[2:] for line in lines if line.startswith("=== clock ")), [])
    try:
        boot_time, uptime = fields
        return int(boot_time) + float(uptime)
    except ValueError:
        return None


def clock_check(lines, machine):
    """(ok, detail) of the guest's clock: from VM_CLOCK on, as far as the
    reading tells, and no further on than the guest can have run."""
    clock = guest_clock(lines)
    if clock is None:
        return False, "none"
    source = "the board's clock chip, at boot" if machine.clock_chip else "init's date"
    shown = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(clock))
    return (CLOCK - SLOW_READING < clock <= CLOCK + BOOT_LIMIT,
            "%s (read up to %.2f s slow), set from %s" % (shown, SLOW_READING, source))


def checks(lines, machine, runs, requests):
    """(ok, name, detail) of each check."""
    ok, detail = clock_check(lines, machine)
    yield ok, "the guest's clock", detail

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


def guest_clock_pki(pki, directory):
    """PKI with its "lasting" leaf made again in DIRECTORY, signed by the same
    CA but valid only from a day before the guest's clock on: not yet valid
    on this host's clock, nor on a guest's that did not get past 2038. The
    leaf is made as pki.py makes its own, but for the start."""
    with open(pki.ca, "rb") as f:
        ca = x509.load_pem_x509_certificate(f.read())
    with open(pki.ca_key, "rb") as f:
        ca_key = serialization.load_pem_private_key(f.read(), None)
    start = datetime.datetime.fromtimestamp(CLOCK, datetime.timezone.utc) - DAY
    guest = dataclasses.replace(pki, directory=directory)
    os.makedirs(directory)
    _leaf(guest, "lasting", (ca, ca_key), (start, LASTING_UNTIL))
    return guest


def main(argv):
    if len(argv) != 5 or argv[0] not in MACHINES:
        print("usage: booted_vm.py %s KERNEL MODULES BUSYBOX BINARY" % "|".join(MACHINES),
              file=sys.stderr)
        return 2
    arch, kernel, modules, busybox, binary = argv
    machine = MACHINES[arch]
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with tempfile.TemporaryDirectory() as scratch:
        pki = make_pki(os.path.join(scratch, "pki"))
        initramfs = os.path.join(scratch, "initramfs.gz")
        make_initramfs(initramfs, machine, busybox, binary, modules, pki.ca)
        gateway = Gateway(guest_clock_pki(pki, os.path.join(scratch, "guest")), "127.0.0.1", 443)
        gateway.cert = "lasting"
        gateway.start()
        try:
            lines, seconds = boot(machine, kernel, initramfs)
        finally:
            gateway.stop()
    print("booted and powered off in %.1f s" % seconds)
    if "=== done" not in lines:
        print("FAILED: the guest never finished; its console:\n" + "\n".join(lines[-40:]))
        return 1
    passed = failed = 0
    for ok, name, detail in checks(lines, machine, parse_runs(lines),
                                   gateway.requests.snapshot()):
        print("%s: %s: %s" % ("ok" if ok else "FAILED", name, re.sub(r"\s+", " ", detail)),
              flush=True)
        passed, failed = passed + ok, failed + (not ok)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
