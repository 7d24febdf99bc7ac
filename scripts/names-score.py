#!/usr/bin/env python3
"""How well sorvanto reads artist, title, track and album from real file names.

Creates each path of tests/fixtures/names/real_names.tsv as an empty file under a
temporary incoming folder (with a temporary HOME, so no real settings are read or
written), runs 'sorvanto analyse --set ForceFilenameRecogn=1' on all of them and
compares the records with what a person reads in each name.

Usage: names-score.py [PROGRAM] [--table FILE] [--verbose]
  PROGRAM    the sorvanto program (default build/src/cli/sorvanto)
  --table    the table of names (default tests/fixtures/names/real_names.tsv)
  --verbose  one line per row that is not read right, with what was expected

It measures and always exits 0; it is not a test.
"""

import argparse
import collections
import json
import os
import subprocess
import sys
import tempfile
import unicodedata

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def ReadTable(path):
    """The rows of the table as dicts; the first line is the header, # starts a comment."""
    rows = []
    header = None
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if header is None:
                header = fields
                continue
            if len(fields) != len(header):
                sys.exit(f"{path}:{number}: {len(fields)} fields, expected {len(header)}")
            row = dict(zip(header, fields))
            row["track"] = int(row["track"])
            row["line"] = number
            rows.append(row)
    return rows


def Text(value):
    """Names compared as NFC text without surrounding blanks: file names may come decomposed."""
    return unicodedata.normalize("NFC", str(value if value is not None else "")).strip()


def Analyse(program, rows):
    """The analyse record of each row (None where none came back), in table order."""
    with tempfile.TemporaryDirectory(prefix="names-score.") as scratch:
        home = os.path.join(scratch, "home")
        incoming = os.path.join(scratch, "incoming")
        processed = os.path.join(scratch, "processed")
        for folder in (home, incoming, processed):
            os.makedirs(folder)
        env = dict(os.environ)
        env.update(HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_STATE_HOME=os.path.join(home, ".local", "state"))
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)

        files = []
        for row in rows:
            path = os.path.join(incoming, row["path"])
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "wb").close()
            files.append(path)

        stored = subprocess.run([program, "settings", f"CheckDir={incoming}", f"ProcessedDir={processed}"],
                                env=env, capture_output=True, text=True)
        if stored.returncode != 0:
            sys.exit(f"storing the settings failed ({stored.returncode}): {stored.stderr.strip()}")

        # The exit status says whether every file could be read; empty files are expected to
        # fail that, and only the records matter here.
        result = subprocess.run([program, "analyse", "--set", "ForceFilenameRecogn=1", "--"] + files,
                                env=env, capture_output=True, text=True)
        records = []
        for line in result.stdout.splitlines():
            line = line.strip()
            if line:
                try:
                    records.append(json.loads(line))
                except json.JSONDecodeError:
                    print(f"not a JSON record: {line}", file=sys.stderr)
        if len(records) != len(rows):
            print(f"warning: {len(records)} records for {len(rows)} files (exit {result.returncode}): "
                  f"{result.stderr.strip()[:500]}", file=sys.stderr)

        byPath = {Text(record.get("FilePath")): record for record in records}
        found = []
        for index, path in enumerate(files):
            record = byPath.get(Text(path))
            if record is None and len(records) == len(rows):
                record = records[index]
            found.append(record)
        return found


def Percent(part, whole):
    return f"{part}/{whole} ({100.0 * part / whole:.1f}%)" if whole else f"{part}/0"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program", nargs="?", default=os.path.join(TOP, "build", "src", "cli", "sorvanto"))
    parser.add_argument("--table", default=os.path.join(TOP, "tests", "fixtures", "names", "real_names.tsv"))
    parser.add_argument("--verbose", action="store_true")
    arguments = parser.parse_args()

    if not os.access(arguments.program, os.X_OK):
        print(f"no program at {arguments.program}", file=sys.stderr)
        return 0
    rows = ReadTable(arguments.table)
    records = Analyse(os.path.abspath(arguments.program), rows)

    exact = folded = 0
    albumRows = albumExact = albumFolded = albumInvented = 0
    byKind = collections.defaultdict(lambda: [0, 0])  # kind -> [rows, read right ignoring case]
    for row, record in zip(rows, records):
        record = record or {}
        got = {"artist": Text(record.get("Artist")), "title": Text(record.get("Title")),
               "track": record.get("Track", 0), "album": Text(record.get("Album"))}
        want = {key: Text(row[key]) if key != "track" else row[key] for key in ("artist", "title", "track", "album")}

        caseRight = all(got[key] == want[key] for key in ("artist", "title", "track"))
        right = all(got[key].casefold() == want[key].casefold() for key in ("artist", "title")) \
            and got["track"] == want["track"]
        exact += caseRight
        folded += right
        byKind[row["kind"]][0] += 1
        byKind[row["kind"]][1] += right

        albumRight = True
        if want["album"]:
            albumRows += 1
            albumExact += got["album"] == want["album"]
            albumFolded += got["album"].casefold() == want["album"].casefold()
            albumRight = got["album"].casefold() == want["album"].casefold()
        elif got["album"]:
            albumInvented += 1

        if arguments.verbose and not (caseRight and albumRight):
            wrong = []
            for key in ("artist", "title", "track", "album"):
                if key == "album" and not want["album"]:
                    continue
                if got[key] != want[key]:
                    wrong.append(f"{key} {got[key]!r} != {want[key]!r}")
            mark = "case" if right and albumRight else "WRONG"
            print(f"{mark:5} [{row['kind']}] {row['path']}: " + "; ".join(wrong))

    total = len(rows)
    if arguments.verbose:
        print()
    print(f"rows: {total}")
    print(f"artist+title+track right, ignoring case: {Percent(folded, total)}")
    print(f"artist+title+track right, case as written: {Percent(exact, total)}")
    print(f"album right (ignoring case), rows with an album: {Percent(albumFolded, albumRows)}")
    print(f"album right (case as written), rows with an album: {Percent(albumExact, albumRows)}")
    print(f"an album given where the name has none: {albumInvented}/{total - albumRows}")
    print("by kind, artist+title+track right ignoring case:")
    for kind in sorted(byKind):
        count, right = byKind[kind]
        print(f"  {kind:15} {Percent(right, count)}")
    return 0


if __name__ == "__main__":
    try:
        main()
    except SystemExit as stop:
        if stop.code not in (None, 0):
            print(stop.code, file=sys.stderr)
    sys.exit(0)
