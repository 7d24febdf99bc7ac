// The small name tests of the analysis: dash spacing (for the fix list), the
// placeholder and track-number tests, and the number a track tag starts with.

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

std::uint16_t Keep16Bits(std::int32_t value) {
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) % 65536u);
}

bool StartsWithAny(const QString& text, std::initializer_list<const char16_t*> prefixes) {
  for (const char16_t* prefix : prefixes)
    if (text.startsWith(QStringView(prefix))) return true;
  return false;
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
