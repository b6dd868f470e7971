#!/usr/bin/env python3
"""The static archive as an operator meets it: in a booted Debian 12 container (the
package test's, with a private network), the archive is unpacked and the commands of
its INSTALL text are run as they stand; the service must then be enabled and active,
answer GET / with the system's figures, run unprivileged and sandboxed as the unit
says, print its banner, its lookup failing only for want of a network (the container
has none), and the removal commands of the text must leave no process and no file of it.

Skipped with one line where no container can be booted (not root, no systemd-nspawn or
debootstrap, no Debian mirror); with CI=true those fail instead.

usage: tarball_install.py ARCHIVE
"""

import importlib.machinery
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))


def load_package_test():
    path = os.path.join(TOP, "packaging", "test")
    loader = importlib.machinery.SourceFileLoader("package_test", path)
    spec = importlib.util.spec_from_loader("package_test", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


pt = load_package_test()
check = pt.check
CheckFailed = pt.CheckFailed


def command_blocks(install_text):
    """The indented command blocks of the text, in order, each a list of commands."""
    blocks, current = [], []
    for line in install_text.splitlines():
        if line.startswith("    ") and line.strip():
            current.append(re.sub(r"\s+#.*$", "", line.strip()))
        elif current:
            blocks.append(current)
            current = []
    if current:
        blocks.append(current)
    return blocks


def run_block(container, directory, commands):
    for command in commands:
        pt.log(f"   # {command}")
        container.run(["sh", "-c", f"cd {directory} && {command}"], timeout=120)


def check_install(archive, container):
    with tarfile.open(archive) as tar:
        top = tar.getnames()[0].split("/")[0]
        tar.extractall(container.file("/root"))
    directory = f"/root/{top}"
    with open(container.file(f"{directory}/INSTALL")) as f:
        blocks = command_blocks(f.read())
    # The first block installs and the last removes; those between (the banner's) only read.
    check(len(blocks) >= 2, f"INSTALL has {len(blocks)} command blocks, not install and removal")
    started = time.monotonic()
    run_block(container, directory, blocks[0])
    pt.wait_until("the first answer on port 1323", lambda: pt.get(container), 60)
    return blocks[-1], f"{time.monotonic() - started:.2f} s from the install commands to the first answer"


def check_lookup_ended_well(_, container):
    """In the unit's sandbox the lookup fails only for want of a network, and says so."""
    text = pt.agent_journal(container)
    line = next((l for l in text.splitlines() if l.startswith("无法获取IP地址")), "")
    check("Could not resolve host" in line, f"the lookup failed otherwise: {line!r}")
    return line


def check_removal(container, removal):
    before = pt.file_list(container)
    run_block(container, "/root", removal)
    check(not pt.agent_processes(container), f"processes left: {pt.agent_processes(container)}")
    check(pt.get(container) is None, "port 1323 still answers")
    named = container.run(["find", "/etc", "/usr", "/var/lib/systemd", "/run", "-name", "*yuntai*"],
                          check=False).stdout.split()
    check(not named, f"left behind: {named}")
    return f"{len(before - pt.file_list(container))} files removed"


def run_checks(archive):
    pt.make_root(pt.ROOT_CACHE)
    directory = tempfile.mkdtemp(prefix="yuntai-tarball-", dir="/var/tmp")
    container = None
    try:
        started = time.monotonic()
        container = pt.Container(pt.ROOT_CACHE, directory)
        pt.log(f"ok boot ({time.monotonic() - started:.1f} s)")
        removal, note = check_install(archive, container)
        pt.log(f"ok install: {note}")
        for step in (pt.check_enabled_and_active, pt.check_document, pt.check_process,
                     pt.check_exposure, pt.check_journal_banner, check_lookup_ended_well):
            started = time.monotonic()
            note = step(archive, container)
            pt.log(f"ok {step.__name__[6:]} ({time.monotonic() - started:.1f} s)"
                   + (f": {note}" if note else ""))
        pt.log(f"ok removal: {check_removal(container, removal)}")
        return True
    except CheckFailed as failure:
        pt.log(f"FAIL tarball install: {failure}")
        return False
    finally:
        if container is not None:
            container.stop()
        shutil.rmtree(directory, ignore_errors=True)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    try:
        if os.geteuid() != 0:
            raise pt.Skip("booting a container needs root")
        if not shutil.which("systemd-nspawn") or not shutil.which("debootstrap"):
            raise pt.Skip("no systemd-nspawn or debootstrap after scripts/setup --package-test")
        return 0 if run_checks(os.path.abspath(sys.argv[1])) else 1
    except pt.Skip as skip:
        if os.environ.get("CI", "").lower() == "true":
            pt.log(f"FAIL tarball install cannot run here, and CI must run it: {skip}")
            return 1
        pt.log(f"SKIP tarball install: {skip}")
        return 0


if __name__ == "__main__":
    sys.exit(main())
