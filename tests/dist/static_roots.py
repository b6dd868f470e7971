#!/usr/bin/env python3
"""The static binary on systems other than the one it was built on: for each root
(a Debian 11 and a Debian 13 root from debootstrap, and an empty root holding only the
binary, /etc/resolv.conf, /etc/hosts and a CA bundle), entered with a private mount
and network namespace, the agent runs every banner end-to-end case but the one about
loading libcurl (nothing is loaded), answers GET / with a status document, finds its
trust store at every place the list names and resolves a name from /etc/hosts. The
Debian roots name a host-name plug-in of their C library in nsswitch.conf
(myhostname), which the static C library must not load: it would crash in it.

The agent runs chrooted into the root; the test harness runs outside it, so the roots
need no Python. The harness's temporary directory (the test PKI) is bound into the root
at the same path, and a proc file system is mounted there, in the private mount
namespace only.

Skipped with one line where the machine cannot do it (not root, no debootstrap mirror);
with CI=true those fail instead.

usage: static_roots.py --agent PATH --pair PATH --host HOST [--root NAME]... [--skip-case CASE]...
       (NAME: bullseye, trixie, empty; all three by default. CASE: a banner case left out,
       one that another suite of the same run makes already)
"""

import argparse
import concurrent.futures
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "tests", "pairing"))
import banner_e2e  # noqa: E402
from banner_e2e import CheckFailed, World, check, expect_banner, serving  # noqa: E402
from fake_address_service import FakeProxy, Reply  # noqa: E402

ROOTS = ["bullseye", "trixie", "empty"]
# Each case is about the lookup's loading of libcurl, which the static binary does not do.
NOT_FOR_STATIC = {"library_missing"}
INSIDE = "/usr/local/bin"  # where the programs are copied in a root
CLONE_NEWNS = 0x00020000
CLONE_NEWNET = 0x40000000
PROXY_NAME = "proxy.yuntai.test"
# The places a bundle file or a directory of certificates is looked for, in order.
TRUST_FILES = ["/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
               "/etc/ssl/ca-bundle.pem", "/etc/pki/tls/cacert.pem",
               "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/cert.pem"]
TRUST_DIRS = ["/etc/ssl/certs", "/etc/pki/tls/certs", "/system/etc/security/cacerts"]
# Beside the trust store, the Debian roots have a host name plug-in of the C library
# (glibc's NSS), which a static binary must not load.
DEBIAN_ROOT_PACKAGES = ["ca-certificates", "libnss-myhostname"]


# What debootstrap or apt say where the Debian mirror cannot be reached.
MIRROR_UNREACHABLE = (r"Failed getting release file|Couldn't download|Temporary failure resolving|"
                      r"Could not resolve|Connection (refused|timed out|failed)|"
                      r"Network is unreachable")


class Skip(Exception):
    pass


def in_ci():
    return os.environ.get("CI", "").lower() == "true"


def log(text):
    print(text, flush=True)


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def debian_root(suite):
    root = os.path.join(TOP, "build", "dist-roots", suite)
    result = subprocess.run([os.path.join(TOP, "scripts", "debian-root"), root, suite,
                             *DEBIAN_ROOT_PACKAGES], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        if re.search(MIRROR_UNREACHABLE, result.stderr):
            raise Skip(f"debootstrap cannot reach the Debian mirror for {suite}")
        raise CheckFailed(f"debootstrap of {suite} failed:\n{result.stderr}")
    return result.stdout.strip()


def empty_root(host_bundle):
    """Only the binary's directory, resolv.conf, hosts and a CA bundle; made anew each time."""
    root = os.path.join(TOP, "build", "dist-roots", "empty")
    shutil.rmtree(root, ignore_errors=True)
    for directory in ("etc/ssl/certs", "usr/local/bin"):
        os.makedirs(os.path.join(root, directory))
    # Nothing answers there in a private network: a name not in /etc/hosts fails at once.
    with open(os.path.join(root, "etc/resolv.conf"), "w") as f:
        f.write("nameserver 127.0.0.1\n")
    with open(os.path.join(root, "etc/hosts"), "w") as f:
        f.write("127.0.0.1 localhost\n")
    shutil.copy(host_bundle, os.path.join(root, "etc/ssl/certs/ca-certificates.crt"))
    return root


def prepare(root, programs):
    """The programs and a name for the test proxy in `root`; for each program a wrapper
    that runs it there, in the order given."""
    os.makedirs(root + INSIDE, exist_ok=True)
    hosts = os.path.join(root, "etc/hosts")
    text = open(hosts).read() if os.path.exists(hosts) else ""
    if PROXY_NAME not in text:
        with open(hosts, "a") as f:
            f.write(f"127.0.0.1 {PROXY_NAME}\n")
    for directory in ("proc", "tmp"):
        os.makedirs(os.path.join(root, directory), exist_ok=True)
    wrappers = []
    for program in programs:
        name = os.path.basename(program)
        shutil.copy(program, f"{root}{INSIDE}/{name}")
        wrapper = f"{root.rstrip('/')}.{name}"
        with open(wrapper, "w") as f:
            # exec keeps the program's process id that of the process the harness
            # started; "$@" passes yuntai-pair its address.
            f.write(f'#!/bin/sh\nexec /usr/sbin/chroot {root} {INSIDE}/{name} "$@"\n')
        os.chmod(wrapper, 0o755)
        wrappers.append(wrapper)
    return wrappers


def enter_namespaces(root):
    """A private mount and network namespace for this process and its children: the
    root's proc and the harness's /tmp are mounted in it only."""
    banner_e2e._unshare(CLONE_NEWNS | CLONE_NEWNET)
    run(["mount", "--make-rprivate", "/"])
    run(["mount", "-t", "proc", "proc", os.path.join(root, "proc")])
    run(["mount", "--bind", tempfile.gettempdir(), os.path.join(root, "tmp")])
    run(["ip", "link", "set", "lo", "up"])


def banner_cases(wrapper, pair, host, skipped=()):
    """Every case of the banner end-to-end test, a few at a time (each in its own
    network namespace); the names of those that failed."""
    cases = subprocess.run([sys.executable, banner_e2e.__file__, "--list"], check=True,
                           stdout=subprocess.PIPE, text=True).stdout.split()
    cases = [c for c in cases if c not in NOT_FOR_STATIC and c not in skipped]

    def one(case):
        result = subprocess.run([sys.executable, banner_e2e.__file__, "--agent", wrapper,
                                 "--pair", pair, "--host", host, "--case", case],
                                stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, timeout=180)
        return case, result.returncode, result.stdout

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for case, status, output in pool.map(one, cases):
            log(f"  banner_e2e.{case}: {'ok' if status == 0 else 'FAILED'}")
            if status != 0:
                log(output)
                failed.append(case)
    return failed


def get_status():
    with socket.create_connection(("127.0.0.1", 1323), timeout=5) as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: agent\r\nConnection: close\r\n\r\n")
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return head.split(b"\r\n", 1)[0], body


def check_status_document(world):
    """GET / answers 200 with the status document, twice (the second has rates)."""
    service = world.service({"/?format=text": Reply(b"192.0.2.1")})
    env = {"HTTPS_PROXY": FakeProxy(service.port).url}
    answers = []

    def done(_):
        if serving():
            answers.append(get_status())
            time.sleep(0.2)
            answers.append(get_status())
            return True
        return False

    world.run(env, done, timeout=20, poll=0.05)
    check(len(answers) == 2, "the status service did not start")
    for status_line, body in answers:
        check(status_line == b"HTTP/1.1 200 OK", f"status line {status_line!r}")
        document = json.loads(body)
        check(isinstance(document, dict) and document.get("uptime", 0) > 0,
              f"status document without uptime: {body[:200]!r}")


def check_trust_store_places(world, root):
    """With no SSL_CERT_FILE or SSL_CERT_DIR, the test CA is found at each place of the
    list, alone in the root's trust store (the root's own bundle set aside)."""
    service = world.service({"/?format=text": Reply(b"192.0.2.2")})
    env = {"HTTPS_PROXY": FakeProxy(service.port).url, "SSL_CERT_FILE": "", "SSL_CERT_DIR": ""}
    places = [(path, False) for path in TRUST_FILES] + [(path, True) for path in TRUST_DIRS]
    with set_aside(root, TRUST_FILES + TRUST_DIRS):
        for place, is_directory in places:
            target = os.path.join(root + place, "yuntai-test-ca.pem") if is_directory else root + place
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy(world.pki.ca, target)
            try:
                log(f"  trust store at {place}")
                expect_banner(world, env, b"192.0.2.2")
            finally:
                os.unlink(target)


class set_aside:
    """Moves what exists of `paths` in `root` out of the way, and back afterwards."""

    def __init__(self, root, paths):
        self.root = root
        self.paths = paths
        self.moved = []

    def __enter__(self):
        keep = os.path.join(self.root, ".yuntai-set-aside")
        for index, path in enumerate(self.paths):
            full = self.root + path
            if os.path.lexists(full):
                os.makedirs(keep, exist_ok=True)
                os.rename(full, os.path.join(keep, str(index)))
                self.moved.append((full, os.path.join(keep, str(index))))
        return self

    def __exit__(self, *_):
        for full, kept in reversed(self.moved):
            if os.path.isdir(full) and not os.listdir(full):
                os.rmdir(full)
            if not os.path.lexists(full):
                os.makedirs(os.path.dirname(full), exist_ok=True)
                os.rename(kept, full)


def check_hosts_file(world):
    """The proxy named by a name that only /etc/hosts of the root knows."""
    service = world.service({"/?format=text": Reply(b"192.0.2.3")})
    proxy = FakeProxy(service.port)
    expect_banner(world, {"HTTPS_PROXY": proxy.url.replace("127.0.0.1", PROXY_NAME)}, b"192.0.2.3")


def run_root(name, agent, pair, host, skipped):
    """Forked, so that each root has namespaces of its own; the exit status is the verdict."""
    root = empty_root(find_host_bundle()) if name == "empty" else debian_root(name)
    wrapper, pair_wrapper = prepare(root, [agent, pair])
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            enter_namespaces(root)
            failed = banner_cases(wrapper, pair_wrapper, host, skipped)
            with tempfile.TemporaryDirectory(prefix="yuntai-roots-") as directory:
                world = World(wrapper, pair_wrapper, host, directory)
                for check_one in (check_status_document, check_hosts_file):
                    log(f"  {check_one.__name__}")
                    check_one(world)
                if name == "empty":
                    check_trust_store_places(world, root)
            status = 1 if failed else 0
        except CheckFailed as failure:
            log(f"FAIL {name}: {failure}")
        except Exception as error:  # reported, and the root fails
            log(f"FAIL {name}: {error!r}")
        finally:
            os._exit(status)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status) == 0


def find_host_bundle():
    for path in TRUST_FILES:
        if os.path.isfile(path):
            return path
    raise Skip("this machine has no CA bundle to put in the empty root")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", required=True)
    parser.add_argument("--pair", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--root", action="append", choices=ROOTS)
    parser.add_argument("--skip-case", action="append", default=[])
    args = parser.parse_args()
    agent = os.path.abspath(args.agent)
    pair = os.path.abspath(args.pair)
    try:
        if os.geteuid() != 0:
            raise Skip("needs root for chroot, mounts and debootstrap")
        if shutil.which("debootstrap") is None:
            raise Skip("debootstrap is not installed")
        verdicts = {}
        for name in args.root or ROOTS:
            started = time.monotonic()
            log(f"== static binary in the {name} root")
            verdicts[name] = run_root(name, agent, pair, args.host, set(args.skip_case))
            log(f"{'ok' if verdicts[name] else 'FAIL'} {name} ({time.monotonic() - started:.0f} s)")
    except Skip as reason:
        if in_ci():
            log(f"FAIL: static roots cannot run here, and CI must run them: {reason}")
            return 1
        log(f"SKIP static roots: {reason}")
        return 0
    return 0 if all(verdicts.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
