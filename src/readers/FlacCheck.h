#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Measures how much of a FLAC file's audio is damaged, as `flac -t` tests it:
// libFLAC decodes every frame, and each frame whose header CRC-8 or frame
// CRC-16 fails, and every stretch skipped to find the next frame (lost sync),
// counts as damaged bytes. The share is damaged bytes over the audio bytes (from
// the end of the metadata to the end of the file, an ID3v1 tag behind the audio
// left out).
//
// The decoded audio's MD5 is compared with STREAMINFO's (an all-zero MD5 is
// unset and not compared). A mismatch is reported; it adds nothing to the share,
// since a frame error already accounts for it, or, when every frame's CRC-16
// held, every frame is as the encoder wrote it and the stored MD5 is what is
// wrong (older encoders and some editors leave a wrong one). `sorvanto check`
// still calls such a file damaged.
class FlacCheck {
public:
  // ErrorResult() after a check: 0 no damage; else the damaged share in
  // hundredths of a percent, at least 1.
  explicit FlacCheck(std::vector<std::string>* report = nullptr);

  // Checks one file and returns ErrorResult(). A file that cannot be opened
  // raises std::system_error (its code() the errno). A file that holds no FLAC
  // stream gives 0 and a report line saying so.
  std::int32_t CheckFile(const std::filesystem::path& path);
  // The same for FLAC in an Ogg container (libFLAC's Ogg decoder). Byte places
  // inside the pages are not the decoder's to give, so the share is by
  // samples: those missing (a jump in the frames' sample numbers, where the Ogg
  // layer dropped a bad or missing page, or a stream ending short of
  // STREAMINFO's total) and those of frames whose CRC fails, over all samples;
  // at least 1 when any. The pages themselves are checked by
  // OggVorbisFile::CheckPages. The report lines follow those of the page check
  // (no "File:" line).
  std::int32_t CheckOggFile(const std::filesystem::path& path);

  std::int32_t ErrorResult() const { return m_errorResult; }
  std::int64_t AudioBytes() const { return m_audioBytes; }
  std::int64_t DamagedBytes() const { return m_damagedBytes; }
  std::uint64_t Frames() const { return m_frames; }
  std::uint64_t DamagedFrames() const { return m_damagedFrames; }
  bool Md5Checked() const { return m_md5Checked; }
  bool Md5Mismatch() const { return m_md5Mismatch; }
  // Damage of any kind found: a damaged share or an MD5 mismatch.
  bool Damaged() const { return m_errorResult > 0 || m_md5Mismatch; }

  std::vector<std::string>* Report = nullptr;

  // What the decoder's callbacks share during a check (FlacCheck.cpp).
  struct Run;

private:
  void Add(std::string line);

  std::int32_t m_errorResult = 0;
  std::int64_t m_audioBytes = 0;
  std::int64_t m_damagedBytes = 0;
  std::uint64_t m_frames = 0;
  std::uint64_t m_damagedFrames = 0;
  bool m_md5Checked = false;
  bool m_md5Mismatch = false;
};
