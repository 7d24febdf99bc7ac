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
import json
import os
import subprocess
import sys
import tempfile

from names_scoring import ReadTable, Report, RunMeasuring, Text

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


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

    Report(rows, records, arguments.verbose)
    return 0


if __name__ == "__main__":
    RunMeasuring(main)
