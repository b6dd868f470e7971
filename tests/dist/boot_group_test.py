#!/usr/bin/env python3
"""Which hierarchies get a group of the booting process's own, from the texts of
/proc/self/cgroup and /proc/self/mountinfo, and the groups made, entered and removed in
a fake cgroup tree."""

import os
import tempfile
import unittest

from boot_group import BootGroup, hierarchies

HYBRID_MOUNTS = """\
36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755
37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu
40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory
45 36 0:41 / /sys/fs/cgroup/systemd rw,relatime - cgroup cgroup rw,xattr,name=systemd
46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw
"""
UNIFIED_MOUNTS = "30 27 0:26 / /sys/fs/cgroup rw,nosuid shared:9 - cgroup2 cgroup2 rw,nsdelegate\n"
HYBRID_ROOT = "9:name=systemd:/\n4:memory:/job/7\n1:cpu:/\n0::/\n"


class Hierarchies(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("hybrid, caller in the root groups", HYBRID_ROOT, HYBRID_MOUNTS,
             [("/sys/fs/cgroup/systemd", "/"), ("/sys/fs/cgroup/unified", "/")]),
            ("hybrid, caller in a service's groups",
             "9:name=systemd:/system.slice/ci.service\n1:cpu:/\n0::/system.slice/ci.service\n",
             HYBRID_MOUNTS, [("/sys/fs/cgroup/systemd", "/system.slice/ci.service"),
                             ("/sys/fs/cgroup/unified", "/system.slice/ci.service")]),
            ("unified", "0::/\n", UNIFIED_MOUNTS, [("/sys/fs/cgroup", "/")]),
            ("legacy: no cgroup2 mounted", "9:name=systemd:/\n1:cpu:/\n0::/\n",
             HYBRID_MOUNTS.replace("cgroup2 cgroup2", "tmpfs tmpfs"), [("/sys/fs/cgroup/systemd", "/")]),
            # cgroup2 mounted over the hybrid layout in a mount namespace of its own: the
            # v1 mounts are still listed, but hidden.
            ("unified over hybrid", HYBRID_ROOT,
             HYBRID_MOUNTS + "900 36 0:42 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
             [("/sys/fs/cgroup", "/")]),
            ("a subgroup bound into place is not the hierarchy's root", "0::/\n",
             "30 27 0:26 /ci /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", []),
            ("the first mount of a hierarchy serves", "0::/\n",
             UNIFIED_MOUNTS + "31 27 0:26 / /mnt/cg rw - cgroup2 cgroup2 rw\n",
             [("/sys/fs/cgroup", "/")]),
            ("a mount point with a space", "0::/\n",
             "30 27 0:26 / /run/my\\040cg rw - cgroup2 cgroup2 rw\n", [("/run/my cg", "/")]),
        ]
        for name, own, mounts, expected in cases:
            with self.subTest(name):
                self.assertEqual(hierarchies(own, mounts), expected)


class FakeTree(unittest.TestCase):
    """A fake hybrid layout under a temporary directory, the caller at the root of the
    named hierarchy and in a group of its own in the cgroup2 one."""

    def setUp(self):
        self.top = tempfile.TemporaryDirectory()
        top = self.top.name
        self.named, self.unified = os.path.join(top, "systemd"), os.path.join(top, "unified")
        os.mkdir(self.named)
        os.mkdir(self.unified)
        self.cgroup = os.path.join(top, "cgroup")
        with open(self.cgroup, "w") as f:
            f.write("9:name=systemd:/\n0::/ci\n")
        self.mountinfo = os.path.join(top, "mountinfo")
        with open(self.mountinfo, "w") as f:
            f.write(f"45 36 0:41 / {self.named} rw - cgroup cgroup rw,name=systemd\n"
                    f"46 36 0:42 / {self.unified} rw - cgroup2 cgroup2 rw\n")

    def tearDown(self):
        self.top.cleanup()

    def group(self, name="yuntai-boot-test"):
        return BootGroup(name, self.cgroup, self.mountinfo)

    def test_made_only_where_the_caller_is_at_the_root_entered_and_removed(self):
        group = self.group()
        own = os.path.join(self.named, "yuntai-boot-test")
        self.assertEqual(group.directories, [own])
        self.assertIsNone(group.reason)
        group.enter()
        with open(os.path.join(own, "cgroup.procs")) as f:
            self.assertEqual(f.read(), str(os.getpid()))
        # What a container leaves below it goes too (a real cgroup directory's files
        # go with its rmdir; the fake's are taken away first).
        os.makedirs(os.path.join(own, "payload", "init.scope"))
        os.remove(os.path.join(own, "cgroup.procs"))
        self.assertTrue(group.remove())
        self.assertEqual(os.listdir(self.named), [])
        self.assertEqual(group.directories, [])

    def test_a_group_already_there_is_used(self):
        os.mkdir(os.path.join(self.named, "yuntai-boot-test"))
        self.assertEqual(self.group().directories, [os.path.join(self.named, "yuntai-boot-test")])

    def test_a_group_that_cannot_be_made_says_why(self):
        os.rmdir(self.named)  # its mount point gone: mkdir fails
        group = self.group()
        self.assertEqual(group.directories, [])
        self.assertIn(self.named, group.reason)

    def test_a_group_that_stays_is_reported(self):
        group = self.group()
        with open(os.path.join(group.directories[0], "still-here"), "w"):
            pass
        self.assertFalse(group.remove(timeout=0.2))
        self.assertEqual(group.directories, [os.path.join(self.named, "yuntai-boot-test")])


if __name__ == "__main__":
    unittest.main()
