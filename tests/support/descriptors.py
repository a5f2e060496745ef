#!/usr/bin/env python3
"""Looks at a running program's descriptors, and at those of the processes it started, for anything
the program let another process inherit. Linux /proc and kcmp(2); run with the right to trace the
processes (the same user, or root).

  descriptors.py inheritable PID     the program's descriptors above standard error that lack
                                     close-on-exec (any one of them passes into every process the
                                     program or a library starts, and across an exec), but for
                                     libraries' read handles on system files (see SYSTEM_FILES)
  descriptors.py shared PID          descriptors of PID's descendants that are the very same open
                                     file, socket or pipe as one PID holds (system files aside)
  descriptors.py snapshot PID FILE   notes PID's sockets and pipes
  descriptors.py crossed PID FILE    those of the snapshot that PID still holds (after an exec, they
                                     crossed it) and files PID holds open more than once
Each check prints what it finds, one line each, and exits 1 when it finds anything.
"""
import ctypes
import os
import sys

O_CLOEXEC = 0o2000000
KCMP_FILE = 0
SYS_KCMP = {"x86_64": 312, "aarch64": 272}.get(os.uname().machine, 312)
libc = ctypes.CDLL(None, use_errno=True)


def fds(pid):
    """{fd: link target} of a process; descriptors that close meanwhile are left out."""
    out = {}
    try:
        names = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return out
    for name in names:
        try:
            out[int(name)] = os.readlink(f"/proc/{pid}/fd/{name}")
        except OSError:
            pass
    return out


def flags(pid, fd):
    try:
        with open(f"/proc/{pid}/fdinfo/{fd}") as f:
            for line in f:
                if line.startswith("flags:"):
                    return int(line.split()[1], 8)
    except OSError:
        pass
    return None


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def descendants(pid):
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(name))
    out, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def same_file(pid1, fd1, pid2, fd2):
    return libc.syscall(SYS_KCMP, pid1, pid2, KCMP_FILE, fd1, fd2) == 0


# Libraries keep read handles on system files (the web engine's memory monitor on /proc/meminfo
# and the cgroup's limits, its random source on /dev/urandom) without close-on-exec, some of them
# opened on the engine's own threads just before it starts a process: those are the engine's, hold
# nothing of the program and are left out. Everything else, every socket, pipe, event descriptor
# and file, must have the flag from the moment it is opened, and none may reach a child.
SYSTEM_FILES = ("/proc/", "/sys/", "/dev/")


def inheritable(pid):
    found = []
    for fd, target in sorted(fds(pid).items()):
        f = flags(pid, fd)
        if target.startswith(SYSTEM_FILES):
            continue
        if fd > 2 and f is not None and not f & O_CLOEXEC:
            found.append(f"{pid} fd {fd} -> {target} lacks close-on-exec")
    return found


def shared(pid):
    mine = fds(pid)
    found = []
    for child in descendants(pid):
        for cfd, target in sorted(fds(child).items()):
            if cfd <= 2 or target.startswith(SYSTEM_FILES):
                continue  # standard streams are handed down on purpose
            for fd in mine:
                if same_file(child, cfd, pid, fd):
                    found.append(f"{comm(child)} {child} fd {cfd} -> {target} is the program's fd {fd}")
                    break
    return found


def kernel_objects(pid):
    """{link target} of sockets and pipes: each names one object by its inode number."""
    return {t for t in fds(pid).values() if t.startswith(("socket:", "pipe:"))}


def snapshot(pid, path):
    with open(path, "w") as f:
        f.write("\n".join(sorted(kernel_objects(pid))))
    return []


def crossed(pid, path):
    with open(path) as f:
        before = set(f.read().split("\n")) - {""}
    found = [f"{pid} still holds {t} of the image before" for t in sorted(kernel_objects(pid) & before)]
    files = {}
    for fd, target in fds(pid).items():
        if fd > 2 and target.startswith("/") and not target.startswith(("/dev/", "/memfd:")):
            files.setdefault(target, []).append(fd)
    found += [f"{pid} holds {t} open {len(v)} times (fds {sorted(v)})" for t, v in sorted(files.items()) if len(v) > 1]
    return found


def main():
    what, pid = sys.argv[1], int(sys.argv[2])
    checks = {"inheritable": lambda: inheritable(pid), "shared": lambda: shared(pid),
              "snapshot": lambda: snapshot(pid, sys.argv[3]), "crossed": lambda: crossed(pid, sys.argv[3])}
    found = checks[what]()
    for line in found:
        print(line)
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
