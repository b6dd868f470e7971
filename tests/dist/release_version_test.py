"""cmake/release-version across releases, in a scratch repository holding the
checkout's CMakeLists.txt (the one place naming the next release) and the script: every
build orders after the ones before it to Debian (dpkg --compare-versions), whether
tags come between them or not. A wrong order is an install that apt refuses as a
downgrade."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(TOP, "cmake", "release-version")

# What builds made before the next release was named could have been called: the
# project's version without git, and its +git builds (the latest date the form holds).
EARLIER_BUILDS = ["0.1.0", "0.1.0+git20261221.135009.0000000", "0.1.0+git99991231.235959.fffffff"]


def ordered(older, newer):
    return subprocess.run(["dpkg", "--compare-versions", older, "lt", newer]).returncode == 0


# The cross-build root runs the suite without git: what it checks is the build
# machine's, where git is.
@unittest.skipUnless(shutil.which("git"), "no git here")
class ReleaseVersion(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="yuntai-version-")
        self.addCleanup(scratch.cleanup)
        self.repo = scratch.name
        os.makedirs(os.path.join(self.repo, "cmake"))
        shutil.copy(os.path.join(TOP, "CMakeLists.txt"), self.repo)
        shutil.copy(SCRIPT, os.path.join(self.repo, "cmake"))
        with open(os.path.join(TOP, "CMakeLists.txt")) as f:
            self.next = re.search(r"^project\(yuntai-agent VERSION ([0-9.]+)", f.read(), re.M).group(1)
        self.time = 1767225600  # commits a minute apart, from 2026-01-01
        self.git("init", "-q")

    def git(self, *args):
        self.time += 60
        env = dict(os.environ, GIT_AUTHOR_DATE=f"@{self.time} +0800", GIT_COMMITTER_DATE=f"@{self.time} +0800",
                   GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t", GIT_COMMITTER_NAME="t",
                   GIT_COMMITTER_EMAIL="t@t", GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM="1")
        return subprocess.run(["git", "-C", self.repo, *args], env=env, check=True,
                              stdout=subprocess.PIPE, text=True).stdout.strip()

    def commit(self, name_next=None):
        if name_next:
            path = os.path.join(self.repo, "CMakeLists.txt")
            with open(path) as f:
                text = f.read()
            with open(path, "w") as f:
                f.write(re.sub(r"^(project\(yuntai-agent VERSION )[0-9.]+", rf"\g<1>{name_next}", text,
                               flags=re.M))
        self.git("add", "-A")
        self.git("commit", "-q", "--allow-empty", "-m", "change")
        return self.version()

    def version(self):
        return subprocess.run([os.path.join(self.repo, "cmake", "release-version"), self.repo],
                              check=True, stdout=subprocess.PIPE, text=True).stdout.strip()

    def assert_order(self, versions):
        for older, newer in zip(versions, versions[1:]):
            self.assertTrue(ordered(older, newer), f"{older} does not sort before {newer}")

    def test_builds_and_releases_in_order(self):
        first = self.commit()
        second = self.commit()
        self.git("tag", f"v{self.next}")
        release = self.version()
        self.assertEqual(release, self.next)
        # The release named, then forgotten for a while: commits after the tag still
        # sort after it.
        after_tag = self.commit()
        later = self.commit()
        named = self.commit(name_next="9.0.0")
        self.git("tag", "v9.0.0")
        self.assert_order(EARLIER_BUILDS + [first, second, release, after_tag, later, named, "9.0.0"])
        self.assertEqual(self.version(), "9.0.0")

    def test_without_git_the_named_version(self):
        shutil.rmtree(os.path.join(self.repo, ".git"))
        self.assertEqual(self.version(), self.next)


if __name__ == "__main__":
    unittest.main()
