#!/usr/bin/env python3
"""What a static release says about itself, checked against the build and the tools a
user would ask:

- linked: the binary's built-versions record names, for each archive and start file,
  the file the compiler finds with the link's own options (-print-file-name) and the
  package and version dpkg says own it; every system file the linker really opened
  (the link run again with --trace) is in the record; the C library comes from the
  architecture's own libc6-dev, never a cross toolchain's copy; and the configure's
  check (cmake/linked-archives) fails, naming the archive, when apt has a newer one.
- relink: the relinking archive's ./relink, with CXX naming the compiler, writes the
  build's binary byte for byte, and a libc.a put in its lib/ is the one linked.
- install: INSTALL's kernel is the binary's ABI tag; every licence text a notice in
  licences/ refers to is there.
- built-versions answers every file a user may hand it with a record or one line.
- name-frames (build machine's architecture only: it runs addr2line) names frames
  whose names hold &, <, > and ::, cut nowhere.

usage: release_check.py BUILD-DIR ARCHIVE RELINK-ARCHIVE
Prints one ok line a check; exits 1 at the first failure.
"""

import os
import re
import shlex
import subprocess
import sys
import tarfile
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
RECORD = re.compile(r"^(\S+): (\S+) (\S+) \(Debian source (\S+)\), (\S+)$")


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


def run(command, **options):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **options).stdout


def cached(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return ""


def link_command(build, target):
    """The build's link command of `target`, as words, run in the build directory."""
    line = run(["ninja", "-C", build, "-t", "commands", target]).splitlines()[-1]
    line = line.removeprefix(": && ").removesuffix(" && :")
    return shlex.split(line)


def check_linked(build, record):
    compiler = link_command(build, "yuntai-agent")[0]  # the one the build links with
    options = shlex.split(cached(build, "CMAKE_EXE_LINKER_FLAGS")) + ["-static-pie"]
    arch = cached(build, "YUNTAI_DEBIAN_ARCH")
    entries = {}
    for line in record.splitlines():
        match = RECORD.match(line)
        if match:
            name, package, version, _, path = match.groups()
            entries[name] = (package, version, path)
    for needed in ("libc.a", "libstdc++.a", "libssl.a", "libcrypto.a", "libnghttp2.a", "libz.a"):
        check(needed in entries, f"built-versions names no {needed}")
    for name, (package, version, path) in entries.items():
        found = os.path.realpath(run([compiler, *options, f"-print-file-name={name}"]).strip())
        check(found == path, f"{name}: the record says {path}, the compiler links {found}")
        dpkg_owner = run(["dpkg-query", "-S", path]).split(": ", 1)[0]
        check(dpkg_owner == package, f"{name}: the record says {package}, dpkg says {dpkg_owner}")
        installed = run(["dpkg-query", "-W", "-f=${Version}", package])
        check(installed == version, f"{name}: the record says {version}, {package} is {installed}")
    check(entries["libc.a"][0] == f"libc6-dev:{arch}",
          f"libc.a comes from {entries['libc.a'][0]}, not libc6-dev:{arch}")

    # The linker's own account: every file under /usr it opened must be in the record.
    with tempfile.TemporaryDirectory() as scratch:
        words = link_command(build, "yuntai-agent")
        out = words.index("-o")
        words[out + 1] = os.path.join(scratch, "yuntai-agent")
        trace = subprocess.run(words + ["-Wl,--trace"], cwd=build, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True, check=True).stdout
    opened = set()
    for line in trace.splitlines():
        path = re.sub(r"\(.*\)$", "", line.strip())
        if path.startswith("/usr/") and path.endswith((".a", ".o")):
            opened.add(os.path.realpath(path))
    # The rest (libm's parts, the compiler's start files) must come from packages the
    # record names, at the versions it names.
    recorded = {path for _, _, path in entries.values()}
    packages = {package for package, _, _ in entries.values()}
    stray = [f"{path} ({run(['dpkg-query', '-S', path]).split(': ', 1)[0]})" for path in sorted(opened - recorded)
             if run(["dpkg-query", "-S", path]).split(": ", 1)[0] not in packages]
    check(not stray, f"the linker opened files of packages the record does not name: {stray}")
    # An apt that knows a newer candidate of every package: the check must refuse.
    with tempfile.TemporaryDirectory() as scratch:
        fake = os.path.join(scratch, "apt-cache")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\necho '  Installed: (whatever)'\necho '  Candidate: 99:1'\n")
        os.chmod(fake, 0o755)
        refused = subprocess.run([os.path.join(TOP, "cmake", "linked-archives"), compiler, *options, "--",
                                  "libc.a"], env=dict(os.environ, PATH=f"{scratch}:{os.environ['PATH']}"),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    check(refused.returncode != 0 and
          f"libc.a comes from {entries['libc.a'][0]} {entries['libc.a'][1]}, older than the archive's 99:1"
          in refused.stderr, f"linked-archives let an outdated libc.a pass: {refused.stderr!r}")
    return (f"{len(entries)} archives, each the compiler's and dpkg's answer; libc.a of libc6-dev:{arch}; "
            "an outdated one refused")


def check_relink(build, relink_archive, scratch):
    with tarfile.open(relink_archive) as tar:
        tar.extractall(scratch)
    relink = os.path.join(scratch, os.path.basename(relink_archive).removesuffix(".tar.gz"))
    compiler = link_command(build, "yuntai-agent")[0]  # the one the build links with
    env = dict(os.environ, CXX=compiler)
    for script, program in (("relink", "yuntai-agent"), ("relink-pair", "yuntai-pair")):
        subprocess.run([os.path.join(relink, script)], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(os.path.join(relink, program), "rb") as a, open(os.path.join(build, program), "rb") as b:
            check(a.read() == b.read(), f"{script} with CXX={compiler} does not give the build's {program}")
    # A library dropped in lib/ is the one linked.
    libc = os.path.realpath(run([compiler, *shlex.split(cached(build, "CMAKE_EXE_LINKER_FLAGS")),
                                 "-print-file-name=libc.a"]).strip())
    os.symlink(libc, os.path.join(relink, "lib", "libc.a"))
    trace = subprocess.run([os.path.join(relink, "relink"), "-Wl,--trace"], env=env, check=True,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    used = {re.sub(r"\(.*\)$", "", line.strip()) for line in trace.splitlines() if "libc.a" in line}
    check(used == {"lib/libc.a"}, f"with lib/libc.a, the relink links {sorted(used)}")
    return f"relink and relink-pair byte-identical with CXX={os.path.basename(compiler)}; lib/libc.a linked first"


def check_install(archive, scratch):
    with tarfile.open(archive) as tar:
        tar.extractall(scratch)
    tree = os.path.join(scratch, os.path.basename(archive).removesuffix(".tar.gz"))
    notes = run(["readelf", "-n", os.path.join(tree, "yuntai-agent")])
    abi = re.search(r"OS: Linux, ABI: ([0-9.]+)", notes).group(1).removesuffix(".0")
    with open(os.path.join(tree, "INSTALL")) as f:
        install = f.read()
    said = re.search(r"\(kernel ([0-9.]+) or", install)
    check(said and said.group(1) == abi, f"INSTALL says kernel {said and said.group(1)}, the ABI tag {abi}")
    licences = os.path.join(tree, "licences")
    missing = set()
    for name in os.listdir(licences):
        with open(os.path.join(licences, name), errors="replace") as f:
            for text in re.findall(r"/usr/share/common-licenses/([A-Za-z0-9.+_-]*[A-Za-z0-9+_-])", f.read()):
                if not os.path.isfile(os.path.join(licences, text)):
                    missing.add(f"{name} -> {text}")
    check(not missing, f"licence texts referred to but not shipped: {sorted(missing)}")
    return tree, f"kernel {abi} as the ABI tag says; every licence text referred to is shipped"


def check_built_versions(tree, relink, archive, scratch):
    tool = os.path.join(TOP, "scripts", "built-versions")
    empty = os.path.join(scratch, "empty")
    open(empty, "w").close()
    truncated = os.path.join(scratch, "truncated")
    with open(os.path.join(tree, "yuntai-agent"), "rb") as f, open(truncated, "wb") as out:
        out.write(f.read(4096))
    with open(os.path.join(tree, "built-versions")) as f:
        first_line = f.readline().strip()
    cases = [  # file, succeeds, what its line must hold
        (os.path.join(tree, "yuntai-agent"), True, first_line),
        (os.path.join(tree, "yuntai-pair"), True, first_line),
        (os.path.join(relink, "yuntai-agent.symbols"), False, "symbols only"),
        (os.path.join(relink, "objects"), False, "Is a directory"),
        (os.path.join(tree, "INSTALL"), False, "not an ELF file"),
        (archive, False, "not an ELF file"),
        (empty, False, "not an ELF file"),
        (truncated, False, "truncated"),
        (os.path.join(scratch, "no-such-file"), False, "No such file"),
        ("/bin/sh", False, "a dynamic build"),
    ]
    for path, succeeds, expected in cases:
        result = subprocess.run([tool, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        said = result.stdout if succeeds else result.stderr
        check((result.returncode == 0) == succeeds and expected in said and "Traceback" not in result.stderr,
              f"built-versions {os.path.basename(path)}: exit {result.returncode}, said {said!r}")
        if not succeeds:
            check(said.count("\n") == 1 and not result.stdout,
                  f"built-versions {os.path.basename(path)} said more than one line: {said!r}")
    return f"{len(cases)} kinds of file answered"


NAMED = r"""
#include <map>
#include <string>
#include <vector>
namespace outer::inner {
template <class T> struct Box { T value; };
[[gnu::noinline]] int by_ref(std::vector<int> const& v, Box<std::map<int, int>>&& b) {
  return static_cast<int>(v.size() + b.value.size());
}
[[gnu::noinline]] bool operator<(Box<int> const& a, Box<int> const& b) { return a.value < b.value; }
[[gnu::noinline]] int operator>>(Box<int> const& a, int shift) { return a.value >> shift; }
}
int main(int argc, char**) {
  outer::inner::Box<int> a{argc}, b{2};
  return outer::inner::by_ref({1, 2}, {}) + (a < b) + (a >> 1);
}
"""


def check_name_frames(scratch):
    source = os.path.join(scratch, "named.cpp")
    binary = os.path.join(scratch, "named")
    with open(source, "w") as f:
        f.write(NAMED)
    run(["g++", "-O1", "-g0", "-fPIE", "-pie", source, "-o", binary])
    symbols = {}
    for line in run(["nm", "-C", "--defined-only", binary]).splitlines():
        address, _, name = line.split(" ", 2)
        symbols[name] = int(address, 16)
    wanted = ["outer::inner::by_ref(std::vector<int, std::allocator<int> > const&, "
              "outer::inner::Box<std::map<int, int, std::less<int>, std::allocator<std::pair<int const, int> > > >&&)",
              "outer::inner::operator<(outer::inner::Box<int> const&, outer::inner::Box<int> const&)",
              "outer::inner::operator>>(outer::inner::Box<int> const&, int)"]
    dump = []
    expected = []
    for n, name in enumerate(wanted):
        check(name in symbols, f"the fixture has no {name}: {sorted(symbols)}")
        # A return address one byte into the function: the frame is the function itself.
        dump.append(f"#{n} 0x7f0000001000 ? (yuntai-agent+{symbols[name] + 2:#x})")
        expected.append(f"#{n} 0x7f0000001000 {name} (yuntai-agent+{symbols[name] + 2:#x})")
    dump.append("a line that is no frame & stays as it is")
    expected.append(dump[-1])
    named = subprocess.run([os.path.join(TOP, "scripts", "name-frames"), binary], input="\n".join(dump),
                           stdout=subprocess.PIPE, text=True, check=True).stdout.splitlines()
    for got, want in zip(named, expected):
        check(got == want, f"name-frames gave {got!r}, not {want!r}")
    check(len(named) == len(expected), f"name-frames gave {len(named)} lines for {len(expected)}")
    return f"{len(wanted)} frames with & < > :: named whole"


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    build, archive, relink_archive = (os.path.abspath(a) for a in sys.argv[1:])
    try:
        with tempfile.TemporaryDirectory(prefix="yuntai-release-") as scratch:
            record = run([os.path.join(TOP, "scripts", "built-versions"), os.path.join(build, "yuntai-agent")])
            print(f"ok linked: {check_linked(build, record)}", flush=True)
            print(f"ok relink: {check_relink(build, relink_archive, os.path.join(scratch, 'relink'))}", flush=True)
            tree, said = check_install(archive, os.path.join(scratch, "archive"))
            print(f"ok install: {said}", flush=True)
            relink = os.path.join(scratch, "relink", os.path.basename(relink_archive).removesuffix(".tar.gz"))
            print(f"ok built-versions: {check_built_versions(tree, relink, archive, scratch)}", flush=True)
            if cached(build, "YUNTAI_DEBIAN_ARCH") == run(["dpkg", "--print-architecture"]).strip():
                print(f"ok name-frames: {check_name_frames(scratch)}", flush=True)
    except CheckFailed as failure:
        print(f"FAIL release: {failure}", flush=True)
        return 1
    except subprocess.CalledProcessError as failure:
        print(f"FAIL release: {' '.join(failure.cmd)} exited with {failure.returncode}:\n{failure.stderr}",
              flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
