#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

// Measures how much of an MP3 file is damaged: sets aside the ID3v1, "TAG+" and
// leading ID3v2 tags, walks the chain of MPEG audio frames, verifies the CRC-16
// of protected Layer III frames, and after a bad frame resynchronises on the next
// position that starts a valid pair of frames. The result codes the share of
// bytes not covered by valid frames and tags.
//
// Each frame is measured with the bit-rate table, frame-length formula and side
// information size of its own MPEG version and layer, so MPEG-2 and MPEG-2.5
// streams are walked as soundly as MPEG-1 ones.
//
// The file is read through a window, never loaded whole; the walk never looks
// more than a frame and its side information ahead.
class FrameCheck {
public:
  // Returned by CheckFile when the check ends early (no file name, or a file
  // under 200 bytes); ErrorResult() is 0 then.
  static constexpr std::int32_t kEarlyEnd = 2147483647;
  // ErrorResult() after a complete check: 0 no errors; -1 no errors and every
  // frame carried a matching CRC; n >= 1 the unaccounted share in hundredths of
  // a percent, at least 1.
  static constexpr std::int32_t kNoErrors = 0;
  static constexpr std::int32_t kAllCrcOk = -1;
  static constexpr std::int64_t kMinFileSize = 200;

  // report, when given, receives the report lines (UTF-8) up to reportLevel:
  // 1 the basic lines, 2 adds the start and tag lines, 3 adds the details.
  explicit FrameCheck(std::vector<std::string>* report = nullptr, std::uint8_t reportLevel = 3);
  ~FrameCheck();
  FrameCheck(const FrameCheck&) = delete;
  FrameCheck& operator=(const FrameCheck&) = delete;

  // Checks one file and returns ErrorResult(), or kEarlyEnd. A file that cannot
  // be opened or read raises std::system_error (its code() the errno).
  std::int32_t CheckFile(const std::filesystem::path& path);
  // The same check over bytes already in memory; an empty buffer ends early.
  std::int32_t CheckBuffer(std::span<const std::uint8_t> data);
  // CheckFile for a file already read whole into bytes: the same result and
  // report, the file not opened again.
  std::int32_t CheckFileBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

  std::int32_t ErrorResult() const { return m_errorResult; }
  std::int64_t FileSize() const { return m_fileSize; }
  std::int64_t GoodBytes() const { return m_goodBytes; }
  const std::string& RateText() const { return m_rateText; }

  std::vector<std::string>* Report = nullptr;
  std::uint8_t ReportLevel = 3;

private:
  class Walk;

  void Add(std::uint8_t level, std::string line);
  std::int32_t CheckPath(const std::filesystem::path& path, const std::span<const std::uint8_t>* bytes);

  std::int64_t m_fileSize = 0;
  std::int64_t m_goodBytes = 0;
  std::int32_t m_errorResult = 0;
  std::string m_rateText;
};
