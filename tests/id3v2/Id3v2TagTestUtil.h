#pragma once

// Helpers shared by the Id3v2Tag tests: a temporary folder, whole-file reads and
// writes, and small builders that lay out tag bytes by hand, so that expected
// values never come from our own writer.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tagtest {

using Bytes = std::vector<std::uint8_t>;

// A folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sorvanto-id3v2-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return m_path; }
  std::filesystem::path operator/(std::string_view name) const { return m_path / name; }
  // Names of the files in the folder, to see that no temporary file was left.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_path))
      names.push_back(entry.path().filename().string());
    return names;
  }

private:
  std::filesystem::path m_path;
};

inline Bytes ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes BE32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

inline Bytes Syncsafe(std::uint32_t v) {
  return {static_cast<std::uint8_t>((v >> 21) & 0x7F), static_cast<std::uint8_t>((v >> 14) & 0x7F),
          static_cast<std::uint8_t>((v >> 7) & 0x7F), static_cast<std::uint8_t>(v & 0x7F)};
}

// A version-3 frame: ID, big-endian size of everything after the header,
// status and format bytes, then the extras and data given.
inline Bytes Frame3(std::string_view id, const Bytes& data, std::uint8_t status = 0, std::uint8_t format = 0) {
  return Cat({Text(id), BE32(static_cast<std::uint32_t>(data.size())), Bytes{status, format}, data});
}

// A version-4 frame: as version 3 with a syncsafe size.
inline Bytes Frame4(std::string_view id, const Bytes& data, std::uint8_t status = 0, std::uint8_t format = 0) {
  return Cat({Text(id), Syncsafe(static_cast<std::uint32_t>(data.size())), Bytes{status, format}, data});
}

// A tag header for the body given, the size field counting the body.
inline Bytes Tag(std::uint8_t version, std::uint8_t flags, const Bytes& body, std::uint8_t revision = 0) {
  return Cat({Text("ID3"), Bytes{version, revision, flags}, Syncsafe(static_cast<std::uint32_t>(body.size())), body});
}

inline Bytes Zeros(std::size_t n) { return Bytes(n, 0); }

// A Latin-1 text frame's data: encoding byte 0 and the text.
inline Bytes Latin1Data(std::string_view text) { return Cat({Bytes{0}, Text(text)}); }

// What unsynchronisation makes of bytes: 0x00 after each 0xFF that precedes 0x00
// or 0xE0 and above (ID3v2.4.0 structure, section 6.1), written out here rather
// than taken from the library.
inline Bytes Unsynchronise(const Bytes& in) {
  Bytes out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    out.push_back(in[i]);
    if (in[i] == 0xFF && i + 1 < in.size() && (in[i + 1] == 0x00 || in[i + 1] >= 0xE0)) out.push_back(0x00);
  }
  return out;
}

// A few hundred bytes that stand in for audio: an MPEG-like sync word and a
// counting pattern, with 0xFF bytes in it.
inline Bytes FakeAudio(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i % 4 == 0 ? 0xFF : (i * 7 + 3) & 0xFF);
  return out;
}

} // namespace tagtest
