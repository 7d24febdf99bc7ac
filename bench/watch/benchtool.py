#!/usr/bin/env python3
"""Helpers of the watch benchmarks (rest_move.sh, idle.sh), each a subcommand:

    benchtool.py tree FOLDER FOLDERS FILES        left-over files: FOLDERS folders
                                                  "album N" of FILES empty files
                                                  "cover M.jpg", dated a minute back
    benchtool.py run PROGRAM [ARGUMENT]...         runs it (output discarded) and
                                                  prints "WALL CPU STATUS": seconds
                                                  from start to exit, and the user
                                                  plus system time of the process
    benchtool.py cpu PID...                        a line per process: the processor
                                                  time it has used so far, in
                                                  seconds, and how many times it
                                                  has been given the processor (all
                                                  its threads; from
                                                  /proc/PID/task/*/schedstat)
    benchtool.py median NUMBER...                  the median
    benchtool.py latency PROGRAM INCOMING SOURCE COUNT
                                                  the time from each file's last
                                                  write to its move (see below)
"""
import os
import resource
import select
import statistics
import subprocess
import sys
import time


def tree(folder, folders, files):
    settled = time.time() - 60
    for d in range(folders):
        album = os.path.join(folder, f"album {d}")
        os.makedirs(album, exist_ok=True)
        for f in range(files):
            path = os.path.join(album, f"cover {f}.jpg")
            with open(path, "wb"):
                pass
            os.utime(path, (settled, settled))


def run(argv):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    status = subprocess.call(argv, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
    print(f"{wall:.6f} {cpu:.6f} {status}")


def cpu_use(pid):
    nanoseconds = 0
    slices = 0
    task_dir = f"/proc/{pid}/task"
    for task in os.listdir(task_dir):
        try:
            with open(f"{task_dir}/{task}/schedstat") as f:
                fields = f.read().split()
            nanoseconds += int(fields[0])
            slices += int(fields[2])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended between the listing and the reading
    return nanoseconds / 1e9, slices


def watch_lines(fd):
    """A reader of the lines a program writes to the pipe fd: called with a
    deadline, it yields (time of arrival, line) until the deadline passes or the
    pipe closes."""
    buffered = b""

    def lines(deadline):
        nonlocal buffered
        while True:
            while b"\n" in buffered:
                line, buffered = buffered.split(b"\n", 1)
                yield time.time(), line.decode("utf-8", "replace")
            left = deadline - time.time()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                return
            chunk = os.read(fd, 65536)
            if not chunk:
                return
            buffered += chunk

    return lines


def latency(program, incoming, source, count):
    """Starts `PROGRAM watch` on an empty incoming folder, waits until it has
    walked it, then writes COUNT copies of SOURCE into it at once, named as
    make_incoming.py names its untagged files ("NN - artist - title.mp3", so the
    watch files each under a recognised name). The moment of each file's last
    write is its modification time; the moment of its move is when the watch
    prints its "... (0)MOVED" line, which follows the file's "NAME --> ..." line
    and the move itself at once (every log line is flushed). Prints a line per
    file: its latency, and the part of it after the whole second at which the
    watch's settle rule (3 seconds, counted in whole seconds of the clock) let
    it go, in seconds; or "missing NAME" for a file not moved within a minute."""
    watch = subprocess.Popen([program, "watch"], stdout=subprocess.PIPE)
    lines = watch_lines(watch.stdout.fileno())
    try:
        for _, text in lines(time.time() + 30):
            if text.endswith("standby..."):
                break
        time.sleep(2.5)  # the first tick, which walks the empty folder, is over
        with open(source, "rb") as f:
            data = f.read()
        names = [f"{i % 99 + 1:02d} - artist {i % 10} - title number {i}.mp3" for i in range(count)]
        written = {}
        for name in names:
            path = os.path.join(incoming, name)
            with open(path, "wb") as f:
                f.write(data)
            written[name] = os.stat(path).st_mtime_ns / 1e9
        moved = {}
        pending = None
        for now, text in lines(time.time() + 60):
            text = text.split("\t", 1)[-1]
            if " --> " in text:
                pending = text.split(" --> ", 1)[0]
            elif text.endswith(" (0)MOVED") and pending in written:
                moved[pending] = now
                pending = None
            if len(moved) == count:
                break
    finally:
        watch.terminate()
        watch.wait()
    for name in names:
        if name in moved:
            settled = int(written[name]) + 3
            print(f"{moved[name] - written[name]:.3f} {moved[name] - settled:.3f}")
        else:
            print(f"missing {name}")


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "tree":
        tree(args[0], int(args[1]), int(args[2]))
    elif command == "run":
        run(args)
    elif command == "cpu":
        for pid in args:
            seconds, slices = cpu_use(pid)
            print(f"{seconds:.6f} {slices}")
    elif command == "median":
        print(f"{statistics.median(float(a) for a in args):.6f}")
    elif command == "latency":
        latency(args[0], args[1], args[2], int(args[3]))
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main()
