/*
 * Turns file-name bytes into a QString as UTF-8 only when every byte validates, else as Latin-1 so
 * that no byte is lost, while text goes back to a path always as UTF-8.
 */
#include "platform/PathText.h"

#include "bytes/UnicodeText.h"

bool IsValidUtf8(std::string_view bytes) {
  return bytes::Utf8ValidPrefix({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}) == bytes.size();
}

QString BytesToText(std::string_view bytes) {
  const auto size = static_cast<qsizetype>(bytes.size());
  if (IsValidUtf8(bytes)) return QString::fromUtf8(bytes.data(), size);
  return QString::fromLatin1(bytes.data(), size);
}

QString PathToText(const std::filesystem::path& path) { return BytesToText(path.native()); }

std::filesystem::path TextToPath(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return std::filesystem::path(std::string(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}
