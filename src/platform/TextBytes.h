#pragma once

#include <QString>

#include <string>
#include <string_view>

// Text as the byte level holds it, UTF-8 in a std::string (tag fields, journal
// lines, undo script lines), and back: the two crossings between a QString and
// those bytes, each under one name. File names cross differently (PathText.h):
// their bytes need not be UTF-8.

inline std::string ToUtf8Bytes(const QString& text) { return text.toStdString(); }

inline QString FromUtf8(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
