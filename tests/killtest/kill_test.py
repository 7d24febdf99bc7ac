#!/usr/bin/python3
"""Kills a write of a user's file at every system call and checks what is left.

    kill_test.py PROBE FIXTURES

For each kind of write (see WriteProbe.cpp) the write first runs whole under
strace, which lists its system calls. Then it runs again once for every system
call from the first open of the user's file on, killed by strace just as that
call starts (-e inject=NAME:signal=SIGKILL:when=K). After every kill the file
must hold exactly its old bytes or exactly its new ones, no file may be missing,
and anything else left in the folder must be a temporary file of ours, which the
cleanup of the next start then removes.

Exit codes: 0 every kill point passed; 1 a kill point failed; 77 strace missing or
not allowed to trace.
"""

import os
import shutil
import sys
import tempfile

from killsupport import TEMP_NAME, calls, killed, read, run, second_file_system, strace_unusable, traced


def syscalls_from_first_open(trace, target):
    """(name, index) of every call from the first one naming target on, index
    counting that name's calls from the start of the program (1-based)."""
    started = False
    points = []
    quoted = '"%s"' % target
    for name, index, arguments in calls(trace):
        if not started and quoted in arguments:
            started = True
        if started:
            points.append((name, index))
    return points


class Case:
    def __init__(self, name, args, fixture, folder, across=None):
        self.name = name
        self.args = args          # the probe's arguments, with {file} and {target}
        self.fixture = fixture
        self.folder = folder      # where the file lies
        self.across = across      # for a move: the target's folder


def prepare(case, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    src_dir = os.path.join(work, "src")
    os.makedirs(src_dir)
    if case.across:
        dst_dir = tempfile.mkdtemp(dir=case.across)
    else:
        dst_dir = os.path.join(work, "dst")
        os.makedirs(dst_dir)
    ext = os.path.splitext(case.fixture)[1]
    file = os.path.join(src_dir, "UndoRename.sh" if ext == ".sh" else "song" + ext)
    shutil.copyfile(case.fixture, file)
    second = os.path.join(src_dir, "second" + ext)
    if any("{second}" in a for a in case.args):
        shutil.copyfile(case.fixture, second)
    target = os.path.join(dst_dir, "moved" + ext)
    args = [a.format(file=file, target=target, second=second) for a in case.args]
    return file, target, src_dir, dst_dir, args


def leftovers(folder, keep):
    return sorted(n for n in os.listdir(folder) if n not in keep)


def check_case(probe, case, work):
    file, target, src_dir, dst_dir, args = prepare(case, work)
    old = read(file)
    trace_path = os.path.join(work, "..", case.name + ".trace")
    r = traced([probe] + args, trace_path)
    if r.returncode != 0:
        return ["%s: the write failed without a kill: %s" % (case.name, r.stderr.decode())]
    moving = case.args[0] == "move"
    new = read(target) if moving else read(file)
    second = os.path.join(src_dir, "second" + os.path.splitext(file)[1])
    second_new = read(second)
    with open(trace_path) as f:
        points = syscalls_from_first_open(f.read(), file)
    if dst_dir.startswith(work) is False:
        shutil.rmtree(dst_dir, ignore_errors=True)

    failures = []
    for name, when in points:
        file, target, src_dir, dst_dir, args = prepare(case, work)
        killed([probe] + args, name, when)
        at = "%s killed at %s #%d" % (case.name, name, when)
        if moving:
            src, dst = read(file), read(target)
            whole = (src == old and dst is None) or (src is None and dst == new)
            # Across file systems the copy is linked in before the source is
            # removed: a kill between the two leaves both, whole and equal.
            doubled = case.across and src == old and dst == new
            if not (whole or doubled):
                failures.append("%s: source %s, target %s" % (
                    at, "gone" if src is None else "%d bytes" % len(src),
                    "gone" if dst is None else "%d bytes" % len(dst)))
        else:
            now = read(file)
            if now != old and now != new:
                failures.append("%s: the file is neither old nor new (%s)" % (
                    at, "gone" if now is None else "%d bytes" % len(now)))
            if second_new is not None and read(second) not in (old, second_new):
                failures.append("%s: the second file is neither old nor new" % at)
        keep_src = {os.path.basename(file), os.path.basename(second)}
        for folder, keep in ((src_dir, keep_src), (dst_dir, {os.path.basename(target)})):
            rest = leftovers(folder, keep)
            strange = [n for n in rest if not TEMP_NAME.match(n)]
            if strange:
                failures.append("%s: left %s in %s" % (at, strange, folder))
            if rest:
                r = run([probe, "cleanup", folder])
                if leftovers(folder, keep):
                    failures.append("%s: the next start leaves %s" % (at, leftovers(folder, keep)))
        if case.across:
            shutil.rmtree(dst_dir, ignore_errors=True)
    print("%s: %d kill points%s" % (case.name, len(points), "" if not failures else ", %d failed" % len(failures)))
    return failures


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    probe, fixtures = sys.argv[1], sys.argv[2]
    skip = strace_unusable()
    if skip:
        print(skip, file=sys.stderr)
        return 77
    base = tempfile.mkdtemp(prefix="sorvanto-kill-")
    work = os.path.join(base, "work")
    cases = [
        Case("tag-in-place", ["id3-inplace", "{file}"], os.path.join(fixtures, "analysis/complete.mp3"), work),
        Case("tag-rebuild", ["id3-rebuild", "{file}"], os.path.join(fixtures, "analysis/complete.mp3"), work),
        Case("tag-larger-than-a-page", ["id3-large", "{file}"], os.path.join(fixtures, "mpeg/id3v2_big.mp3"), work),
        Case("ogg-rewrite", ["ogg-rewrite", "{file}"], os.path.join(fixtures, "analysis/band-song.ogg"), work),
        Case("opus-comment", ["opus-comment", "{file}"], os.path.join(fixtures, "opus/tagged.opus"), work),
        # With padding the new comments take its room; without, the file is rebuilt.
        Case("flac-comment-in-padding", ["flac-comment", "{file}"], os.path.join(fixtures, "flac/tagged.flac"), work),
        Case("flac-comment-rebuild", ["flac-comment", "{file}"], os.path.join(fixtures, "flac/nopad.flac"), work),
        # moov behind the samples (it grows at the end), and in front of them
        # (the file is rebuilt with every chunk offset shifted).
        Case("mp4-name-moov-last", ["mp4-name", "{file}"], os.path.join(fixtures, "mp4/aac-tagged.m4a"), work),
        Case("mp4-name-moov-first", ["mp4-name", "{file}"], os.path.join(fixtures, "mp4/aac-faststart.m4a"), work),
        Case("oggflac-rewrite", ["ogg-rewrite", "{file}"], os.path.join(fixtures, "oggflac/tagged.oga"), work),
        Case("mp4-rewrite", ["mp4-rewrite", "{file}"], os.path.join(fixtures, "mp4/aac-faststart.m4a"), work),
        Case("tag-rebuilds-in-one-batch", ["batch", "{file}", "{second}"],
             os.path.join(fixtures, "analysis/complete.mp3"), work),
        Case("move", ["move", "{file}", "{target}"], os.path.join(fixtures, "analysis/complete.mp3"), work),
        Case("undo-script-append", ["undo-append", "{file}"], os.path.join(fixtures, "undo/UndoRename.sh"), work),
    ]
    shm = second_file_system(base)
    if shm:
        cases.append(Case("move-across-file-systems", ["move", "{file}", "{target}"],
                          os.path.join(fixtures, "analysis/complete.mp3"), work, across=shm))
    else:
        print("move-across-file-systems: skipped, no second file system at /dev/shm")
    failures = []
    try:
        for case in cases:
            failures += check_case(probe, case, work)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
