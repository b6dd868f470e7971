"""A cgroup of its own for a process that boots a container.

`systemd-nspawn --keep-unit` makes the container's groups (payload, supervisor) below
the group its caller sits in. In the root group of a hybrid host (cgroup v1 with a
name=systemd hierarchy, cgroup2 beside it) it cannot: "Failed to attach ... to compat
systemd cgroup //payload". So every hierarchy in which the caller sits at the root, the
named v1 ones and the cgroup2 one, gets a group of the booting process's own; elsewhere
the caller's group is left as it is (a service or scope manager already gave it one).
"""

import os
import time

PREFIX = "yuntai-boot-"


def hierarchies(proc_cgroup, mountinfo):
    """(mount point, path of the caller's group) of each named v1 hierarchy and of the
    cgroup2 one, from the texts of /proc/self/cgroup and /proc/self/mountinfo. Only a
    mount of a hierarchy's root counts, and only where no later mount hides it (cgroup2
    mounted over a hybrid layout in a mount namespace of its own, say)."""
    paths = {}  # "name=systemd" or "" (cgroup2) -> the caller's group
    for line in proc_cgroup.splitlines():
        number, controllers, path = line.split(":", 2)
        if number == "0" and controllers == "":
            paths[""] = path
        else:
            for c in controllers.split(","):
                if c.startswith("name="):
                    paths[c] = path
    mounts = []  # (mount point, key), in the order they were mounted
    for line in mountinfo.splitlines():
        fields = line.split()
        if "-" not in fields[6:]:
            continue
        dash = fields.index("-", 6)
        root, point = fields[3], fields[4].replace("\\040", " ")
        fstype, options = fields[dash + 1], fields[dash + 3].split(",")
        key = None
        if fstype == "cgroup2":
            key = ""
        elif fstype == "cgroup":
            key = next((o for o in options if o.startswith("name=")), None)
        mounts.append((point, key if root == "/" else None))
    found = {}  # the same keys -> (mount point, group): the first visible mount of each
    for i, (point, key) in enumerate(mounts):
        hidden = any(later == point or point.startswith(later.rstrip("/") + "/")
                     for later, _ in mounts[i + 1:])
        if key in paths and key not in found and not hidden:
            found[key] = (point, paths[key])
    return list(found.values())


class BootGroup:
    """The groups made for one booting process; `enter` (run in the child before exec)
    moves the calling process into them, `remove` takes them away once it has ended.
    `reason` says why no group could be made where one was needed, else it is None."""

    def __init__(self, name=None, proc_cgroup="/proc/self/cgroup",
                 mountinfo="/proc/self/mountinfo"):
        name = name or f"{PREFIX}{os.getpid()}"
        self.directories, self.reason = [], None
        try:
            with open(proc_cgroup) as f:
                own = f.read()
            with open(mountinfo) as f:
                mounts = f.read()
        except OSError as error:
            self.reason = f"cannot read the process's cgroups ({error})"
            return
        for point, path in hierarchies(own, mounts):
            if path != "/":
                continue
            directory = os.path.join(point, name)
            try:
                os.mkdir(directory)
            except FileExistsError:
                pass
            except OSError as error:
                self.reason = f"cannot make a cgroup in {point} ({error.strerror})"
                continue
            self.directories.append(directory)

    def enter(self):
        pid = str(os.getpid())
        for directory in self.directories:
            with open(os.path.join(directory, "cgroup.procs"), "w") as f:
                f.write(pid)

    def remove(self, timeout=5.0):
        """Every group made, with what the container left below it, deepest first; the
        last processes of a container may take a moment to leave. False when one stays."""
        deadline = time.monotonic() + timeout
        left = []
        for directory in self.directories:
            while True:
                try:
                    for below, subdirs, _ in os.walk(directory, topdown=False):
                        os.rmdir(below)
                    break
                except FileNotFoundError:
                    break
                except OSError:
                    if time.monotonic() > deadline:
                        left.append(directory)
                        break
                    time.sleep(0.1)
        self.directories = left
        return not left
