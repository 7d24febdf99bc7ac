#!/usr/bin/python3
# Prints every tag item of an MP4 file as mutagen reads it, one "key=value" line
# each, sorted; covers and freeform values as the hex of their bytes. Used by
# the MP4 tests as an independent reader.
import sys
from mutagen.mp4 import MP4

tags = MP4(sys.argv[1]).tags or {}
for key in sorted(tags.keys()):
    values = []
    value = tags[key]
    for v in value if isinstance(value, list) else [value]:
        if isinstance(v, (bytes, bytearray)):
            values.append(bytes(v).hex())
        else:
            values.append(repr(v))
    print(key + "=" + "|".join(values))
