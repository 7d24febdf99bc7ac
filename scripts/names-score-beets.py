#!/usr/bin/env python3
"""How well beets' fromfilename plugin reads the same real file names, for comparison.

Creates each path of tests/fixtures/names/real_names.tsv as an empty file under a
temporary incoming folder, groups the files the way 'beet import' does (beets' own
albums_in_dir, which also joins the discs of one album), and hands each group to the
plugin as the untagged items of one import task: every item of a folder together, and
a file lying directly in the incoming folder alone, as a singleton. The plugin fills
title, artist and track only; it reads no album from the folder, so the albums are
scored as beets leaves them, empty. The figures are computed by the same comparison
as names-score.py (names_scoring.py).

Usage: names-score-beets.py [--table FILE] [--verbose]
  --table    the table of names (default tests/fixtures/names/real_names.tsv)
  --verbose  one line per row that is not read right, with what was expected

Needs beets (Debian's package: scripts/deps.sh --bench). Debian keeps beets in
/usr/share/beets for /usr/bin/python3; under another Python the script runs itself
again with that one. It measures and always exits 0; it is not a test.
"""

import argparse
import os
import sys
import tempfile
import types

from names_scoring import ReadTable, Report, RunMeasuring, Text

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Where Debian installs beets: a private module folder of the system Python.
DEBIAN_BEETS = "/usr/share/beets"
SYSTEM_PYTHON = "/usr/bin/python3"
# Set when the script has started itself again under the system Python, so it does so once.
RERUN_MARK = "NAMES_SCORE_BEETS_RERUN"


def ImportBeets():
    """beets' modules, or the reason they cannot be imported."""
    if os.path.isdir(DEBIAN_BEETS) and DEBIAN_BEETS not in sys.path:
        sys.path.append(DEBIAN_BEETS)
    try:
        import beets
        import beets.importer
        import beets.library
        import beets.util
        import beetsplug.fromfilename
    except ImportError as error:
        return None, str(error)
    return types.SimpleNamespace(version=beets.__version__, importer=beets.importer,
                                 library=beets.library, util=beets.util,
                                 fromfilename=beetsplug.fromfilename), None


def ReadNames(beets, rows):
    """The record each row gets from the plugin, in table order, and the paths beets skips."""
    with tempfile.TemporaryDirectory(prefix="names-score-beets.") as scratch:
        incoming = os.path.join(scratch, "incoming")
        os.makedirs(incoming)
        itemOf = {}
        for row in rows:
            path = os.path.join(incoming, row["path"])
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "wb").close()
            item = beets.library.Item(path=beets.util.bytestring_path(path), title="", artist="", track=0)
            itemOf[os.path.normpath(path)] = item

        top = os.path.normpath(incoming)
        taken = set()
        for folders, paths in beets.importer.albums_in_dir(beets.util.bytestring_path(incoming)):
            items = []
            for path in paths:
                path = os.path.normpath(os.fsdecode(path))
                if path in itemOf:
                    items.append(itemOf[path])
                    taken.add(path)
            if not items:
                continue
            if [os.path.normpath(os.fsdecode(folder)) for folder in folders] == [top]:
                tasks = [types.SimpleNamespace(is_album=False, item=item, items=[item]) for item in items]
            else:
                tasks = [types.SimpleNamespace(is_album=True, item=None, items=items)]
            for task in tasks:
                beets.fromfilename.filename_task(task, None)

        records = []
        skipped = []
        for row in rows:
            path = os.path.normpath(os.path.join(incoming, row["path"]))
            item = itemOf[path]
            if path not in taken:
                skipped.append(row["path"])
            records.append({"Artist": item.artist, "Title": item.title, "Track": item.track,
                            "Album": item.album})
        return records, skipped


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--table", default=os.path.join(TOP, "tests", "fixtures", "names", "real_names.tsv"))
    parser.add_argument("--verbose", action="store_true")
    arguments = parser.parse_args()

    # beets reads its configuration (ignored names, hidden files) from BEETSDIR; an empty
    # folder of our own gives its defaults and leaves the user's library alone.
    with tempfile.TemporaryDirectory(prefix="names-score-beets.config.") as config:
        os.environ["BEETSDIR"] = config
        beets, why = ImportBeets()
        if beets is not None:
            rows = ReadTable(arguments.table)
            records, skipped = ReadNames(beets, rows)
    if beets is None:
        if os.access(SYSTEM_PYTHON, os.X_OK) and not os.environ.get(RERUN_MARK) \
                and os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON):
            os.environ[RERUN_MARK] = "1"
            os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, os.path.abspath(__file__)] + sys.argv[1:])
        print(f"beets is not installed for {sys.executable} ({why}); scripts/deps.sh --bench installs it",
              file=sys.stderr)
        return 0

    print(f"beets {beets.version}, fromfilename plugin; albums: the plugin reads none from folder names, "
          "so they are scored empty, as beets leaves them")
    if skipped:
        print(f"warning: beets' import walk skips {len(skipped)} files (left empty): {', '.join(skipped[:5])}",
              file=sys.stderr)
    Report(rows, records, arguments.verbose)
    return 0


if __name__ == "__main__":
    # Another beets version may name its parts differently: say so, still exit 0.
    RunMeasuring(main, tolerated=Exception)
