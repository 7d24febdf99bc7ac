#include "watch/TargetName.h"

#include "engine/SongRecord.h"
#include "platform/PathText.h"
#include "platform/TextHelpers.h"

#include <QLocale>

QString BuildTargetName(const SongRecord& Song, const QString& FileNaming) {
  QString track = QString::number(Song.Track);
  if (track.size() == 1) track.prepend(QLatin1Char('0'));
  // Names keep ":", '"', "<" and ">" in the tags; in a file name, which may
  // travel to a file system that refuses them, ":" becomes "~" and the others go.
  const auto safe = [](QString value) {
    value.replace(u':', u'~');
    value.remove(u'"');
    value.remove(u'<');
    value.remove(u'>');
    return value;
  };
  QString name = FileNaming;
  name.replace(QStringLiteral("%ARTIST%"), safe(Song.Artist), Qt::CaseInsensitive);
  name.replace(QStringLiteral("%TITLE%"), safe(Song.Title), Qt::CaseInsensitive);
  name.replace(QStringLiteral("%TRACK%"), track, Qt::CaseInsensitive);
  name.replace(QStringLiteral("%ALBUM%"), safe(Song.Album), Qt::CaseInsensitive);
  return StripIllegalChars(name);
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
