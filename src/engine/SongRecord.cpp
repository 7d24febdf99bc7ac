/*
 * Maps a file path to a SongKind from the case-insensitive extension of its last path component.
 * It also turns SongKind and NameSource values into the lowercase words the header lists for
 * printing. SongKindOf works on the raw bytes of the name, using the helper that folds only ASCII
 * letters.
 */
#include "engine/SongRecord.h"

#include <string_view>

namespace {

// Compares byte by byte and folds only ASCII a to z to upper case, so other bytes must match
// exactly. A difference in length fails at once.
bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

} // namespace

SongKind SongKindOf(const std::filesystem::path& path) {
  // Taken from the bytes of the name, not from path::extension(), which gives
  // nothing for a name that starts with its only dot.
  const std::string& native = path.native();
  // Only '/' counts as a separator. With none, the whole native string is the name, so
  // "/music/Song.Mp3" gives the name "Song.Mp3", the extension ".Mp3" and the kind Mp3.
  const std::size_t slash = native.rfind('/');
  const std::string_view name = std::string_view(native).substr(slash == std::string::npos ? 0 : slash + 1);
  // The last dot wins, so "a.tar.mp3" gives ".mp3", while "a.mp3.part" gives ".part" and so Other.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return SongKind::Other;
  const std::string_view ext = name.substr(dot);
  if (EqualsAsciiNoCase(ext, ".MP3")) return SongKind::Mp3;
  if (EqualsAsciiNoCase(ext, ".OGG")) return SongKind::Ogg;
  if (EqualsAsciiNoCase(ext, ".WMA")) return SongKind::Wma;
  if (EqualsAsciiNoCase(ext, ".FLAC")) return SongKind::Flac;
  // Both extensions give Mp4, so SongKindName cannot tell them apart and prints "m4a" for either.
  if (EqualsAsciiNoCase(ext, ".M4A") || EqualsAsciiNoCase(ext, ".MP4")) return SongKind::Mp4;
  if (EqualsAsciiNoCase(ext, ".OPUS")) return SongKind::Opus;
  if (EqualsAsciiNoCase(ext, ".OGA")) return SongKind::OggFlac;
  return SongKind::Other;
}

QString SongKindName(SongKind kind) {
  switch (kind) {
  case SongKind::Mp3: return QStringLiteral("mp3");
  case SongKind::Ogg: return QStringLiteral("ogg");
  case SongKind::Wma: return QStringLiteral("wma");
  case SongKind::Flac: return QStringLiteral("flac");
  case SongKind::Mp4: return QStringLiteral("m4a");
  case SongKind::Opus: return QStringLiteral("opus");
  case SongKind::OggFlac: return QStringLiteral("oga");
  // Other leaves the switch for the shared return below, as would any value not listed.
  case SongKind::Other: break;
  }
  return QStringLiteral("other");
}

QString NameSourceName(NameSource source) {
  switch (source) {
  case NameSource::Tag: return QStringLiteral("tag");
  case NameSource::FileName: return QStringLiteral("file name");
  case NameSource::Folder: return QStringLiteral("folder");
  case NameSource::Library: return QStringLiteral("library");
  // None leaves the switch for the shared return below, as would any value not listed.
  case NameSource::None: break;
  }
  return QStringLiteral("none");
}
