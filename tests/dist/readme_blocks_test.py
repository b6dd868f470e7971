"""The README's install, upgrade and image blocks, run as written by sh against a
scratch checkout whose scripts/package, git, apt and podman are stand-ins: a step that
fails (a build, a pull, no package of this architecture, a checksum) must stop the
block before anything is installed or run, as an operator pasting it would expect."""

import os
import subprocess
import tempfile
import unittest

import readme

DEB = "yuntai-agent_1.0_amd64.deb"
IMAGE = "yuntai-agent-1.0.oci.tar"
# Every command the blocks call beyond the shell's own: each stand-in records its
# words, and those whose behaviour a case sets read it from the environment.
STAND_INS = {
    "sudo": 'exec "$@"',
    "dpkg": 'echo amd64',
    "git": 'echo "git $*" >>"$CALLS"; exit "${GIT_STATUS:-0}"',
    "apt": 'echo "apt $*" >>"$CALLS"',
    "podman": 'echo "podman $*" >>"$CALLS"; [ "$1" != load ] || echo "Loaded image: localhost/yuntai-agent:1.0"',
    "systemctl": 'echo "systemctl $*" >>"$CALLS"',
    "curl": ':',
}


def readme_block(marker):
    found = readme.shell_blocks(marker)
    assert len(found) == 1, f"{len(found)} README blocks hold {marker!r}"
    return found[0]


class Blocks(unittest.TestCase):
    def run_block(self, block, package_output, package_status=0, git_status=0, corrupt=False):
        with tempfile.TemporaryDirectory(prefix="yuntai-readme-") as checkout:
            out = os.path.join(checkout, "build", "package")
            os.makedirs(out)
            os.makedirs(os.path.join(checkout, "scripts"))
            bin_dir = os.path.join(checkout, "bin")
            os.makedirs(bin_dir)
            for name in (DEB, IMAGE):
                with open(os.path.join(out, name), "w") as f:
                    f.write(name)
            subprocess.run(f"sha256sum {DEB} {IMAGE} >SHA256SUMS", shell=True, cwd=out, check=True)
            if corrupt:
                with open(os.path.join(out, DEB), "a") as f:
                    f.write("changed")
            lines = "".join(f"echo '{os.path.join(out, name)}'\n" for name in package_output)
            scripts = {os.path.join(checkout, "scripts", "package"): f"{lines}exit {package_status}"}
            scripts.update({os.path.join(bin_dir, name): body for name, body in STAND_INS.items()})
            for path, body in scripts.items():
                with open(path, "w") as f:
                    f.write(f"#!/bin/sh\n{body}\n")
                os.chmod(path, 0o755)
            calls = os.path.join(checkout, "calls")
            open(calls, "w").close()
            env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", CALLS=calls,
                       GIT_STATUS=str(git_status))
            subprocess.run(["sh", "-c", block], cwd=checkout, env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            with open(calls) as f:
                return f.read().replace(out + "/", "")

    def test_a_failed_step_installs_nothing(self):
        install = readme_block('sudo apt install "$deb"\nsystemctl status')
        upgrade = readme_block("git pull")
        image = readme_block("podman load")
        everything = [DEB, "yuntai-agent-1.0-linux-x86_64.tar.gz", IMAGE]
        cases = [  # block, what scripts/package prints, its status, git's, corrupt, installed
            ("install", install, everything, 0, 0, False, f"apt install {DEB}"),
            ("install: the build fails", install, [], 1, 0, False, None),
            ("install: the build fails late", install, [DEB], 1, 0, False, None),
            ("install: no package of this architecture", install, [IMAGE], 0, 0, False, None),
            ("install: a checksum fails", install, everything, 0, 0, True, None),
            ("upgrade", upgrade, everything, 0, 0, False, f"apt install {DEB}"),
            ("upgrade: the pull fails", upgrade, everything, 0, 1, False, None),
            ("upgrade: the build fails", upgrade, [], 1, 0, False, None),
            ("image", image, everything, 0, 0, False, "podman run"),
            ("image: the build fails", image, [], 1, 0, False, None),
            ("image: no index of both", image, [DEB], 0, 0, False, None),
        ]
        for name, block, output, status, git_status, corrupt, installed in cases:
            with self.subTest(name):
                calls = self.run_block(block, output, status, git_status, corrupt)
                done = [line for line in calls.splitlines() if line.startswith(("apt", "podman run"))]
                if installed:
                    self.assertEqual(len(done), 1, calls)
                    self.assertTrue(done[0].startswith(installed), calls)
                else:
                    self.assertEqual(done, [], calls)


if __name__ == "__main__":
    unittest.main()
