// Writes the files the ID3v2 benchmarks work on: real MPEG audio (a small MP3
// without tag, repeated as often as the size asks) behind an ID3v2.3 tag with
// the frames a tagged collection carries (texts, a comment, a cover picture)
// and 512 bytes of padding. The tag is laid out here byte by byte (ID3v2.3.0
// sections 3.1 and 3.3), so the benchmarks do not start from Sorvanto's writer.
//
//   id3v2_bench_files set <folder> <count> <audio.mp3>
//       count files "track NNNN.mp3" of 8192 bytes, each with its own texts
//   id3v2_bench_files one <file> <bytes> <audio.mp3>
//       one file of the given size with the tag of "track 0000.mp3"
//
// A small file is 8192 bytes, a whole number of 4096-byte blocks, as a tagger
// that aligns its padding leaves it: a changed title that fits the padding is
// then written in place by Sorvanto and by TagLib alike (TagLib keeps padding
// of up to 1 KiB in so small a file).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::size_t SmallFileBytes = 8192;
constexpr std::size_t PaddingBytes = 512;

using Bytes = std::vector<std::uint8_t>;

void Append(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// ID3v2.3.0 section 3.3: ID, size (big-endian, the data only), two flag bytes.
void AppendFrame(Bytes& out, const char* id, const Bytes& data) {
  Append(out, id);
  const auto size = static_cast<std::uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
  out.push_back(0);
  out.push_back(0);
  out.insert(out.end(), data.begin(), data.end());
}

void AppendText(Bytes& out, const char* id, const std::string& text) {
  Bytes data{0}; // ISO-8859-1
  Append(data, text);
  AppendFrame(out, id, data);
}

std::string Numbered(const char* prefix, unsigned number) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %04u", prefix, number);
  return text;
}

// A tag of tagBytes bytes in all: the texts of file `number`, a picture that
// takes up what the texts leave, and the padding.
Bytes MakeTag(unsigned number, std::size_t tagBytes) {
  Bytes frames;
  AppendText(frames, "TIT2", Numbered("Benchmark title", number));
  AppendText(frames, "TPE1", Numbered("Benchmark artist", number % 97));
  AppendText(frames, "TALB", Numbered("Benchmark album", number / 12));
  AppendText(frames, "TRCK", std::to_string(number % 12 + 1) + "/12");
  AppendText(frames, "TYER", std::to_string(1970 + number % 50));
  AppendText(frames, "TCON", "(17)");
  Bytes comment{0, 'e', 'n', 'g', 0}; // Latin-1, language, empty description
  Append(comment, Numbered("Generated for the tag benchmark, file", number));
  AppendFrame(frames, "COMM", comment);

  // APIC (ID3v2.3.0 section 4.15): encoding, MIME type, picture type 3 (front
  // cover), empty description, then bytes that start as a JPEG does.
  Bytes picture{0};
  Append(picture, "image/jpeg");
  picture.insert(picture.end(), {0, 3, 0, 0xFF, 0xD8, 0xFF, 0xE0});
  const std::size_t used = 10 + frames.size() + 10 + picture.size() + PaddingBytes;
  if (used > tagBytes) return {};
  std::uint32_t state = 0x9E3779B9u ^ number;
  for (std::size_t i = used; i < tagBytes; ++i) {
    state ^= state << 13; // xorshift32: stands in for compressed image data
    state ^= state >> 17;
    state ^= state << 5;
    picture.push_back(static_cast<std::uint8_t>(state));
  }
  AppendFrame(frames, "APIC", picture);
  frames.resize(frames.size() + PaddingBytes, 0);

  // ID3v2.3.0 section 3.1: "ID3", version 3.0, no flags, syncsafe size.
  Bytes tag{'I', 'D', '3', 3, 0, 0};
  const auto size = static_cast<std::uint32_t>(frames.size());
  for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<std::uint8_t>((size >> shift) & 0x7F));
  tag.insert(tag.end(), frames.begin(), frames.end());
  return tag;
}

bool WriteFile(const std::string& path, const Bytes& tag, const Bytes& audio, std::size_t fileBytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(tag.data()), static_cast<std::streamsize>(tag.size()));
  std::size_t left = fileBytes - tag.size();
  while (left > 0 && out) {
    const std::size_t run = std::min(left, audio.size());
    out.write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(run));
    left -= run;
  }
  return static_cast<bool>(out.flush());
}

int Usage() {
  std::fprintf(stderr,
               "usage: id3v2_bench_files set <folder> <count> <audio.mp3>\n"
               "       id3v2_bench_files one <file> <bytes> <audio.mp3>\n");
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 5) return Usage();
  const std::string mode = argv[1];
  std::ifstream in(argv[4], std::ios::binary);
  const Bytes audio{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (audio.empty() || audio.size() + 1024 > SmallFileBytes) {
    std::fprintf(stderr, "%s: no audio, or too much for a small file\n", argv[4]);
    return 1;
  }
  const std::size_t tagBytes = SmallFileBytes - audio.size();

  if (mode == "set") {
    const unsigned count = static_cast<unsigned>(std::stoul(argv[3]));
    for (unsigned n = 0; n < count; ++n) {
      const Bytes tag = MakeTag(n, tagBytes);
      if (tag.empty() ||
          !WriteFile(std::string(argv[2]) + "/" + Numbered("track", n) + ".mp3", tag, audio, SmallFileBytes))
        return 1;
    }
    return 0;
  }
  if (mode == "one") {
    const std::size_t fileBytes = std::stoull(argv[3]);
    const Bytes tag = MakeTag(0, tagBytes);
    if (tag.empty() || fileBytes < tag.size() || !WriteFile(argv[2], tag, audio, fileBytes)) return 1;
    std::printf("tag %zu audio %zu\n", tag.size(), fileBytes - tag.size());
    return 0;
  }
  return Usage();
}
