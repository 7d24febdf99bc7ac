"""The table of real names and the comparison both name scores share.

names-score.py (what sorvanto analyse reads) and names-score-beets.py (what beets'
fromfilename plugin reads) hand Report() one record per row, keyed as the analyse
records are (Artist, Title, Track, Album), so their figures are computed the same way.
"""

import collections
import sys
import unicodedata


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


def Percent(part, whole):
    return f"{part}/{whole} ({100.0 * part / whole:.1f}%)" if whole else f"{part}/0"


def Report(rows, records, verbose):
    """Prints how many rows the records read right (records in table order, None for none)."""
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

        if verbose and not (caseRight and albumRight):
            wrong = []
            for key in ("artist", "title", "track", "album"):
                if key == "album" and not want["album"]:
                    continue
                if got[key] != want[key]:
                    wrong.append(f"{key} {got[key]!r} != {want[key]!r}")
            mark = "case" if right and albumRight else "WRONG"
            print(f"{mark:5} [{row['kind']}] {row['path']}: " + "; ".join(wrong))

    total = len(rows)
    if verbose:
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


def RunMeasuring(main, tolerated=()):
    """Runs main and exits 0 whatever happens: a score measures, it is not a test. A
    SystemExit with a message prints the message; the exceptions in tolerated print their
    trace."""
    try:
        main()
    except SystemExit as stop:
        if stop.code not in (None, 0):
            print(stop.code, file=sys.stderr)
    except tolerated:
        import traceback
        traceback.print_exc()
    sys.exit(0)
