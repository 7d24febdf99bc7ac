#!/usr/bin/python3
"""Every write of a user's file on a full disk and on a read-only mount.

    full_disk_test.py PROBE FIXTURES

Runs itself again inside a mount namespace of its own (unshare), mounts a small
tmpfs, and tries each write (see WriteProbe.cpp) there: once with the file
system filled to the last byte, once mounted read-only. A write either succeeds
with the new file in place or fails with a text saying why; in every case the
user's file keeps its old bytes unless the write succeeded, nothing is lost, no
temporary file is left, and nothing hangs.

Exit codes: 0 passed; 1 a case failed; 77 mounting is not allowed here.
"""

import os
import shutil
import subprocess
import sys

from killsupport import read

TIMEOUT = 60


def fill(mount):
    """Fills the file system to its last byte."""
    for name, size in (("filler", 4096), ("crumbs", 1)):
        fd = os.open(os.path.join(mount, name), os.O_WRONLY | os.O_CREAT)
        try:
            while True:
                os.write(fd, b"\0" * size)
        except OSError:
            pass
        finally:
            os.close(fd)


def cases(fixtures, mount):
    src = os.path.join(mount, "in")
    other = os.path.join("/", "tmp", "sorvanto-full-disk-%d" % os.getpid())
    return [
        # name, fixture, where the file lies, probe arguments, files that must keep their bytes on failure
        ("tag in place", "analysis/complete.mp3", src, ["id3-inplace", "{file}"]),
        ("tag rebuilt", "analysis/complete.mp3", src, ["id3-rebuild", "{file}"]),
        ("tag larger than a page", "mpeg/id3v2_big.mp3", src, ["id3-large", "{file}"]),
        ("ogg rewrite", "analysis/band-song.ogg", src, ["ogg-rewrite", "{file}"]),
        ("opus comment", "opus/tagged.opus", src, ["opus-comment", "{file}"]),
        ("flac comment in padding", "flac/tagged.flac", src, ["flac-comment", "{file}"]),
        ("flac comment rebuilt", "flac/nopad.flac", src, ["flac-comment", "{file}"]),
        ("mp4 name, moov last", "mp4/aac-tagged.m4a", src, ["mp4-name", "{file}"]),
        ("mp4 name, moov first", "mp4/aac-faststart.m4a", src, ["mp4-name", "{file}"]),
        ("move within", "analysis/complete.mp3", src, ["move", "{file}", os.path.join(mount, "out", "moved.mp3")]),
        ("move into it from another file system", "analysis/complete.mp3", other,
         ["move", "{file}", os.path.join(mount, "out", "moved.mp3")]),
        ("trash", "analysis/complete.mp3", src, ["trash", "{file}"]),
        ("deleted folder", "analysis/complete.mp3", src, ["deleted", "{file}", os.path.join(mount, "in", "Deleted")]),
    ]


def temporaries(top):
    found = []
    for folder, dirs, files in os.walk(top):
        found += [os.path.join(folder, n) for n in files if ".sorvanto-" in n]
    return found


def inside(probe, fixtures, mount):
    failures = []
    for readonly in (False, True):
        for name, fixture, folder, args in cases(fixtures, mount):
            label = "%s on a %s" % (name, "read-only mount" if readonly else "full disk")
            subprocess.run(["umount", mount], stderr=subprocess.DEVNULL)
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", mount], check=True)
            os.makedirs(os.path.join(mount, "in"))
            os.makedirs(os.path.join(mount, "out"))
            os.makedirs(folder, exist_ok=True)
            file = os.path.join(folder, "song" + os.path.splitext(fixture)[1])
            shutil.copyfile(os.path.join(fixtures, fixture), file)
            old = read(file)
            if readonly:
                subprocess.run(["mount", "-o", "remount,ro", mount], check=True)
            else:
                fill(mount)
            argv = [a.format(file=file) for a in args]
            try:
                r = subprocess.run([probe] + argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   timeout=TIMEOUT, env=dict(os.environ, XDG_DATA_HOME=os.path.join(mount, "home")))
            except subprocess.TimeoutExpired:
                failures.append("%s: hangs" % label)
                continue
            said = r.stdout.decode(errors="replace").strip()
            if r.returncode == 0:
                # A success must have done the whole write: the file is gone
                # from its place (moves) or changed (tags).
                if args[0] in ("move", "trash", "deleted"):
                    if read(file) is not None:
                        failures.append("%s: reported success, the file is still there" % label)
                elif read(file) == old:
                    failures.append("%s: reported success, the file is unchanged" % label)
            else:
                if not said:
                    failures.append("%s: failed without saying why" % label)
                if read(file) != old:
                    failures.append("%s: failed and the file changed" % label)
            left = temporaries(mount) + temporaries(folder)
            if left:
                failures.append("%s: left %s" % (label, left))
            print("%s: %s" % (label, "written" if r.returncode == 0 else "refused: " + said))
            if folder != os.path.join(mount, "in"):
                shutil.rmtree(folder, ignore_errors=True)
    subprocess.run(["umount", mount], stderr=subprocess.DEVNULL)
    for f in failures:
        print(f)
    return 1 if failures else 0


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--inside":
        return inside(sys.argv[2], sys.argv[3], sys.argv[4])
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    probe, fixtures = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    mount = "/tmp/sorvanto-full-disk-mount-%d" % os.getpid()
    os.makedirs(mount, exist_ok=True)
    try:
        if shutil.which("unshare") is None or subprocess.run(
                ["unshare", "-m", "--propagation", "private", "mount", "-t", "tmpfs", "tmpfs", mount],
                stderr=subprocess.DEVNULL).returncode != 0:
            print("mounting a file system is not allowed here", file=sys.stderr)
            return 77
        return subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, os.path.abspath(__file__),
                               "--inside", probe, fixtures, mount]).returncode
    finally:
        os.rmdir(mount)


if __name__ == "__main__":
    sys.exit(main())
