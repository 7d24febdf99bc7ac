#!/usr/bin/python3
"""Kills the writers of the journal of changes at every system call that
changes the disk, and checks that nothing is lost or done twice.

    journal_kill_test.py SORVANTO FIXTURES

Two writers, the program itself in a home of the test's own: a watch pass
(sorvanto watch --once) over a small incoming tree whose songs get their tags
repaired (ID3v2 and Ogg), one a Double ID of another, one set aside into
"Deleted", with undo scripts; and the undo of that pass (sorvanto undo --last).
Each runs whole under strace once, which lists its system calls; then once for
every call that changes the disk (a write, a rename, a link or unlink, a file
created, a folder made or removed, a flush, a change of permissions or times),
killed by strace as that call starts. A kill at a call that only reads leaves
the disk as a kill at the next changing call does, so these are the points
that matter.

After a killed pass the watch starts again (it looks at what the kill cut short
and writes it down, then files the rest in a run of its own); after a killed
undo nothing starts. Then the journal reads (sorvanto history exits 0), and
undoing every run, newest first, puts back every file of the incoming tree,
name and bytes, and leaves no file in the processed tree; undoing them again
takes back nothing: nothing is undone twice.

Exit codes: 0 every kill point passed; 1 a kill point failed; 77 strace missing
or not allowed to trace.
"""

import json
import os
import shutil
import sys
import tempfile
import time

from killsupport import calls, killed, run, second_file_system, strace_unusable, traced

# Calls that change what is on the disk; open calls only when they create or
# cut a file.
CHANGING = {
    "write", "pwrite64", "writev", "pwritev", "pwritev2", "rename", "renameat", "renameat2", "link", "linkat",
    "unlink", "unlinkat", "mkdir", "mkdirat", "rmdir", "ftruncate", "truncate", "fsync", "fdatasync",
    "sync_file_range", "fchmod", "fchmodat", "chmod", "fchown", "fchownat", "utimensat", "copy_file_range",
    "symlink", "symlinkat", "fallocate",
}
OPENS = {"open", "openat", "creat"}

SONGS = [  # fixture, where it is dropped in the incoming tree
    ("analysis/untagged.mp3", "In/Rock/01 - Band - Song.mp3"),
    ("analysis/complete.mp3", "In/Rock/complete.mp3"),
    ("analysis/title-split.ogg", "In/02 - x.ogg"),
    ("mpeg/mpeg2_22k.mp3", "In/Live/03 - Band - Low.mp3"),
]


def environment(home):
    env = dict(os.environ)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_STATE_HOME=os.path.join(home, "state"), LC_ALL="C.UTF-8")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def files(root):
    """Every file below root (hidden ones too) → its bytes; names as bytes."""
    found = {}
    root = os.fsencode(root)
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


_settings = {}


def fresh_home(base, out, sorvanto, fixtures):
    shutil.rmtree(base, ignore_errors=True)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(os.path.join(base, "In"))
    past = time.time() - 60
    for fixture, name in SONGS:
        path = os.path.join(base, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copyfile(os.path.join(fixtures, fixture), path)
        os.utime(path, (past, past))
    env = environment(base)
    # The settings are stored by the program once per place, then copied.
    config = os.path.join(base, "config")
    if (base, out) in _settings:
        shutil.copytree(_settings[(base, out)], config)
        return env
    r = run([sorvanto, "settings", "CheckDir=%s/In/" % base, "ProcessedDir=%s/" % out, "CreateUndoFile=1",
             "MinKBps=32", "DontDelete=1"], env)
    if r.returncode != 0:
        raise RuntimeError("settings: " + r.stderr.decode())
    stored = os.path.join(os.path.dirname(base), "settings-%d" % len(_settings))
    shutil.rmtree(stored, ignore_errors=True)
    shutil.copytree(config, stored)
    _settings[(base, out)] = stored
    return env


def kill_points(trace_path):
    """(name, index) of every changing call, index counting that name's calls
    from the start of the program (1-based), as strace's when= counts them."""
    with open(trace_path, errors="replace") as f:
        trace = f.read()
    return [(name, index) for name, index, arguments in calls(trace)
            if name in CHANGING or (name in OPENS and ("O_CREAT" in arguments or "O_TRUNC" in arguments))]


def check_after(sorvanto, env, home, out, original, at, restart):
    """The journal reads; with restart, a watch starts again (it looks at what
    the kill cut short, then files what is left in a run of its own); undoing
    every run, newest first, puts everything back; undoing them again takes
    back nothing."""
    failures = []
    # The lock the killed program held is taken over by a later one: at once
    # when it names the dead process, some seconds later when the kill came
    # before the process had written itself into it. "Later" is made so here.
    lock = os.path.join(home, "config/Kelmor/Sorvanto.lock")
    if os.path.exists(lock):
        past = time.time() - 60
        os.utime(lock, (past, past))
    if restart:
        again = run([sorvanto, "watch", "--once"], env)
        if again.returncode != 0:
            failures.append("%s: the restarted watch exits %d: %s" % (at, again.returncode, again.stderr.decode()))
    history = run([sorvanto, "history", "--json"], env)
    if history.returncode != 0:
        failures.append("%s: history exits %d: %s" % (at, history.returncode, history.stderr.decode().strip()))
    runs = [json.loads(line)["run"] for line in history.stdout.decode().splitlines() if line.strip()]
    for attempt in ("undo", "second undo"):
        for run_id in reversed(runs):
            undo = run([sorvanto, "undo", "--run", run_id], env)
            if undo.returncode != 0:
                failures.append("%s: the %s of run %s exits %d: %s%s" % (
                    at, attempt, run_id, undo.returncode, undo.stdout.decode(), undo.stderr.decode()))
            if attempt == "second undo" and b"nothing left to take back" not in undo.stdout:
                failures.append("%s: the second undo took something back: %s" % (at, undo.stdout.decode()))
        now = files(os.path.join(home, "In"))
        if now != original:
            missing = sorted(set(original) - set(now))
            extra = sorted(set(now) - set(original))
            changed = sorted(n for n in set(now) & set(original) if now[n] != original[n])
            failures.append("%s: after the %s the incoming tree differs: missing %s, extra %s, changed %s" % (
                at, attempt, missing, extra, changed))
            break
        left = files(out)
        if left:
            failures.append("%s: after the %s the processed tree holds %s" % (at, attempt, sorted(left)))
            break
    return failures


def watch_case(sorvanto, fixtures, base, out):
    home = os.path.join(base, "home")
    env = fresh_home(home, out, sorvanto, fixtures)
    original = files(os.path.join(home, "In"))
    trace = os.path.join(base, "watch.trace")
    r = traced([sorvanto, "watch", "--once"], trace, env)
    if r.returncode != 0 or files(os.path.join(home, "In")):
        return ["watch: the pass failed without a kill: " + r.stderr.decode()], 0
    points = kill_points(trace)
    failures = []
    for name, when in points:
        env = fresh_home(home, out, sorvanto, fixtures)
        killed([sorvanto, "watch", "--once"], name, when, env)
        failures += check_after(sorvanto, env, home, out, original, "watch killed at %s #%d" % (name, when), True)
    return failures, len(points)


def undo_case(sorvanto, fixtures, base, out):
    # Each kill starts from a filing pass of its own: an undo may write a tag
    # back in place, so the filed files cannot be shared between kill points.
    home = os.path.join(base, "home")

    def filed():
        env = fresh_home(home, out, sorvanto, fixtures)
        r = run([sorvanto, "watch", "--once"], env)
        if r.returncode != 0:
            raise RuntimeError("undo: the pass failed: " + r.stderr.decode())
        return env

    fresh_home(home, out, sorvanto, fixtures)
    original = files(os.path.join(home, "In"))
    env = filed()
    trace = os.path.join(base, "undo.trace")
    r = traced([sorvanto, "undo", "--last"], trace, env)
    if r.returncode != 0 or files(os.path.join(home, "In")) != original:
        return ["undo: the undo failed without a kill: " + r.stdout.decode() + r.stderr.decode()], 0
    points = kill_points(trace)
    failures = []
    for name, when in points:
        env = filed()
        killed([sorvanto, "undo", "--last"], name, when, env)
        failures += check_after(sorvanto, env, home, out, original, "undo killed at %s #%d" % (name, when), False)
    return failures, len(points)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    sorvanto, fixtures = sys.argv[1], sys.argv[2]
    skip = strace_unusable()
    if skip:
        print(skip, file=sys.stderr)
        return 77
    base = tempfile.mkdtemp(prefix="sorvanto-journal-kill-")
    cases = [("watch pass", watch_case, os.path.join(base, "Out")), ("undo", undo_case, os.path.join(base, "Out"))]
    # The processed folder on another file system: moves copy, flush, link in
    # and remove, and a kill may leave a copy behind.
    shm = second_file_system(base)
    across = None
    if shm:
        across = tempfile.mkdtemp(prefix="sorvanto-journal-kill-", dir=shm)
        # The restarted watch files what the killed one left; undoing both
        # runs newest first moves each file back across the file systems.
        cases += [("watch pass, processed folder on another file system", watch_case, os.path.join(across, "Out")),
                  ("undo, processed folder on another file system", undo_case, os.path.join(across, "Out"))]
    else:
        print("processed folder on another file system: skipped, no second file system at /dev/shm")
    failures = []
    try:
        for name, case, out in cases:
            found, points = case(sorvanto, fixtures, base, out)
            print("%s: %d kill points%s" % (name, points, "" if not found else ", %d failures" % len(found)))
            failures += found
    finally:
        shutil.rmtree(base, ignore_errors=True)
        if across:
            shutil.rmtree(across, ignore_errors=True)
    for f in failures[:40]:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
