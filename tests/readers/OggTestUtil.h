/*
 * Supports the Ogg Vorbis tests with fixture paths, whole-file reads and writes, and scratch
 * folders that are deleted along with their object. A separate page walker turns raw bytes into
 * pages (Pages) and checks each stored checksum against one computed by Crc (CrcHolds). It then
 * joins lacing segments across pages into packets (Packets), so a written file is judged by its
 * own code. Run, Quoted and the Have probes call outside tools through the shell, and
 * MutagenComments builds on Run and Quoted.
 */
#pragma once

// Helpers of the Ogg Vorbis tests: fixture files, scratch copies, an independent
// page walker, and the outside readers (ogginfo, mutagen).

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace oggtest {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline fs::path Fixture(const std::string& name) { return fs::path(SORVANTO_FIXTURES) / "ogg" / name; }

inline Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads up to end of file; a file that cannot be opened yields an empty vector instead of an
  // error.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const fs::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A fresh folder under the system's temporary folder, removed with its contents.
class ScratchDir {
public:
  ScratchDir() {
    std::random_device rd;
    // Two random draws in the name make a clash with another test's folder unlikely.
    m_path = fs::temp_directory_path() / ("sorvanto-ogg-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(m_path);
  }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
    fs::remove_all(m_path, ec);
  }
  const fs::path& Path() const { return m_path; }
  fs::path Copy(const std::string& fixture, const std::string& as = {}) const {
    // An empty `as` keeps the fixture's own name; overwriting lets a test copy the same fixture
    // twice.
    const fs::path target = m_path / (as.empty() ? fixture : as);
    fs::copy_file(Fixture(fixture), target, fs::copy_options::overwrite_existing);
    return target;
  }
  std::size_t FileCount() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_path), fs::directory_iterator{}));
  }

private:
  fs::path m_path;
};

// key=value lines as ffprobe printed them; the first occurrence of a key counts.
inline std::map<std::string, std::string> FfprobeFacts(const std::string& stem) {
  std::map<std::string, std::string> facts;
  std::ifstream in(Fixture(stem + ".ffprobe.txt"));
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    // emplace leaves an existing key alone, so the first value wins; lines without '=' are
    // skipped, and the value keeps any later '='.
    if (eq != std::string::npos) facts.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return facts;
}

// An Ogg page walker of its own, kept deliberately simple, to judge what the
// writer produced.
struct Page {
  std::size_t Offset = 0;
  std::uint8_t Type = 0;
  std::int64_t Granule = 0;
  std::uint32_t Serial = 0;
  std::uint32_t Sequence = 0;
  std::uint32_t Crc = 0;
  Bytes Lacing;
  Bytes Body;
};

// Little-endian: bytes 01 02 00 00 give 0x0201 = 513.
inline std::uint32_t U32(const Bytes& d, std::size_t at) {
  return std::uint32_t{d[at]} | (std::uint32_t{d[at + 1]} << 8) | (std::uint32_t{d[at + 2]} << 16) |
         (std::uint32_t{d[at + 3]} << 24);
}

// MSB-first CRC-32 with polynomial 0x04C11DB7, initial value zero and no final XOR, as Ogg page
// checksums use.
inline std::uint32_t Crc(const Bytes& data) {
  std::uint32_t crc = 0;
  for (const std::uint8_t b : data) {
    crc ^= std::uint32_t{b} << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// Pages from the start (or offset) until the bytes stop being pages.
inline std::vector<Page> Pages(const Bytes& d, std::size_t pos = 0) {
  std::vector<Page> pages;
  // The fixed header is 27 bytes; walking stops at the first position without the capture pattern,
  // so bytes in front of the first page need a start offset.
  while (pos + 27 <= d.size() && d[pos] == 'O' && d[pos + 1] == 'g' && d[pos + 2] == 'g' && d[pos + 3] == 'S') {
    Page p;
    p.Offset = pos;
    p.Type = d[pos + 5];
    std::uint64_t g = 0;
    // Granule bytes 6 to 13, least significant first; the signed cast makes all-ones read as -1.
    for (int i = 7; i >= 0; --i) g = (g << 8) | d[pos + 6 + static_cast<std::size_t>(i)];
    p.Granule = static_cast<std::int64_t>(g);
    p.Serial = U32(d, pos + 14);
    p.Sequence = U32(d, pos + 18);
    p.Crc = U32(d, pos + 22);
    const std::size_t n = d[pos + 26];
    // A page cut short ends the walk, so only whole pages are returned.
    if (pos + 27 + n > d.size()) break;
    p.Lacing.assign(d.begin() + static_cast<std::ptrdiff_t>(pos + 27),
                    d.begin() + static_cast<std::ptrdiff_t>(pos + 27 + n));
    std::size_t body = 0;
    for (const auto v : p.Lacing) body += v;
    if (pos + 27 + n + body > d.size()) break;
    p.Body.assign(d.begin() + static_cast<std::ptrdiff_t>(pos + 27 + n),
                  d.begin() + static_cast<std::ptrdiff_t>(pos + 27 + n + body));
    pages.push_back(std::move(p));
    pos += 27 + n + body;
  }
  return pages;
}

inline bool CrcHolds(const Bytes& file, const Page& p) {
  Bytes page(file.begin() + static_cast<std::ptrdiff_t>(p.Offset),
             file.begin() + static_cast<std::ptrdiff_t>(p.Offset + 27 + p.Lacing.size() + p.Body.size()));
  // The checksum is computed over the page with its own field zeroed.
  page[22] = page[23] = page[24] = page[25] = 0;
  return Crc(page) == p.Crc;
}

struct Packet {
  Bytes Data;
  std::int64_t Granule = 0; // of the page on which the packet ends
};

// A lacing value below 255 ends a packet, and 255 continues it, even onto the next page: 255 then
// 45 is one 300-byte packet. A packet still open after the last page is dropped.
inline std::vector<Packet> Packets(const std::vector<Page>& pages) {
  std::vector<Packet> packets;
  Bytes current;
  for (const auto& p : pages) {
    std::size_t offset = 0;
    for (const auto v : p.Lacing) {
      current.insert(current.end(), p.Body.begin() + static_cast<std::ptrdiff_t>(offset),
                     p.Body.begin() + static_cast<std::ptrdiff_t>(offset + v));
      offset += v;
      if (v < 255) {
        packets.push_back({std::move(current), p.Granule});
        current.clear();
      }
    }
  }
  return packets;
}

// Output and exit status of a shell command.
struct RunResult {
  int Status = -1;
  std::string Output;
};

inline RunResult Run(const std::string& command) {
  RunResult result;
  // Merging stderr puts error messages into Output as well.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.Output.append(buffer.data(), n);
  // pclose gives the wait status, which is zero only on exit code 0; Status stays -1 when popen
  // fails.
  result.Status = ::pclose(pipe);
  return result;
}

// Wraps the path for sh in single quotes; an embedded quote closes, escapes and reopens: it's
// becomes 'it'\''s'.
inline std::string Quoted(const fs::path& path) {
  std::string out = "'";
  for (const char c : path.string()) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

inline bool HaveOggInfo() { return fs::exists("/usr/bin/ogginfo"); }
inline bool HaveMutagen() {
  return fs::exists("/usr/bin/python3") && Run("/usr/bin/python3 -c 'import mutagen.oggvorbis'").Status == 0;
}

// The comments of a file as mutagen reads them, in order, as "name=value" (UTF-8).
inline std::vector<std::string> MutagenComments(const fs::path& path) {
  // Each comment is printed as hex so newlines and any bytes survive the line split below; the
  // length line forces the stream info to be read and is skipped.
  const std::string script =
      "import sys\n"
      "from mutagen.oggvorbis import OggVorbis\n"
      "f = OggVorbis(sys.argv[1])\n"
      "for k, v in f.tags:\n"
      "    print((k + '=' + v).encode('utf-8').hex())\n"
      "print('length', f.info.length)\n";
  const RunResult r = Run("/usr/bin/python3 -c \"" + script + "\" " + Quoted(path));
  EXPECT_EQ(r.Status, 0) << r.Output;
  std::vector<std::string> comments;
  std::size_t start = 0;
  while (start < r.Output.size()) {
    std::size_t end = r.Output.find('\n', start);
    if (end == std::string::npos) end = r.Output.size();
    const std::string line = r.Output.substr(start, end - start);
    start = end + 1;
    if (line.rfind("length ", 0) == 0) continue;
    std::string text;
    // Each pair of hex digits becomes one byte: "41" gives 'A'.
    for (std::size_t i = 0; i + 1 < line.size(); i += 2)
      text.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
    comments.push_back(text);
  }
  return comments;
}

} // namespace oggtest
