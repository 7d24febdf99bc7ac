/*
 * Decodes a FLAC stream with libFLAC one frame at a time and turns the decoder's error callbacks
 * into a measure of damaged audio. CheckFile feeds the decoder from a raw descriptor through the
 * stream callbacks below, which keep the read position in Run. After each process_single call, the
 * bytes from the previous decode position to the new one form a stretch; a stretch with errors is
 * scanned for frame headers to count lost frames and find where sound data resumes. CheckOggFile
 * lets libFLAC read the Ogg file itself and measures damage by gaps in the frames' sample numbers
 * instead. Both checks reset every counter first, report through Add, and call finish last, so its
 * MD5 verdict covers all decoded audio.
 */
#include "readers/FlacCheck.h"

#include "readers/FlacFile.h"
#include "readers/InputFile.h"
#include "readers/OggVorbisFile.h"

#include <FLAC/stream_decoder.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

namespace {

// Segments longer than this are not searched for the frame a lost sync ended
// on; they count as damaged whole.
constexpr std::int64_t kMaxSearch = std::int64_t{16} << 20;

// Lets unique_ptr free the decoder with FLAC__stream_decoder_delete on every return and every
// throw after it is created.
struct DecoderDeleter {
  void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
};

// Formats hundredths of a percent: 1234 gives "12.34%" and 5 gives "0.05%". Callers pass only
// m_errorResult, which is 0 or positive, so no minus sign appears.
std::string Percent(std::int32_t hundredths) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%02d%%", hundredths / 100, hundredths % 100);
  return text;
}

// Short names for the report lines. A status not listed here reads "bad data".
const char* ErrorName(FLAC__StreamDecoderErrorStatus status) {
  switch (status) {
  case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: return "lost sync";
  case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: return "bad frame header (CRC-8)";
  case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH: return "frame CRC-16 mismatch";
  case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM: return "unparseable frame";
  default: return "bad data";
  }
}

} // namespace

// What the decoder's callbacks learn during one call of process_single.
// It also reads the file for the decoder, counting where it is, so that the
// decode position costs no system call.
struct FlacCheck::Run {
  // Statuses the error callback reported during the current process_single call; the loop clears
  // it before each call.
  std::vector<FLAC__StreamDecoderErrorStatus> Errors;
  // Set by the write callback when the call produced a frame, which may be a frame whose CRC
  // failed.
  bool Wrote = false;
  // First sample of the written frame. This is the header's sample number, or the frame number
  // times the block size when the header codes a frame number.
  std::uint64_t FirstSample = 0;
  int Fd = -1;
  // Byte offset of the next read. ReadInto and SeekTo keep it in step with the descriptor, so
  // TellWhere needs no lseek.
  std::uint64_t Position = 0;
  // Size of the whole file, any ID3v1 tag included; LengthOf and AtEnd answer from it.
  std::uint64_t Size = 0;
};

namespace {

// Reads up to *bytes bytes and retries when a signal interrupts the read. Any other read error
// reports zero bytes and aborts decoding, and a read of zero bytes reports end of stream. Position
// advances by exactly the bytes delivered.
FLAC__StreamDecoderReadStatus ReadInto(const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* bytes,
                                       void* data) {
  auto* r = static_cast<FlacCheck::Run*>(data);
  for (;;) {
    const ssize_t got = ::read(r->Fd, buffer, *bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *bytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    *bytes = static_cast<std::size_t>(got);
    r->Position += static_cast<std::uint64_t>(got);
    return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }
}

// Moves the descriptor and Position together. A failed lseek leaves Position unchanged and reports
// a seek error.
FLAC__StreamDecoderSeekStatus SeekTo(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data) {
  auto* r = static_cast<FlacCheck::Run*>(data);
  if (::lseek(r->Fd, static_cast<off_t>(offset), SEEK_SET) < 0) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  r->Position = offset;
  return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

// Always succeeds, since Position is tracked by ReadInto and SeekTo.
FLAC__StreamDecoderTellStatus TellWhere(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data) {
  *offset = static_cast<FlacCheck::Run*>(data)->Position;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus LengthOf(const FLAC__StreamDecoder*, FLAC__uint64* length, void* data) {
  *length = static_cast<FlacCheck::Run*>(data)->Size;
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

// End of stream is reached when Position is at or past the file size taken at the start of the
// check.
FLAC__bool AtEnd(const FLAC__StreamDecoder*, void* data) {
  const auto* r = static_cast<FlacCheck::Run*>(data);
  return r->Position >= r->Size;
}

// Closes the file the decoder reads when the check ends.
struct FdCloser {
  // A value of -1 means nothing is closed.
  int Fd;
  ~FdCloser() {
    if (Fd >= 0) ::close(Fd);
  }
};

} // namespace

// Report may be null; Add then drops every line.
FlacCheck::FlacCheck(std::vector<std::string>* report) : Report(report) {}

void FlacCheck::Add(std::string line) {
  if (Report != nullptr) Report->push_back(std::move(line));
}

// Every counter is reset, so one FlacCheck can check several files in turn and each result covers
// only its own file.
std::int32_t FlacCheck::CheckFile(const std::filesystem::path& path) {
  m_errorResult = 0;
  m_audioBytes = 0;
  m_damagedBytes = 0;
  m_frames = 0;
  m_damagedFrames = 0;
  m_md5Checked = false;
  m_md5Mismatch = false;
  Add("File: " + path.string());

  InputFile file;
  file.OpenOrThrow(path);
  FlacFile facts;
  FlacFileInfo info;
  // The metadata chain must end inside the file and ReadFromFile must accept STREAMINFO. Otherwise
  // the result is 0 with no damage counted, and the file is only reported as not checked.
  if (!FlacFile::GetFileInfo(file, info) || !info.MetadataComplete || !facts.ReadFromFile(path)) {
    Add("No FLAC stream with whole metadata: not checked.");
    return 0;
  }
  std::int64_t audioEnd = file.Size();
  // A "TAG" 128 bytes before the end counts as an ID3v1 tag only when that point is at or after
  // the audio start. The decoder still reads those bytes, but they are kept out of audioEnd and so
  // out of the share.
  if (const auto tag = file.ReadExactly(audioEnd - 128, 3);
      audioEnd - 128 >= info.AudioStart && tag && (*tag)[0] == 'T' && (*tag)[1] == 'A' && (*tag)[2] == 'G') {
    audioEnd -= 128;
    Add("ID3v1 tag at byte " + std::to_string(audioEnd) + ": 128 bytes set aside.");
  }
  m_audioBytes = audioEnd - info.AudioStart;
  Add("FLAC stream: " + std::to_string(facts.SampleRate) + " Hz, " + std::to_string(facts.Channels) + " channels, " +
      std::to_string(facts.BitsPerSample) + " bits, " + std::to_string(facts.TotalSamples) + " samples; audio bytes " +
      std::to_string(info.AudioStart) + " to " + std::to_string(audioEnd) + " (" + std::to_string(m_audioBytes) + ").");
  // An all-zero MD5 is unset; libFLAC checks the MD5 only when at least one byte is nonzero.
  const bool md5Set = std::any_of(facts.Md5.begin(), facts.Md5.end(), [](std::uint8_t b) { return b != 0; });

  // A second descriptor read with plain read(). FdCloser closes it on every exit below, including
  // throws.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
  const FdCloser closer{fd};
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder(FLAC__stream_decoder_new());
  if (!decoder) throw std::system_error(ENOMEM, std::generic_category(), path.string());
  FLAC__stream_decoder_set_md5_checking(decoder.get(), md5Set);
  Run run;
  run.Fd = fd;
  // Size is the whole file, so the decoder also reads through an ID3v1 tag; the loop below
  // discounts damage found there.
  run.Size = static_cast<std::uint64_t>(file.Size());
  // The samples are discarded. The callback records only that a frame came and where it starts.
  const auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* data) {
    auto* r = static_cast<Run*>(data);
    r->Wrote = true;
    r->FirstSample = frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                         ? frame->header.number.sample_number
                         : std::uint64_t{frame->header.number.frame_number} * frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  };
  // Several statuses can arrive during one process_single call; all of them are kept for the
  // report.
  const auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
    static_cast<Run*>(data)->Errors.push_back(status);
  };
  // No metadata callback is passed. If initialization fails, the file is reported as not checked
  // and gives 0.
  if (FLAC__stream_decoder_init_stream(decoder.get(), ReadInto, SeekTo, TellWhere, LengthOf, AtEnd, write, nullptr,
                                       error, &run) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    Add("The FLAC decoder could not be started: not checked.");
    return 0;
  }
  // The metadata is decoded before the loop and its errors are dropped, so the first stretch
  // starts at AudioStart.
  FLAC__stream_decoder_process_until_end_of_metadata(decoder.get());
  run.Errors.clear();

  // previous is where the current stretch begins. Each pass covers the bytes from previous to the
  // decode position after the call.
  std::int64_t previous = info.AudioStart;
  std::uint64_t damagedRuns = 0;
  for (;;) {
    // The loop stops at end of stream, at an abort, and at OGG_ERROR or any state that libFLAC's
    // enum orders after it.
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder.get());
    if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED ||
        state >= FLAC__STREAM_DECODER_OGG_ERROR)
      break;
    run.Errors.clear();
    run.Wrote = false;
    const bool ok = FLAC__stream_decoder_process_single(decoder.get());
    FLAC__uint64 position = 0;
    // If no decode position is available, the stretch is taken to run to the end of the file. The
    // clamp keeps end between previous and the file size, so a stretch never runs backwards.
    std::int64_t end = FLAC__stream_decoder_get_decode_position(decoder.get(), &position)
                           ? static_cast<std::int64_t>(position)
                           : file.Size();
    end = std::clamp<std::int64_t>(end, previous, file.Size());
    // A clean call, or a stretch starting at or after audioEnd (inside the ID3v1 tag), counts only
    // the frame it wrote. Errors inside the tag are not damage.
    if (run.Errors.empty() || previous >= audioEnd) {
      if (run.Wrote) ++m_frames;
    } else {
      // Damage is measured only up to audioEnd.
      const std::int64_t stretchEnd = std::min(end, audioEnd);
      std::int64_t badEnd = stretchEnd;
      bool writtenGood = false;
      // The frame headers of the stretch: where the frame the decoder wrote
      // begins (bytes before it are damaged, it is sound unless it begins the
      // stretch, the frame whose CRC failed), and how many frames were lost.
      std::uint64_t lost = 0;
      std::optional<std::uint64_t> firstSample;
      // A stretch of up to 16 MiB is read with kMaxFrameHeader zero bytes appended, so a header
      // near its end can still be parsed whole. A longer stretch is not scanned: lost stays 0 and
      // all of its bytes count as damaged.
      if (stretchEnd - previous <= kMaxSearch) {
        const auto bytes =
            file.ReadZeroFilled(previous, static_cast<std::size_t>(stretchEnd - previous) + FlacFile::kMaxFrameHeader);
        if (bytes) {
          const auto all = std::span<const std::uint8_t>(*bytes);
          for (std::size_t at = 0; at < static_cast<std::size_t>(stretchEnd - previous); ++at) {
            if (all[at] != 0xFF) continue;
            const auto header = FlacFile::FrameHeaderAt(all.subspan(at), facts.MinBlockSize);
            if (!header) continue;
            // The written frame's header found past offset 0 ends the damage, since the bytes from
            // there are that sound frame. Every other valid header counts as one lost frame,
            // including the written frame's own header at offset 0. Example: in a stretch from
            // byte 1000, a header at offset 0 for sample 4096 and the written frame at offset 1800
            // give lost 1, 1800 damaged bytes and two frames counted.
            if (run.Wrote && at > 0 && header->FirstSample == run.FirstSample) {
              badEnd = previous + static_cast<std::int64_t>(at);
              writtenGood = true;
              break;
            }
            if (!firstSample) firstSample = header->FirstSample;
            ++lost;
          }
        }
      }
      const bool crcFailed = std::any_of(run.Errors.begin(), run.Errors.end(),
                                         [](auto s) { return s != FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC; });
      // A CRC failure with no header found still counts one lost frame. A stretch with only
      // lost-sync errors and no header counts its bytes but no frames.
      if (lost == 0 && crcFailed) lost = 1;
      // One-based number of the first frame in this stretch.
      const std::uint64_t firstFrame = m_frames + 1;
      m_frames += lost + (writtenGood ? 1 : 0);
      m_damagedFrames += lost;
      m_damagedBytes += badEnd - previous;
      ++damagedRuns;
      std::string what;
      for (const auto status : run.Errors) {
        if (!what.empty()) what += ", ";
        what += ErrorName(status);
      }
      std::string frames;
      if (lost == 1)
        frames = "Frame " + std::to_string(firstFrame);
      else if (lost > 1)
        frames = "Frames " + std::to_string(firstFrame) + " to " + std::to_string(firstFrame + lost - 1);
      if (!frames.empty() && firstSample) frames += " (from sample " + std::to_string(*firstSample) + ")";
      // When no frame was counted lost, the report names the bytes before the next frame instead.
      if (frames.empty()) frames = "Bytes before frame " + std::to_string(firstFrame);
      Add(frames + " at bytes " + std::to_string(previous) + " to " + std::to_string(badEnd) + ": " + what + ".");
    }
    // A failed call, or a call that consumed no bytes, stops the loop so a stuck decoder cannot
    // spin forever. Unless the decoder reached end of stream, the audio from end to audioEnd
    // counts as damaged.
    if (!ok || end == previous) {
      // No progress: whatever is left of the audio is damaged.
      if (end < audioEnd && FLAC__stream_decoder_get_state(decoder.get()) != FLAC__STREAM_DECODER_END_OF_STREAM) {
        m_damagedBytes += audioEnd - end;
        Add("Bytes " + std::to_string(end) + " to " + std::to_string(audioEnd) + ": not decodable.");
      }
      break;
    }
    previous = end;
  }
  // Keeps the damaged count within the audio bytes, so the share never passes 100%.
  m_damagedBytes = std::min(m_damagedBytes, m_audioBytes);
  // finish is always called. Its false result counts as an MD5 mismatch only when the MD5 was set
  // and at least one frame was decoded.
  if (md5Set && m_frames > 0) {
    m_md5Checked = true;
    m_md5Mismatch = !FLAC__stream_decoder_finish(decoder.get());
  } else {
    FLAC__stream_decoder_finish(decoder.get());
  }
  if (m_md5Mismatch)
    Add(m_damagedBytes > 0 ? "The decoded audio's MD5 differs from STREAMINFO's, as the damage above explains."
                           : "The decoded audio's MD5 differs from STREAMINFO's, though every frame's CRC-16 holds.");
  else if (!md5Set)
    Add("STREAMINFO holds no MD5: the decoded audio is not compared.");

  if (m_damagedBytes > 0 && m_audioBytes > 0) {
    // Example: 1500 damaged bytes of 1,000,000 gives 1500*10000/1000000 = 15, which is 0.15%. Any
    // damage below 0.01% truncates to 0 and is raised to 1, so it still shows.
    const auto hundredths = static_cast<std::int32_t>(m_damagedBytes * 10000 / m_audioBytes);
    m_errorResult = std::max<std::int32_t>(1, hundredths);
  }
  Add(std::to_string(m_frames) + " frames, " + std::to_string(m_damagedFrames) + " damaged, " +
      std::to_string(damagedRuns) + " damaged stretches; damaged bytes " + std::to_string(m_damagedBytes) + " of " +
      std::to_string(m_audioBytes) + " (" + Percent(m_errorResult) + ").");
  return m_errorResult;
}

// Resets every counter like CheckFile but writes no "File:" line.
std::int32_t FlacCheck::CheckOggFile(const std::filesystem::path& path) {
  m_errorResult = 0;
  m_audioBytes = 0;
  m_damagedBytes = 0;
  m_frames = 0;
  m_damagedFrames = 0;
  m_md5Checked = false;
  m_md5Mismatch = false;

  OggVorbisFile facts;
  // OggVorbisFile must find FLAC as the codec and report nothing in NotAudio; otherwise the result
  // is 0.
  if (!facts.ReadFromFile(path) || facts.Codec != OggCodec::Flac || !facts.NotAudio.empty()) {
    Add("No Ogg FLAC stream: not checked.");
    return 0;
  }
  m_audioBytes = facts.AudioBytes;
  Add("Ogg FLAC stream: " + std::to_string(facts.SampleRate) + " Hz, " + std::to_string(facts.Channels) +
      " channels, " + std::to_string(facts.BitsPerSample) + " bits, " + std::to_string(facts.TotalSamples) +
      " samples; audio pages " + std::to_string(m_audioBytes) + " bytes.");

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
  // The descriptor is wrapped in a FILE* for libFLAC's Ogg reader. If fdopen fails, errno is saved
  // before close, because close may change it.
  std::FILE* stream = ::fdopen(fd, "rb");
  if (stream == nullptr) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), path.string());
  }
  std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder(FLAC__stream_decoder_new());
  // Until the decoder is initialized, each early exit closes the stream itself.
  if (!decoder) {
    std::fclose(stream);
    throw std::system_error(ENOMEM, std::generic_category(), path.string());
  }
  // libFLAC compares the MD5 only when STREAMINFO holds one.
  FLAC__stream_decoder_set_md5_checking(decoder.get(), true);
  // Like Run but without a file position. BlockSize is kept to size gaps in the sample numbers.
  struct OggRun {
    std::vector<FLAC__StreamDecoderErrorStatus> Errors;
    bool Wrote = false;
    std::uint64_t FirstSample = 0;
    std::uint32_t BlockSize = 0;
  } run;
  const auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* data) {
    auto* r = static_cast<OggRun*>(data);
    r->Wrote = true;
    r->BlockSize = frame->header.blocksize;
    r->FirstSample = frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                         ? frame->header.number.sample_number
                         : std::uint64_t{frame->header.number.frame_number} * frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  };
  const auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
    static_cast<OggRun*>(data)->Errors.push_back(status);
  };
  // Without Ogg support in this libFLAC, the stream is closed and the file gives 0.
  if (!FLAC_API_SUPPORTS_OGG_FLAC) {
    std::fclose(stream);
    Add("This libFLAC reads no Ogg FLAC: not checked.");
    return 0;
  }
  if (FLAC__stream_decoder_init_ogg_FILE(decoder.get(), stream, write, nullptr, error, &run) !=
      FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    Add("The FLAC decoder could not be started: not checked.");
    return 0;
  }
  FLAC__stream_decoder_process_until_end_of_metadata(decoder.get());

  // The Ogg layer drops pages whose checksum fails and steps over missing ones,
  // so lost audio shows as a jump in the frames' sample numbers; a frame whose
  // CRC fails is decoded as silence. Both count as damaged samples.
  std::uint64_t expected = 0;
  std::uint64_t damagedSamples = 0;
  std::uint64_t damagedRuns = 0;
  for (;;) {
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder.get());
    if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED ||
        state >= FLAC__STREAM_DECODER_OGG_ERROR)
      break;
    run.Errors.clear();
    run.Wrote = false;
    const bool ok = FLAC__stream_decoder_process_single(decoder.get());
    if (run.Wrote) {
      ++m_frames;
      // Example: expected 8192, a frame starting at 16384 with block size 4096 gives 8192 lost
      // samples, rounded up to 2 lost frames. These are counted before the current frame, so the
      // reported frame number is the current frame's.
      if (run.FirstSample > expected && run.BlockSize > 0) {
        const std::uint64_t lost = run.FirstSample - expected;
        const std::uint64_t frames = (lost + run.BlockSize - 1) / run.BlockSize;
        damagedSamples += lost;
        m_frames += frames;
        m_damagedFrames += frames;
        ++damagedRuns;
        Add("Samples " + std::to_string(expected) + " to " + std::to_string(run.FirstSample - 1) +
            " missing before frame " + std::to_string(m_frames) + " (" + std::to_string(frames) +
            (frames == 1 ? " frame)." : " frames)."));
      }
      // The maximum keeps a frame whose number runs backwards from lowering the expected start.
      expected = std::max(expected, run.FirstSample + run.BlockSize);
    }
    if (!run.Errors.empty()) {
      std::string what;
      for (const auto status : run.Errors) {
        if (!what.empty()) what += ", ";
        what += ErrorName(status);
      }
      const bool silenced = std::any_of(run.Errors.begin(), run.Errors.end(), [](auto s) {
        return s == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH;
      });
      // A CRC mismatch on a written frame counts that frame's whole block as damaged samples.
      // Other errors are only reported.
      if (silenced && run.Wrote) {
        damagedSamples += run.BlockSize;
        ++m_damagedFrames;
        ++damagedRuns;
      }
      Add("Frame " + std::to_string(m_frames) + ": " + what + ".");
    }
    // A failed call stops the loop; the state check at the top catches the other ends.
    if (!ok) break;
  }
  // Samples missing behind the last frame decoded.
  if (facts.TotalSamples > expected && m_frames > 0) {
    damagedSamples += facts.TotalSamples - expected;
    ++damagedRuns;
    Add("Samples " + std::to_string(expected) + " to " + std::to_string(facts.TotalSamples - 1) +
        " missing at the end.");
  }
  m_md5Checked = m_frames > 0;
  // finish's result counts as a mismatch only when some frame was decoded.
  m_md5Mismatch = !FLAC__stream_decoder_finish(decoder.get()) && m_md5Checked;
  if (m_md5Mismatch) Add("The decoded audio's MD5 differs from STREAMINFO's.");

  // The base is the larger of STREAMINFO's total and the last expected sample, so a total of 0 or
  // a stream running past it still gives a base. The damaged samples are held to that base.
  const std::uint64_t total = std::max<std::uint64_t>(facts.TotalSamples, expected);
  if (damagedSamples > 0 && total > 0) {
    const auto hundredths = static_cast<std::int32_t>(std::min<std::uint64_t>(damagedSamples, total) * 10000 / total);
    m_errorResult = std::max<std::int32_t>(1, hundredths);
  }
  Add(std::to_string(m_frames) + " frames, " + std::to_string(m_damagedFrames) + " damaged, " +
      std::to_string(damagedRuns) + " damaged stretches; damaged samples " + std::to_string(damagedSamples) + " of " +
      std::to_string(total) + " (" + Percent(m_errorResult) + ").");
  return m_errorResult;
}
