#include "cli/CheckCommand.h"

#include "readers/FlacCheck.h"
#include "readers/FrameCheck.h"
#include "readers/Mp4File.h"
#include "readers/OggVorbisFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// sorvanto check FILE...: the frame check report of each file at its fullest
// level, as the engine would measure it; for an Ogg Vorbis or Opus file the
// walk of its audio pages.

namespace {

// As every command of the program: 1 a file failed (here: damaged, or it could
// not be opened or read), 2 the command was used wrongly.
constexpr int kExitOk = 0;
constexpr int kExitFileFailed = 1;
constexpr int kExitUsage = 2;

const char kCheckHelp[] =
    "Usage: sorvanto check FILE...\n"
    "\n"
    "Walks the chain of MPEG audio frames of each FILE and prints the frame check\n"
    "report: the tags set aside, every stretch skipped to find the next valid pair\n"
    "of frames, CRC failures, changes of the frame parameters, the frame count and\n"
    "the share of bytes not covered by valid frames and tags. Files under 200 bytes\n"
    "are not walked. A FLAC file (named .flac) is decoded whole instead: the report\n"
    "names each frame whose CRC fails and each stretch skipped to find the next\n"
    "frame, by frame number and byte offset, compares the decoded audio with the\n"
    "MD5 its STREAMINFO holds, and gives the damaged share of the audio bytes.\n"
    "For an MP4 file (.m4a, .mp4) it prints the boxes, tracks, sample table and tag\n"
    "items found, and the share of the samples' bytes that lie past the end of the\n"
    "file. An .ogg, .oga or .opus file is checked page by page: every audio page\n"
    "whose checksum fails, every gap in the page numbers and every stretch of bytes\n"
    "that is no page, with the page number and the byte where it is, and the share\n"
    "of the audio bytes they make; FLAC in Ogg is also decoded, frame by frame, and\n"
    "its MD5 compared. Use -- before file names that begin with \"-\".\n"
    "\n"
    "Exit status: 0 when no file is damaged, 1 when a file is damaged or cannot be\n"
    "read, 2 when the command is used wrongly.\n";

void Write(std::FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

// A FLAC file by its name, as the watch and the analysis tell one.
bool IsFlacName(const std::filesystem::path& file) {
  std::string ext = file.filename().native();
  if (ext.size() < 5) return false;
  ext = ext.substr(ext.size() - 5);
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return ext == ".FLAC";
}

bool IsMp4Name(const std::filesystem::path& file) {
  std::string ext = file.extension().native();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  return ext == ".m4a" || ext == ".mp4";
}

// The MP4 report: what was found where, then the verdict. False when the file
// is damaged or cannot be read.
bool CheckMp4(const std::filesystem::path& file) {
  Mp4File mp4;
  if (!mp4.ReadFromFile(file)) {
    Write(stderr, "sorvanto check: cannot read \"" + file.native() + "\": " + std::strerror(errno) + "\n");
    return false;
  }
  Write(stdout, file.native() + ":\n");
  for (const auto& line : mp4.Report) Write(stdout, "  " + line + "\n");
  if (!mp4.NotAudio.empty()) {
    Write(stdout, "  not an MP4 audio file: " + mp4.NotAudio + "\n");
    return false;
  }
  if (!mp4.Incomplete.empty()) Write(stdout, "  incomplete: " + mp4.Incomplete + "\n");
  char share[64];
  std::snprintf(share, sizeof share, "%.2f", mp4.DamagedPercent());
  Write(stdout, "  damaged: " + std::string(share) + "% of the audio bytes\n");
  return mp4.Incomplete.empty();
}

// An Ogg file is known by its extension, as the watch knows it (".ogg", ".opus",
// ".oga", letter case ignored).
bool IsOggName(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".ogg" || ext == ".opus" || ext == ".oga";
}

std::string Percent(std::int32_t hundredths) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%02d%%", hundredths / 100, hundredths % 100);
  return text;
}

// The page walk of an Ogg Vorbis or Opus file as report lines, in the shape of
// the frame check's report. True when the file is damaged (or holds no stream).
bool CheckOggFile(const std::filesystem::path& file, std::vector<std::string>& report) {
  using Kind = OggDamage::Finding::Kind;
  report.push_back("Testing " + file.string() + "...");
  OggVorbisFile ogg;
  const bool read = ogg.ReadFromFile(file);
  if (!read || !ogg.NotAudio.empty()) {
    report.push_back("No Ogg Vorbis or Opus stream (" +
                     (ogg.NotAudio.empty() ? std::string(OggVorbisFile::kNoStream) : ogg.NotAudio) + ")");
    report.emplace_back("-- NOT OK --");
    return true;
  }
  report.push_back("Ogg " + ogg.CodecName() + ", " + std::to_string(ogg.SampleRate) + "hz, " +
                   std::to_string(ogg.Channels) + (ogg.Channels == 1 ? " channel" : " channels"));
  const OggDamage damage = OggVorbisFile::CheckPages(file);
  for (const auto& f : damage.Findings) {
    const std::string where = "Page " + std::to_string(f.Page) + " at byte " + std::to_string(f.Position) + ": ";
    const std::string bytes = " (" + std::to_string(f.Bytes) + " bytes)";
    switch (f.What) {
    case Kind::BadChecksum: report.push_back(where + "checksum does not hold" + bytes); break;
    case Kind::SequenceGap:
      if (f.Page == f.Expected + 1)
        report.push_back(where + "page " + std::to_string(f.Expected) + " is missing before it" + bytes);
      else if (f.Page > f.Expected)
        report.push_back(where + "pages " + std::to_string(f.Expected) + " to " + std::to_string(f.Page - 1) +
                         " are missing before it" + bytes);
      else
        report.push_back(where + "numbered out of order, page " + std::to_string(f.Expected) + " was expected" + bytes);
      break;
    case Kind::NoPage:
      report.push_back("Bytes " + std::to_string(f.Position) + " to " + std::to_string(f.Position + f.Bytes - 1) +
                       ": no Ogg page before page " + std::to_string(f.Page) + bytes);
      break;
    case Kind::CutShort: report.push_back(where + "the file ends inside the page" + bytes); break;
    }
  }
  report.push_back("Audio pages: " + std::to_string(damage.Pages));
  const std::int32_t result = damage.ErrorResult();
  // FLAC in Ogg is decoded as well: frames whose CRCs fail, an MD5 that differs.
  bool decodeDamaged = false;
  if (ogg.Codec == OggCodec::Flac) {
    FlacCheck flac(&report);
    flac.CheckOggFile(file);
    decodeDamaged = flac.Damaged();
  }
  if (result > 0) {
    report.push_back("Errors: " + std::to_string(damage.DamagedBytes) + " of " + std::to_string(damage.AudioBytes) +
                     " audio bytes (" + Percent(result) + ")");
    report.emplace_back("-- NOT OK --");
    return true;
  }
  if (decodeDamaged) {
    report.emplace_back("-- NOT OK --");
    return true;
  }
  report.emplace_back("-- Ok --");
  return false;
}

} // namespace

int RunCheckCommand(const std::vector<std::string>& args) {
  std::vector<std::filesystem::path> files;
  bool optionsEnded = false;
  for (const std::string& arg : args) {
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
      Write(stdout, kCheckHelp);
      return kExitOk;
    } else if (!optionsEnded && arg.size() > 1 && arg.front() == '-') {
      Write(stderr, "sorvanto check: unknown option \"" + arg + "\"\n\n" + kCheckHelp);
      return kExitUsage;
    } else {
      // File names stay the bytes they were given in.
      files.emplace_back(arg);
    }
  }
  if (files.empty()) {
    Write(stderr, std::string("sorvanto check: no file given\n\n") + kCheckHelp);
    return kExitUsage;
  }

  int exitCode = kExitOk;
  std::vector<std::string> report;
  FrameCheck check(&report, 3);
  FlacCheck flacCheck(&report);
  for (const auto& file : files) {
    if (IsMp4Name(file)) {
      if (!CheckMp4(file)) exitCode = kExitFileFailed;
      std::fflush(stdout);
      continue;
    }
    report.clear();
    std::string error;
    try {
      if (IsFlacName(file)) {
        flacCheck.CheckFile(file);
        if (flacCheck.Damaged()) exitCode = kExitFileFailed;
      } else if (IsOggName(file)) {
        if (CheckOggFile(file, report)) exitCode = kExitFileFailed;
      } else {
        const std::int32_t result = check.CheckFile(file);
        if (result != FrameCheck::kEarlyEnd && check.ErrorResult() > 0) exitCode = kExitFileFailed;
      }
    } catch (const std::system_error& e) {
      error = std::string("sorvanto check: ") + e.what() + "\n";
      exitCode = kExitFileFailed;
    }
    for (const auto& line : report) Write(stdout, line + "\n");
    std::fflush(stdout);
    if (!error.empty()) Write(stderr, error);
  }
  return exitCode;
}
