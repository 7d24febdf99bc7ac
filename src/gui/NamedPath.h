#pragma once

#include <QString>

// Paths named in the texts the watch writes: a log line ("/music/Processed/Rock/
// Band - Song.mp3 (0)MOVED", "Rest files in folder "/in/a/" moved to "/out/a/".",
// "Undo: moved back: /out/x.mp3 -> /in/x.mp3") or a list entry.
namespace namedpath {

// The first absolute path in text that names a file or folder there is now: of
// the places where a path can begin (the start of the text, or a "/" after a
// space, quote, bracket or colon) the first whose longest stretch up to a space,
// quote, bracket or the end exists. Empty when there is none.
QString ExistingPathIn(const QString& text);

// The folder to open for a path: a folder itself, a file's folder.
QString FolderOf(const QString& path);

} // namespace namedpath
