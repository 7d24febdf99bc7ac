#!/usr/bin/python3
"""Reads an ID3v2 tag with mutagen, an independent reader, and compares it with
what the caller expects.

    check_with_mutagen.py FILE EXPECTED [NAME]
    check_with_mutagen.py --batch JOBS
    check_with_mutagen.py --dump FILE

EXPECTED is inline JSON (starting with "{") or the path of a JSON file. A file
with a "files" map (like tests/fixtures/id3v2/expected.json) is looked up by NAME,
or by the base name of FILE; its top-level "audio_md5" applies as well.

An expectation may hold (each key optional):
  version    3 or 4
  frames     [{"id": "TIT2", "text": ["..."], "encoding": 0..3,
               "lang": "eng", "desc": "...", "owner": "...", "data_hex": "..."}]
             compared frame by frame in tag order; the frame IDs must match
             exactly (no frame missing, none extra), and every key given must
             match. "unordered": true compares the frames sorted by ID.
  flags      the tag header's flag byte
  tag_size   10 + the size in the tag header (+ 10 with a footer)
  audio_md5  MD5 of every byte after the tag
  crc        the CRC-32 of the extended header
--batch runs many checks in one process (mutagen's start-up dominates a single
check): JOBS is a JSON file holding a list of {"file": ..., "expected": inline
object or path, "name": optional}. Each job prints "#<index> ok" or one
"#<index> <difference>" line per difference.

Whatever the expectation, a CRC-32 in an extended header is recomputed and must
match, and the tag must declare no more bytes than the file has.

Exit codes: 0 as expected; 1 a difference or an unreadable tag (printed on
stderr; on stdout with --batch); 2 bad usage or a bad expectation;
77 mutagen is not installed (a test should skip).
"""

import hashlib
import json
import os
import struct
import sys
import tempfile
import zlib

try:
    from mutagen.id3 import ID3
    from mutagen.id3._util import unsynch
except ImportError:
    print("mutagen is not installed for " + sys.executable, file=sys.stderr)
    sys.exit(77)


def syncsafe(b):
    value = 0
    for x in b:
        value = (value << 7) | (x & 0x7F)
    return value


def tag_facts(raw):
    """Header facts and the stored and recomputed CRC, from the raw bytes."""
    if len(raw) < 10 or raw[:3] != b"ID3":
        raise ValueError("no ID3v2 tag at the start of the file")
    major, flags = raw[3], raw[5]
    size = syncsafe(raw[6:10])
    end = 10 + size + (10 if major == 4 and flags & 0x10 else 0)
    if end > len(raw):
        raise ValueError("the tag declares %d bytes, the file has %d" % (end, len(raw)))
    facts = {"version": major, "flags": flags, "tag_size": end}
    if not flags & 0x40:
        return facts
    body = raw[10:10 + size]
    if major == 3:
        # ID3v2.3.0 section 3.2: the whole tag after the header is unsynchronised,
        # the CRC covers the frames before unsynchronisation, without padding.
        if flags & 0x80:
            body = unsynch.decode(body)
        ext_size = struct.unpack(">L", body[0:4])[0]
        ext_flags = struct.unpack(">H", body[4:6])[0]
        padding = struct.unpack(">L", body[6:10])[0]
        if ext_flags & 0x8000:
            if ext_size < 10:
                raise ValueError("extended header of %d bytes cannot hold a CRC" % ext_size)
            facts["crc"] = struct.unpack(">L", body[10:14])[0]
            frames = body[4 + ext_size:len(body) - padding]
            facts["crc_computed"] = zlib.crc32(frames) & 0xFFFFFFFF
    elif major == 4:
        # ID3v2.4.0 structure 3.2: entries follow in flag order; the CRC covers
        # everything after the extended header (frames and padding) as written.
        ext_size = syncsafe(body[0:4])
        ext_flags = body[5]
        pos = 6
        for bit in (0x40, 0x20, 0x10):
            if ext_flags & bit:
                length = body[pos]
                if bit == 0x20:
                    facts["crc"] = syncsafe(body[pos + 1:pos + 1 + length]) & 0xFFFFFFFF
                pos += 1 + length
        if "crc" in facts:
            facts["crc_computed"] = zlib.crc32(body[ext_size:]) & 0xFFFFFFFF
    return facts


def describe_frames(tags):
    frames = []
    for f in tags.values():
        e = {"id": f.FrameID}
        if hasattr(f, "encoding"):
            e["encoding"] = int(f.encoding)
        if f.FrameID == "COMM" or f.FrameID == "USLT":
            e.update(lang=f.lang, desc=f.desc)
        if f.FrameID == "PRIV":
            e.update(owner=f.owner, data_hex=f.data.hex())
        elif hasattr(f, "text"):
            e["text"] = [str(t) for t in f.text]
        frames.append(e)
    return frames


def load_tags(path, raw, facts):
    if not facts["flags"] & 0x40:
        return ID3(path, translate=False)
    # mutagen 1.46 reads the tag body after the extended header with the length
    # of the whole body, so it takes as many bytes beyond the tag as the extended
    # header is long. With audio there (0xFF 0xFB...) the unsynchronisation of a
    # version-3 tag no longer decodes and mutagen silently keeps the raw bytes.
    # It is given the tag followed by zeros instead, which it reads as padding.
    with tempfile.NamedTemporaryFile(suffix=".id3") as tmp:
        tmp.write(raw[:facts["tag_size"]] + bytes(1024))
        tmp.flush()
        return ID3(tmp.name, translate=False)


def read(path):
    with open(path, "rb") as fp:
        raw = fp.read()
    facts = tag_facts(raw)
    tags = load_tags(path, raw, facts)
    facts["frames"] = describe_frames(tags)
    facts["unknown_frames"] = len(tags.unknown_frames)
    facts["audio_md5"] = hashlib.md5(raw[facts["tag_size"]:]).hexdigest()
    return facts


def load_expectation(arg, path, name):
    if arg.lstrip().startswith("{"):
        data = json.loads(arg)
    else:
        with open(arg, encoding="utf-8") as fp:
            data = json.load(fp)
    if "files" in data:
        key = name or os.path.basename(path)
        if key not in data["files"]:
            raise KeyError("%s has no entry %r" % (arg, key))
        entry = dict(data["files"][key])
        if "audio_md5" in data and "audio_md5" not in entry:
            entry["audio_md5"] = data["audio_md5"]
        return entry
    return data


def compare(actual, expected):
    problems = []
    for key in ("version", "flags", "tag_size", "audio_md5", "crc"):
        if key in expected and actual.get(key) != expected[key]:
            problems.append("%s: expected %r, mutagen/file has %r" % (key, expected[key], actual.get(key)))
    if "crc" in actual and actual["crc"] != actual["crc_computed"]:
        problems.append("crc: the tag stores 0x%08X but its frames give 0x%08X"
                        % (actual["crc"], actual["crc_computed"]))
    if actual["unknown_frames"]:
        problems.append("mutagen could not parse %d frame(s)" % actual["unknown_frames"])
    if "frames" in expected:
        want, got = list(expected["frames"]), list(actual["frames"])
        if expected.get("unordered"):
            want.sort(key=lambda f: f["id"])
            got.sort(key=lambda f: f["id"])
        want_ids, got_ids = [f["id"] for f in want], [f["id"] for f in got]
        if want_ids != got_ids:
            problems.append("frame IDs: expected %s, mutagen read %s" % (want_ids, got_ids))
        else:
            for i, (w, g) in enumerate(zip(want, got)):
                for key, value in w.items():
                    if g.get(key) != value:
                        problems.append("frame %d (%s) %s: expected %s, mutagen read %s"
                                        % (i + 1, w["id"], key, json.dumps(value, ensure_ascii=False),
                                           json.dumps(g.get(key), ensure_ascii=False)))
    return problems


def check(path, expectation, name):
    """The differences found, as text lines."""
    try:
        if isinstance(expectation, dict):
            expected = expectation
        else:
            expected = load_expectation(expectation, path, name)
    except (OSError, ValueError, KeyError) as e:
        return ["expectation: %s" % e]
    try:
        actual = read(path)
    except Exception as e:  # mutagen raises its own error classes
        return ["mutagen cannot read the tag: %s" % e]
    return compare(actual, expected)


def main(argv):
    if len(argv) == 3 and argv[1] == "--batch":
        try:
            with open(argv[2], encoding="utf-8") as fp:
                jobs = json.load(fp)
        except (OSError, ValueError) as e:
            print("jobs: %s" % e, file=sys.stderr)
            return 2
        failed = False
        for i, job in enumerate(jobs):
            problems = check(job["file"], job["expected"], job.get("name"))
            if problems:
                failed = True
                for p in problems:
                    print("#%d %s: %s" % (i, job["file"], p))
            else:
                print("#%d ok" % i)
        return 1 if failed else 0
    if len(argv) == 3 and argv[1] == "--dump":
        try:
            facts = read(argv[2])
        except (OSError, ValueError) as e:
            print("%s: %s" % (argv[2], e), file=sys.stderr)
            return 2
        print(json.dumps(facts, ensure_ascii=False, indent=1, sort_keys=True))
        return 0
    if len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    path = argv[1]
    try:
        load_expectation(argv[2], path, argv[3] if len(argv) == 4 else None)
    except (OSError, ValueError, KeyError) as e:
        print("expectation: %s" % e, file=sys.stderr)
        return 2
    problems = check(path, argv[2], argv[3] if len(argv) == 4 else None)
    for p in problems:
        print("%s: %s" % (path, p), file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
