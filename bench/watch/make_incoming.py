#!/usr/bin/env python3
"""Writes the incoming tree of the disposition benchmark: COUNT copies of a small
real MP3 file in 50 artist folders, the even ones tagged (ID3v2.3 title, artist,
album and track, written by mutagen) under a plain name, the odd ones untagged
and named "NN - Artist - Title.mp3". Every file is dated a minute back, so the
watch takes it at once.

    make_incoming.py SOURCE.mp3 FOLDER COUNT
"""
import os
import shutil
import sys
import time

from mutagen.id3 import ID3, TALB, TIT2, TPE1, TRCK

FIRST = ["Amber", "Copper", "Harbour", "Morning", "Quiet", "Silver", "Velvet", "Winter", "Paper", "Northern"]
SECOND = ["Lights", "Trio", "Rivers", "Engine", "Choir"]
ADJECTIVES = ["blue", "broken", "distant", "early", "empty", "final", "golden", "hidden", "hollow", "late",
              "little", "lost", "narrow", "open", "pale", "quiet", "restless", "second", "slow", "still",
              "sudden", "tender", "wild", "young", "silent"]
NOUNS = ["airport", "anthem", "avenue", "balcony", "bridge", "canyon", "circle", "corner", "dawn", "desert",
         "dream", "echo", "engine", "evening", "field", "garden", "harbour", "highway", "island", "journey",
         "lantern", "letter", "meadow", "mirror", "morning", "mountain", "ocean", "orchard", "planet", "river",
         "shadow", "signal", "station", "storm", "summer", "thunder", "tower", "valley", "window", "winter"]


def main():
    source, folder, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    settled = time.time() - 60
    for i in range(count):
        artist = f"{FIRST[i % 10]} {SECOND[(i // 10) % 5]}"
        title = f"{ADJECTIVES[i % 25]} {NOUNS[(i // 25) % 40]}".title()
        track = i // 50 % 99 + 1
        album_folder = os.path.join(folder, artist)
        os.makedirs(album_folder, exist_ok=True)
        if i % 2 == 0:
            path = os.path.join(album_folder, f"track{i:04d}.mp3")
            shutil.copyfile(source, path)
            tags = ID3()
            tags.add(TIT2(encoding=3, text=title))
            tags.add(TPE1(encoding=3, text=artist))
            tags.add(TALB(encoding=3, text=artist))
            tags.add(TRCK(encoding=3, text=str(track)))
            tags.save(path, v2_version=3)
        else:
            path = os.path.join(album_folder, f"{track:02d} - {artist.lower()} - {title.lower()}.mp3")
            shutil.copyfile(source, path)
        os.utime(path, (settled, settled))


if __name__ == "__main__":
    main()
