#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

// Fixture files and scratch copies for the MPEG reader and frame check tests.
namespace mpegtest {

using Bytes = std::vector<std::uint8_t>;

inline std::filesystem::path Fixture(const std::string& name) {
  return std::filesystem::path(SORVANTO_FIXTURES) / "mpeg" / name;
}

inline Bytes Load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of its own under the system's temporary folder, removed afterwards.
class ScratchDir {
public:
  ScratchDir() {
    static int counter = 0;
    m_path = std::filesystem::temp_directory_path() /
             ("sorvanto-mpeg-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(m_path);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& Path() const { return m_path; }

  std::filesystem::path Write(const std::string& name, const Bytes& data) const {
    const auto path = m_path / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return path;
  }

private:
  std::filesystem::path m_path;
};

inline Bytes RandomBytes(std::size_t count, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> dist(0, 255);
  Bytes out(count);
  for (auto& b : out) b = static_cast<std::uint8_t>(dist(gen));
  return out;
}

// Start of every frame of a clean constant-bit-rate MPEG-1 Layer III stream at
// 128 kbit/s and 44.1 kHz without tags: 417 bytes, 418 with the padding bit.
inline std::vector<std::size_t> Cbr128FrameStarts(const Bytes& data) {
  std::vector<std::size_t> starts;
  std::size_t pos = 0;
  while (pos + 4 <= data.size() && data[pos] == 0xFF) {
    starts.push_back(pos);
    pos += 417 + ((data[pos + 2] >> 1) & 1);
  }
  return starts;
}

} // namespace mpegtest
