#include "watch/TargetName.h"

#include "engine/SongRecord.h"
#include "platform/PathText.h"
#include "platform/TextHelpers.h"

#include <QLocale>
#include <QRegularExpression>

#include <optional>

namespace {

// Names keep ":", '"', "<" and ">" in the tags; in a file name, which may
// travel to a file system that refuses them, ":" becomes "~" and the others go.
QString SafeValue(QString value) {
  value.replace(u':', u'~');
  value.remove(u'"');
  value.remove(u'<');
  value.remove(u'>');
  return value;
}

QString TwoDigits(std::uint16_t number) {
  QString text = QString::number(number);
  if (text.size() == 1) text.prepend(QLatin1Char('0'));
  return text;
}

QString AlbumArtistOf(const SongRecord& Song) { return Song.AlbumArtist.isEmpty() ? Song.Artist : Song.AlbumArtist; }

// Stands for a token without value while the template is filled in; a control
// character, which no value keeps (StripIllegalChars removes them all).
constexpr char16_t kEmpty = u'\x01';

// The value of one token of a library template, or nothing for a name that is
// no token.
std::optional<QString> TokenValue(const SongRecord& Song, const QString& token) {
  const QString name = token.toUpper();
  const auto number = [](std::uint16_t n) { return n != 0 ? QString::number(n) : QString(); };
  if (name == QLatin1String("ARTIST")) return Song.Artist;
  if (name == QLatin1String("TITLE")) return Song.Title;
  if (name == QLatin1String("TRACK")) return Song.Track != 0 ? TwoDigits(Song.Track) : QString();
  if (name == QLatin1String("ALBUM")) return Song.Album;
  if (name == QLatin1String("ALBUMARTIST")) return AlbumArtistOf(Song);
  if (name == QLatin1String("YEAR")) return number(Song.Year);
  if (name == QLatin1String("DISC")) return number(Song.Disc);
  if (name == QLatin1String("GENRE")) return Song.GenreName;
  return std::nullopt;
}

// A library template filled in: each token once, its value made safe; an empty
// value takes fallback(token) or, when that is empty too, goes with its separator.
template <typename Fallback>
QString FillLibraryTemplate(const SongRecord& Song, const QString& pattern, Fallback fallback) {
  static const QRegularExpression token(QStringLiteral("%([A-Za-z]+)%"));
  QString filled;
  qsizetype from = 0;
  for (auto it = token.globalMatch(pattern); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    const auto value = TokenValue(Song, m.captured(1));
    if (!value) continue; // not a token: kept as written
    filled += pattern.mid(from, m.capturedStart() - from);
    from = m.capturedEnd();
    QString text = SafeValue(value->trimmed());
    if (text.isEmpty()) text = fallback(m.captured(1).toUpper());
    filled += text.isEmpty() ? QString(QChar(kEmpty)) : text;
  }
  filled += pattern.mid(from);
  if (!filled.contains(QChar(kEmpty))) return filled;
  // A pair of brackets around nothing goes with it; then an empty token at the
  // start takes the separator after it, any other the separator before it.
  static const QRegularExpression brackets(QStringLiteral("[(\\[{]\\s*\x01\\s*[)\\]}]"));
  static const QRegularExpression leading(QStringLiteral("^(?:\\s*\x01)+[\\s\\-_.,~]*"));
  static const QRegularExpression inner(QStringLiteral("[\\s\\-_.,~]*\x01"));
  filled.replace(brackets, QString(QChar(kEmpty)));
  filled.remove(leading);
  filled.remove(inner);
  return filled;
}

} // namespace

QString BuildTargetName(const SongRecord& Song, const QString& FileNaming) {
  const QString track = TwoDigits(Song.Track);
  QString name = FileNaming;
  name.replace(QStringLiteral("%ARTIST%"), SafeValue(Song.Artist), Qt::CaseInsensitive);
  name.replace(QStringLiteral("%TITLE%"), SafeValue(Song.Title), Qt::CaseInsensitive);
  name.replace(QStringLiteral("%TRACK%"), track, Qt::CaseInsensitive);
  name.replace(QStringLiteral("%ALBUM%"), SafeValue(Song.Album), Qt::CaseInsensitive);
  name.replace(QStringLiteral("%ALBUMARTIST%"), SafeValue(AlbumArtistOf(Song)), Qt::CaseInsensitive);
  name.replace(QStringLiteral("%YEAR%"), Song.Year != 0 ? QString::number(Song.Year) : QString(), Qt::CaseInsensitive);
  name.replace(QStringLiteral("%DISC%"), Song.Disc != 0 ? QString::number(Song.Disc) : QString(), Qt::CaseInsensitive);
  name.replace(QStringLiteral("%GENRE%"), SafeValue(Song.GenreName), Qt::CaseInsensitive);
  return StripIllegalChars(name);
}

QString BuildLibraryName(const SongRecord& Song, const QString& FileNaming) {
  return StripIllegalChars(FillLibraryTemplate(Song, FileNaming, [](const QString&) { return QString(); }));
}

std::filesystem::path BuildLibraryFolder(const SongRecord& Song, const QString& LibraryLayout) {
  const auto unknown = [](const QString& token) {
    if (token == QLatin1String("ALBUM")) return QStringLiteral("Unknown Album");
    if (token == QLatin1String("ARTIST") || token == QLatin1String("ALBUMARTIST"))
      return QStringLiteral("Unknown Artist");
    return QString();
  };
  std::filesystem::path folder;
  for (const QString& part : LibraryLayout.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (part.trimmed().isEmpty()) continue;
    folder /= SafeFolderName(FillLibraryTemplate(Song, part, unknown), QStringLiteral("Unknown Album"));
  }
  return folder;
}

std::string SafeFolderName(const QString& name, const QString& fallback) {
  std::string safe = WithoutLeadingDots(TextToPath(StripIllegalChars(name).trimmed()).native());
  // Spaces before the dots are no name either.
  while (!safe.empty() && safe.front() == ' ') safe = WithoutLeadingDots(safe.substr(1));
  if (safe.empty()) safe = TextToPath(fallback).native();
  return FitName(safe, {});
}

QString StripIllegalChars(const QString& text) {
  QString result = text;
  for (const QString& illegal : {QStringLiteral("?"), QStringLiteral("*"), QStringLiteral("\\"), QStringLiteral("/")})
    result = ReplaceText(result, illegal, QString());
  result.removeIf([](QChar c) { return c.unicode() < 32 || c.unicode() == 127; });
  return result;
}

std::string StripIllegalNameBytes(std::string_view name) {
  std::string result;
  result.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '?' || c == '*' || c == '\\' || c == '/' || byte < 32 || byte == 127) continue;
    result.push_back(c);
  }
  return result;
}

std::string WithoutLeadingDots(std::string_view name) {
  std::size_t first = 0;
  while (first < name.size() && name[first] == '.') ++first;
  return std::string(name.substr(first));
}

std::string FitName(std::string_view stem, std::string_view tail) {
  if (stem.size() + tail.size() <= kMaxNameBytes) return std::string(stem) + std::string(tail);
  std::size_t cut = tail.size() < kMaxNameBytes ? kMaxNameBytes - tail.size() : 0;
  if (IsValidUtf8(stem)) {
    // Step back over continuation bytes (10xxxxxx): the cut lands before the
    // first byte of a character, never inside one.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
  }
  return std::string(stem.substr(0, cut)) + std::string(tail);
}

std::string_view ExtensionOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot);
}

std::string_view StemOf(std::string_view name) { return name.substr(0, name.size() - ExtensionOf(name).size()); }

QString KilobytesText(std::int64_t bytes) {
  if (bytes < 0) bytes = 0;
  // Hundredths of a kilobyte, halves rounded up, in whole numbers throughout.
  const std::int64_t hundredths = bytes / 1024 * 100 + ((bytes % 1024) * 100 + 512) / 1024;
  const std::int64_t whole = hundredths / 100;
  const std::int64_t fraction = hundredths % 100;
  QString text = whole > 0 ? QString::number(whole) : QString();
  if (fraction > 0) {
    text += QLocale().decimalPoint();
    text += fraction % 10 == 0 ? QString::number(fraction / 10)
                               : QStringLiteral("%1").arg(fraction, 2, 10, QLatin1Char('0'));
  }
  // Less than half a hundredth (an empty file too) is a size all the same.
  if (text.isEmpty()) text = QStringLiteral("0");
  return text;
}

QString ErrorPercentText(float percent) {
  QString text = QString::number(static_cast<double>(percent), 'f', 2);
  text.replace(QLatin1Char('.'), QLocale().decimalPoint());
  return text;
}

std::uint32_t RoundedMegabytes(std::int64_t bytes) {
  if (bytes < 0) return 0;
  return static_cast<std::uint32_t>((bytes + 524288) / 1048576);
}
