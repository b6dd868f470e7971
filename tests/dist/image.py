#!/usr/bin/env python3
"""The container images as a user runs them for a host agent: each archive scripts/package
made (packaging/image/build), loaded into podman and run with the host's network
(here a private network namespace of the test's own, so "the host's network" is that
namespace), the host's /proc read-only at /host/proc with HOST_PROC, the host's root
file system read-only at /host/root with HOST_ROOT, a read-only root, no capabilities
and no new privileges. Its figures must be the host's; `podman stop` must end it within
a second, through its init.

Podman's storage is a small tmpfs in a private mount namespace, so the host's container
storage is never touched and the container's own root is a file system unlike the
host's: a disk figure equal to the host's can only come through HOST_ROOT.

Skipped with one line where the machine cannot do it (not root, no namespaces); with
CI=true those fail instead. Prints how long each step took and the image's size.

Each image must also carry what a user is owed: the licence notices of everything in it
(the libraries of the binary's record, the init, the CA bundle, and every licence text
they refer to), the name of its relinking archive, and the OCI annotations of its
version, revision and licences, none empty, with the project's public address as its
source only where the project names one; an arm64 image is of variant v8. Its CA bundle
must be exactly the certificates of the archive's newest ca-certificates (fetched again
here with apt-get download), no CA of the build machine; a private CA mounted into
its certificate directory as the README says is trusted. An image of another
architecture runs under qemu-user through binfmt_misc, which the caller has set up;
the archive holding an index of both must give podman this machine's own.

usage: image.py --version VERSION ARCHIVE...
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.request

import oci_archive
import readme

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "pairing"))
from fake_address_service import FakeAddressService, FakeProxy, Reply  # noqa: E402
from fake_certificates import TestPki  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
WORK = os.path.join(TOP, "build", "image-test")
STORE = os.path.join(WORK, "store")
STORE_MIB = 256
URL = "http://127.0.0.1:1323/"
USER_ID = 65532  # the image's unprivileged user
MAX_STOP_SECONDS = 1.0

PODMAN = ["podman", "--root", f"{STORE}/storage", "--runroot", f"{STORE}/run",
          "--tmpdir", f"{STORE}/tmp", "--storage-driver", "vfs",
          # No journald and no systemd as PID 1 on every machine: events go to a file and
          # cgroups are made directly.
          "--events-backend", "file", "--cgroup-manager", "cgroupfs",
          "--runtime", "runc"]
# What the README tells users to run. The binds are not recursive, so none of the host's
# other file systems (its /proc's and /sys's among them) shows up writable inside.
HOST_AGENT = ["--network=host",
              "--mount", "type=bind,source=/proc,target=/host/proc,readonly,bind-nonrecursive=true",
              "-e", "HOST_PROC=/host/proc",
              "--mount", "type=bind,source=/,target=/host/root,readonly,bind-nonrecursive=true",
              "-e", "HOST_ROOT=/host/root",
              "--read-only", "--cap-drop=all", "--security-opt", "no-new-privileges"]
# Podman asks the runtime for its own hard limits (and for 1048576 open files as root),
# but where the runtime starts under lower limits than podman (machines that cap the
# processes of a session) it may not raise them and the start fails with "error setting
# rlimit type 6: operation not permitted". Explicit lower limits start anywhere; 4096
# files are what the systemd unit gives the agent too.
LIMITS = ["--ulimit", "nofile=4096:4096", "--ulimit", "nproc=256:256"]


class Skip(Exception):
    pass


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


def log(text):
    print(text, flush=True)


def in_ci():
    return os.environ.get("CI", "").lower() == "true"


def run(command, timeout=120):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=timeout).stdout.strip()


def podman(*args, timeout=60):
    return run(PODMAN + list(args), timeout=timeout)


def timed(what, step):
    started = time.monotonic()
    result = step()
    seconds = time.monotonic() - started
    log(f"image: {what} in {seconds:.2f} s")
    return result, seconds


# --- The host's figures and the container's ------------------------------------------

def meminfo_bytes(key):
    with open("/proc/meminfo") as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name == key:
                return int(rest.split()[0]) * 1024
    raise CheckFailed(f"no {key} in /proc/meminfo")


def host_uptime():
    with open("/proc/uptime") as f:
        return float(f.read().split()[0])


def disk_total_mib(path):
    fs = os.statvfs(path)
    return (fs.f_blocks * fs.f_bsize) >> 20


def fetch_document(timeout=10.0):
    """The first status document the agent answers with, waiting for it to listen."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            with urllib.request.urlopen(URL, timeout=2) as reply:
                return json.loads(reply.read())
        except OSError:
            if time.monotonic() > deadline:
                raise CheckFailed(f"no answer at {URL} within {timeout:g} s")
            time.sleep(0.05)


def status_fields(pid):
    with open(f"/proc/{pid}/status") as f:
        return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)


def root_mount_options(pid):
    with open(f"/proc/{pid}/mountinfo") as f:
        for line in f:
            fields = line.split()
            if fields[4] == "/":
                return fields[5].split(",")
    raise CheckFailed(f"process {pid} has no root mount")


def check_processes(name):
    """tini is the container's PID 1, the agent its only child, both as the image's user
    with no capability at all, no way to gain one, and a read-only root."""
    init = int(podman("inspect", "--format", "{{.State.Pid}}", name))
    with open(f"/proc/{init}/task/{init}/children") as f:
        children = f.read().split()
    check(len(children) == 1, f"the init has children {children}, not one agent")
    agent = int(children[0])
    with open(f"/proc/{agent}/comm") as f:
        check(f.read().strip() == "yuntai-agent", "the init's child is not the agent")
    check(status_fields(init)["NSpid"].split()[-1] == "1", "tini is not PID 1")
    for pid in (init, agent):
        fields = status_fields(pid)
        check(fields["Uid"].split() == [str(USER_ID)] * 4, f"process {pid}: Uid {fields['Uid']}")
        check(fields["Gid"].split() == [str(USER_ID)] * 4, f"process {pid}: Gid {fields['Gid']}")
        for caps in ("CapEff", "CapPrm", "CapBnd", "CapAmb"):
            check(int(fields[caps], 16) == 0, f"process {pid}: {caps} {fields[caps]}")
        check(fields["NoNewPrivs"] == "1", f"process {pid}: new privileges allowed")
        check("ro" in root_mount_options(pid), f"process {pid}: its root is writable")


def check_host_figures(doc):
    check(doc["mem"]["total"] == meminfo_bytes("MemTotal"),
          f"mem.total {doc['mem']['total']} is not the host's")
    check(doc["swap"]["total"] == meminfo_bytes("SwapTotal"),
          f"swap.total {doc['swap']['total']} is not the host's")
    check(doc["disk"]["total"] == disk_total_mib("/"),
          f"disk.total {doc['disk']['total']} MiB is not the host's {disk_total_mib('/')}")
    check(0 < doc["disk"]["current"] <= doc["disk"]["total"], f"disk {doc['disk']}")
    uptime = host_uptime()
    check(abs(doc["uptime"] - uptime) <= 2, f"uptime {doc['uptime']} against {uptime:.0f}")
    # The namespace has only its loopback, where every byte sent is also received.
    traffic = doc["netTraffic"]
    check(traffic["sent"] == traffic["recv"] > 0, f"netTraffic {traffic}")


# --- The steps ------------------------------------------------------------------------

def enter_namespaces():
    """This process's own mount namespace, with podman's storage on a tmpfs there, and
    its own network namespace with only a loopback."""
    os.makedirs(STORE, exist_ok=True)
    run(["mount", "-t", "tmpfs", "-o", f"size={STORE_MIB}m,mode=0700", "yuntai-image", STORE])
    run(["ip", "link", "set", "lo", "up"])


def start(name, image, *extra):
    return podman("run", "--detach", "--name", name, *LIMITS, *HOST_AGENT, *extra, image)


def stop(name):
    podman("stop", "--time", "10", name, timeout=30)


def container_logs(name):
    result = subprocess.run(PODMAN + ["logs", name], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, timeout=30)
    return result.stdout


def host_arch():
    return {"x86_64": "amd64", "aarch64": "arm64"}[os.uname().machine]


def check_contents(archive, version):
    """The notices, the relinking archive's name and the annotations of each image."""
    images = oci_archive.images(archive, "usr/share/doc/")
    check(images, f"{archive}: no image in it")
    doc = "usr/share/doc/yuntai-agent/"
    for arch, (notes, files) in images.items():
        for key in ("version", "revision", "licenses"):
            check(notes.get(f"org.opencontainers.image.{key}"),
                  f"{arch} image: no org.opencontainers.image.{key} annotation")
        empty = sorted(key for key, value in notes.items() if not value)
        check(not empty, f"{arch} image: empty annotations {empty}")
        source = notes.get("org.opencontainers.image.source")
        check(source == (project_address() or None),
              f"{arch} image: source {source!r}, the project's address {project_address()!r}")
        check(notes["org.opencontainers.image.version"] == version,
              f"{arch} image: version {notes['org.opencontainers.image.version']}, not {version}")
        components = files.get(doc + "components", b"").decode()
        sources = set(re.findall(r"\(Debian source ([^)]+)\)", components))
        check({"glibc", "gcc-12", "openssl", "nghttp2", "zlib", "tini", "ca-certificates"} <= sources,
              f"{arch} image: its components name only {sorted(sources)}")
        for notice in sorted(sources) + ["curl"]:
            check(doc + "licences/" + notice in files, f"{arch} image: no licence notice for {notice}")
        for path, text in files.items():
            if path.startswith(doc + "licences/"):
                for referred in re.findall(rb"/usr/share/common-licenses/([A-Za-z0-9.+_-]*[A-Za-z0-9+_-])", text):
                    check(doc + "licences/" + referred.decode() in files,
                          f"{arch} image: {path} refers to {referred.decode()}, which it lacks")
        machine = {"amd64": "x86_64", "arm64": "aarch64"}[arch]
        relink = f"yuntai-agent-{version}-linux-{machine}-relink.tar.gz"
        check(relink.encode() in files.get(doc + "README", b""), f"{arch} image: its README names no {relink}")
    # Runtimes choose an arm64 image by its variant too; every ARMv8 machine runs v8.
    for arch, (platform, config) in oci_archive.platforms(archive).items():
        wanted = {"arm64": "v8"}.get(arch)
        check(config.get("variant") == wanted, f"{arch} image: variant {config.get('variant')!r}, not {wanted!r}")
        check(platform is None or platform.get("variant") == wanted,
              f"{arch} image: the index gives it the platform {platform}")
    return sorted(images)


def project_address():
    """The project's public address, as project() gives it, or an empty string."""
    with open(os.path.join(TOP, "CMakeLists.txt")) as f:
        found = re.search(r'^project\(yuntai-agent [^)]*HOMEPAGE_URL "([^"]*)"', f.read(), re.M)
    return found.group(1) if found else ""


PEM = re.compile(rb"-----BEGIN CERTIFICATE-----\s+(.+?)\s+-----END CERTIFICATE-----", re.S)


def certificates(text):
    return {re.sub(rb"\s+", b"", body) for body in PEM.findall(text)}


def check_trust_store(archive):
    """Each image's CA bundle is all the certificates of the archive's ca-certificates,
    at the version its components name, which is the newest apt knows, and nothing
    else: no CA of the machine that built it."""
    bundle = "etc/ssl/certs/ca-certificates.crt"
    candidate = re.search(r"^ *Candidate: (\S+)$", subprocess.run(
        ["apt-cache", "policy", "ca-certificates"], check=True, stdout=subprocess.PIPE,
        text=True).stdout, re.M).group(1)
    packaged = {}
    for arch, (_, files) in oci_archive.images(archive, "").items():
        components = files.get("usr/share/doc/yuntai-agent/components", b"").decode()
        named = re.search(r"^ca-certificates\.crt: ca-certificates:all (\S+) ", components, re.M)
        check(named, f"{arch} image: its components name no ca-certificates:all")
        version = named.group(1)
        check(subprocess.run(["dpkg", "--compare-versions", version, "ge", candidate]).returncode == 0,
              f"{arch} image: its CA bundle is of ca-certificates {version}, the archive's is {candidate}")
        if version not in packaged:
            with tempfile.TemporaryDirectory(prefix="yuntai-ca-") as scratch:
                subprocess.run(["apt-get", "download", "-qq", "-o", "APT::Sandbox::User=root",
                                f"ca-certificates={version}"], cwd=scratch, check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                deb = next(name for name in os.listdir(scratch) if name.endswith(".deb"))
                subprocess.run(["dpkg-deb", "-x", deb, "tree"], cwd=scratch, check=True)
                found = set()
                for folder, _, names in os.walk(os.path.join(scratch, "tree", "usr", "share", "ca-certificates")):
                    for name in names:
                        with open(os.path.join(folder, name), "rb") as f:
                            found |= certificates(f.read())
                packaged[version] = found
        shipped = certificates(files.get(bundle, b""))
        check(shipped == packaged[version],
              f"{arch} image: its bundle has {len(shipped - packaged[version])} certificates that "
              f"ca-certificates {version} lacks, and lacks {len(packaged[version] - shipped)} of its")
    return candidate


def run_image(archive, version):
    arches = check_contents(archive, version)
    log(f"image: {os.path.basename(archive)} holds {' and '.join(arches)}, each with its notices and annotations")
    archive_bytes = os.path.getsize(archive)
    loaded, _ = timed("loaded", lambda: podman("load", "--quiet", "--input", archive))
    image = loaded.rpartition("Loaded image: ")[2].strip()
    arch = podman("image", "inspect", "--format", "{{.Architecture}}", image)
    if len(arches) > 1:
        check(arch == host_arch(), f"podman load took the {arch} image of the index, not {host_arch()}")
    name = "yuntai-image-test"
    try:
        started = time.monotonic()
        start(name, image)
        doc = fetch_document(timeout=30.0)
        log(f"image: {arch}: first answer {time.monotonic() - started:.2f} s after podman run")
        check_processes(name)
        check_host_figures(doc)
        _, stopped = timed(f"{arch}: stopped", lambda: stop(name))
        check(stopped < MAX_STOP_SECONDS, f"podman stop took {stopped:.2f} s")
        code = int(podman("inspect", "--format", "{{.State.ExitCode}}", name))
        check(code != 137, "the agent was killed, not ended by its SIGTERM")
        log(f"image: {arch}: exit status {code} after podman stop")
        podman("rm", name)

        check_private_ca(name, image)
        log(f"image: {arch}: a private CA mounted as the README says is trusted, and not without it")

        # HOST_ROOT empty is as if unset: the figure is of the container's own root,
        # here podman's small storage.
        start(name, image, "-e", "HOST_ROOT=")
        own = fetch_document(timeout=30.0)["disk"]["total"]
        check(own == STORE_MIB, f"disk.total {own} MiB without HOST_ROOT, not {STORE_MIB}")
    except (CheckFailed, subprocess.CalledProcessError, subprocess.TimeoutExpired):
        log(f"--- the container's output:\n{container_logs(name)}")
        raise
    finally:
        subprocess.run(PODMAN + ["rm", "--force", "--time", "0", name],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    size = int(podman("image", "inspect", "--format", "{{.Size}}", image))
    podman("rmi", "--force", image)
    log(f"image: {arch}: archive {archive_bytes} bytes, unpacked {size} bytes")


def address_service_host():
    with open(os.path.join(TOP, "build", "static", "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("YUNTAI_ADDRESS_SERVICE_HOST:"):
                return line.split("=", 1)[1].strip()
    raise CheckFailed("no address service host in the static build's cache")


def readme_block(marker):
    found = readme.shell_blocks(marker)
    check(len(found) == 1, f"{len(found)} shell blocks in the README hold {marker!r}")
    return found[0]


def check_private_ca(name, image):
    """The README's private CA for the image, its mount made by its lines as written:
    a lookup through a proxy to a service whose CA is that one is refused without the
    mount and gives the address with it."""
    with tempfile.TemporaryDirectory(prefix="yuntai-image-ca-") as pki_dir:
        os.chmod(pki_dir, 0o755)  # the image's user reads the CA
        pki = TestPki(pki_dir, address_service_host(), "other.yuntai.test")
        os.chmod(pki.ca, 0o644)
        service = FakeAddressService(pki.server, {"/?format=text": Reply(b"192.0.2.10")})
        proxy = FakeProxy(service.port)
        block = re.sub(r"^ca=.*$", f"ca={pki.ca}", readme_block("ca_mount="), count=1, flags=re.M)
        mount = run(["sh", "-ec", block + 'printf %s "$ca_mount"'])
        for label, extra, wanted in [
                ("without the CA", [], "unable to get local issuer certificate"),
                ("with the CA mounted", ["--mount", mount], "你的外部IP地址是： 192.0.2.10")]:
            start(name, image, "-e", f"HTTPS_PROXY={proxy.url}", *extra)
            fetch_document(timeout=30.0)  # the port opens once the lookup is over
            logs = container_logs(name)
            podman("rm", "--force", "--time", "0", name)
            check(wanted in logs, f"{label}: the banner says\n{logs}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True, help="the release version")
    parser.add_argument("archives", nargs="+", help="the OCI archives")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    archives = [os.path.abspath(a) for a in args.archives]
    try:
        if args.inside:
            enter_namespaces()
            for archive in archives:
                run_image(archive, args.version)
            log("ok image")
            return 0
        if os.geteuid() != 0:
            raise Skip("needs root for podman, mounts and namespaces")
        for archive in archives:
            version = check_trust_store(archive)
        log(f"image: each image's CA bundle is that of the archive's ca-certificates {version}, alone")
        if subprocess.run(["unshare", "--mount", "--net", "true"]).returncode != 0:
            raise Skip("cannot make mount and network namespaces here")
        return subprocess.run(["unshare", "--mount", "--net", "--propagation", "private",
                               sys.executable, __file__, "--version", args.version, "--inside",
                               *archives]).returncode
    except Skip as reason:
        if in_ci():
            log(f"FAIL: the image cannot be tried here, and CI must try it: {reason}")
            return 1
        log(f"SKIP image: {reason}")
        return 0
    except CheckFailed as failure:
        log(f"FAIL image: {failure}")
        return 1
    except subprocess.CalledProcessError as failure:
        log(f"FAIL image: {' '.join(failure.cmd)} exited with {failure.returncode}:\n"
            f"{failure.stderr}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
