// The naming rules: how artist, title and track number are read out of a title
// tag, a track tag, a file name and the folder that holds the file.

#include "engine/SongAnalyser.h"

#include "platform/PathText.h"
#include "platform/TextHelpers.h"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace {

bool IsBlank(QChar c) { return c.unicode() <= 32; }

QString TrimStart(QStringView text) {
  qsizetype first = 0;
  while (first < text.size() && IsBlank(text.at(first))) ++first;
  return text.mid(first).toString();
}

QString TrimEnd(QStringView text) {
  qsizetype last = text.size();
  while (last > 0 && IsBlank(text.at(last - 1))) --last;
  return text.left(last).toString();
}

QString Trim(QStringView text) { return TrimEnd(TrimStart(text)); }

// The value of a run of ASCII digits, or nothing when it lies beyond the signed
// 32-bit range; leading zeros never make a run too large. Stops accumulating as
// soon as the range is left, so no run length can overflow.
std::optional<std::int32_t> DigitRunValue(QStringView digits) {
  std::int64_t value = 0;
  for (QChar c : digits) {
    value = value * 10 + (c.unicode() - u'0');
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

// Length of the digit run that starts at from.
qsizetype DigitRunLength(QStringView text, qsizetype from) {
  qsizetype end = from;
  while (end < text.size() && IsDigit(text.at(end))) ++end;
  return end - from;
}

// Characters, not UTF-16 units: a letter outside the basic plane counts once.
qsizetype CharacterCount(QStringView text) {
  qsizetype count = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
    ++count;
  }
  return count;
}

std::uint16_t Keep16Bits(std::int32_t value) {
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) % 65536u);
}

bool StartsWithAny(const QString& text, std::initializer_list<const char16_t*> prefixes) {
  for (const char16_t* prefix : prefixes)
    if (text.startsWith(QStringView(prefix))) return true;
  return false;
}

const QString kSeparator = QStringLiteral(" - ");

// Pieces after the first joined to one title with a bare "-".
QString JoinTitle(const QStringList& pieces) {
  QString title = pieces.at(1);
  for (qsizetype i = 2; i < pieces.size(); ++i) title += QChar(u'-') + pieces.at(i);
  return title;
}

} // namespace

QString SongAnalyser::SpaceDashes(const QString& text) {
  // The three rules are tried one after another at the same position, each on
  // the text the one before left; they exclude one another, so at most one
  // applies. The walk goes on at the next position, where the hyphen that was
  // just spaced is found again with spaces on both sides and left alone.
  QString s = text;
  const auto spaceAt = [&s](qsizetype p) { return p >= 0 && p < s.size() && s.at(p) == u' '; };
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s.at(i) != u'-') continue;
    if (!spaceAt(i - 1) && !spaceAt(i + 1)) s.replace(i, 1, QStringLiteral(" - "));
    if (spaceAt(i - 1) && !spaceAt(i + 1)) s.replace(i, 1, QStringLiteral("- "));
    if (!spaceAt(i - 1) && spaceAt(i + 1)) s.replace(i, 1, QStringLiteral(" -"));
  }
  return s;
}

bool SongAnalyser::IsJunkName(const QString& text) {
  return text == u"techno" || StartsWithAny(text, {u"http", u"Artist", u"Track"});
}

bool SongAnalyser::IsTrackNumber(const QString& text) {
  if (!IsNumber(text)) return false;
  const std::optional<std::int32_t> value = DigitRunValue(text);
  return value && *value < 50;
}

std::uint16_t SongAnalyser::ParseTrackText(const QString& text) {
  const QString trimmed = Trim(text);
  const qsizetype digits = DigitRunLength(trimmed, 0);
  if (digits == 0) return 0;
  // A number past the signed 32-bit range is no track number at all; taking it
  // modulo 65536 would invent one, so it gives 0, the same as no number.
  const std::optional<std::int32_t> value = DigitRunValue(QStringView(trimmed).left(digits));
  return value ? Keep16Bits(*value) : 0;
}

TrackSplit SongAnalyser::SplitTrackNumber(const QString& text) {
  // Dots go first, so "Vol. 2" and "Mr. 5" read "Vol 2" and "Mr 5"; the title
  // loses its dots even when no number is found.
  const QString data = ReplaceText(text, QStringLiteral("."), QString());
  const TrackSplit none{QString(), 0, data};

  qsizetype start = 0;
  while (start < data.size() && !IsDigit(data.at(start))) ++start;
  if (start == data.size()) return none;
  const qsizetype runEnd = start + DigitRunLength(data, start); // one past the run

  // Only the first run counts, wherever it stands. At most 50 (one more than
  // IsTrackNumber allows), and at least three characters must follow, so "Song
  // 05" and "05 A" are names, not numbered titles.
  const std::optional<std::int32_t> value = DigitRunValue(QStringView(data).mid(start, runEnd - start));
  if (!value || Keep16Bits(*value) > 50) return none;
  if (CharacterCount(QStringView(data).mid(runEnd)) < 3) return none;

  TrackSplit split{TrimEnd(QStringView(data).left(start)), Keep16Bits(*value),
                   TrimStart(QStringView(data).mid(runEnd))};
  QString& before = split.Before;
  QString& after = split.After;

  // Brackets and separators around the number: "(05) Title", "[07] Title",
  // "Artist - 05 - Title", "Artist - (05) - Title".
  if (StartsWithAny(after, {u")", u">", u"}", u"]"})) after = Trim(QStringView(after).mid(1));
  if (before == u"(" || before == u"[" || before == u"{" || before == u"<") before.clear();
  if (before.endsWith(u" -")) before.chop(2);
  if (after.startsWith(u"- ")) after.remove(0, 2);
  if (before.endsWith(u" - (")) before.chop(4);
  if (after.startsWith(u") - ")) after.remove(0, 4);
  if (after.endsWith(u" - ")) after.chop(3);
  return split;
}

TitleSplit SongAnalyser::SplitTitle(const QString& text, const QString& unknownArtist) {
  const QStringList pieces = SplitText(text, kSeparator, false);
  TitleSplit split;
  split.Pieces = static_cast<int>(pieces.size());
  if (pieces.size() < 2) return split;
  split.Artist = pieces.at(0);
  split.Title = JoinTitle(pieces);
  // Only a plain two-piece title loses an all-digit artist ("07 - Song").
  if (pieces.size() == 2 && IsNumber(split.Artist)) split.Artist = unknownArtist;
  return split;
}

FileNameSplit SongAnalyser::SplitFileName(const QString& text, const QString& unknownArtist) {
  // A track number in the middle ("Artist - 05 - Title") leaves the artist in
  // front of it; one at the start ("05 - Artist - Title") leaves the rest to be
  // split at " - ".
  const TrackSplit numbered = SplitTrackNumber(text);
  FileNameSplit split{numbered.Before, numbered.After, numbered.Track};
  if (!split.Artist.isEmpty()) return split;

  QStringList pieces = SplitText(split.Title, kSeparator, false);
  if (pieces.isEmpty()) {
    split.Title.clear();
    return split;
  }
  if (pieces.size() == 1) {
    split.Artist = unknownArtist;
    split.Title = pieces.at(0);
    return split;
  }
  if (pieces.size() == 2) {
    split.Artist = pieces.at(0);
    split.Title = pieces.at(1);
    if (IsNumber(split.Artist)) split.Artist = unknownArtist;
    const QString& first = pieces.at(0);
    if (first == u"Various Artists" || first == u"Unknown" || first == u"Unbekannt") split.Artist = unknownArtist;
    return split;
  }

  // Three or more pieces: a piece that reads as a track number is taken out as
  // the track; every other piece after the first is glued to the one after it.
  // The piece that moves up into position i is not looked at again. Every pass
  // removes at most one piece from at least three, so two always remain.
  qsizetype i = 0;
  do {
    if (IsTrackNumber(pieces.at(i))) {
      split.Track = Keep16Bits(*DigitRunValue(pieces.at(i)));
      pieces.removeAt(i);
    } else if (i > 0) {
      pieces[i] += QChar(u'-') + pieces.at(i + 1);
      pieces.removeAt(i + 1);
    }
    ++i;
  } while (i < pieces.size() - 1);
  split.Artist = pieces.at(0);
  split.Title = JoinTitle(pieces);
  return split;
}

QString SongAnalyser::AlbumFromFolder(const std::filesystem::path& filePath) {
  // The last name of the folder part. The root ("/") is no folder name, and a
  // doubled "/" does not make an empty one. Cut on the bytes: "/" never occurs
  // inside a multi-byte UTF-8 character.
  const std::string_view path = filePath.native();
  const std::size_t nameStart = path.rfind('/');
  if (nameStart == std::string_view::npos) return QString();
  std::string_view folder = path.substr(0, nameStart);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  const std::size_t slash = folder.rfind('/');
  return BytesToText(slash == std::string_view::npos ? folder : folder.substr(slash + 1));
}
