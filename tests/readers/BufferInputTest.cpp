// Every reader gives the same results for bytes in memory as for a file holding
// them: the fixtures whole and cut at many lengths.

#include "readers/FrameCheck.h"
#include "readers/MpegAudio.h"
#include "readers/MpegFile.h"
#include "readers/OggVorbisFile.h"
#include "readers/WmaFile.h"

#include "readers/MpegTestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <tuple>

namespace fs = std::filesystem;
using mpegtest::Bytes;
using mpegtest::Load;
using mpegtest::ScratchDir;

namespace {

// Collects the fixtures of one folder whose extension, dot included, matches, sorted because
// directory order is unspecified and the traces should name files in a stable order.
std::vector<fs::path> FixturesOf(const char* folder, const char* extension) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(SORVANTO_FIXTURES) / folder))
    if (entry.path().extension() == extension) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Whole, and cut at a spread of lengths (every length near the start, where the
// headers are).
std::vector<std::size_t> Cuts(std::size_t size) {
  std::vector<std::size_t> cuts;
  for (std::size_t n = 0; n < std::min<std::size_t>(size, 300); n += 7) cuts.push_back(n);
  for (std::size_t n = 300; n < size; n += 997) cuts.push_back(n);
  cuts.push_back(size);
  return cuts;
}

// Packs every parsed field, plus the first frame's position, into one tuple so a single EXPECT_EQ
// compares them all member by member.
auto MpegFacts(const MpegAudio& r) {
  const MpegAudioInfo& d = r.Data();
  return std::tuple(d.Tag, d.Title, d.Artist, d.Album, d.Year, d.Comment, d.Genre, d.Track, d.Duration, d.FileLength,
                    d.Version, d.Layer, d.SampleRate, d.BitRate, d.Mode, d.ProtectionBit, d.Padding, d.FrameLength,
                    r.FirstFramePos());
}

auto OggFacts(const OggVorbisFile& r) {
  return std::tuple(r.FileSize, r.Channels, r.SampleRate, r.BitRateNominal, r.Samples, r.ID3v2Size, r.Title, r.Artist,
                    r.Album, r.Track, r.Date, r.Genre, r.Comment, r.Vendor);
}

auto WmaFacts(const WmaFile& r) {
  return std::tuple(r.FileSize, r.Channels, r.SampleRate, r.BitRate, r.Title, r.Artist, r.Album, r.Track, r.Year,
                    r.Genre, r.Comment);
}

TEST(BufferInput, MpegReaderReadsMemoryAsItReadsAFile) {
  ScratchDir dir;
  for (const fs::path& fixture : FixturesOf("mpeg", ".mp3")) {
    const Bytes whole = Load(fixture);
    for (const std::size_t cut : Cuts(whole.size())) {
      SCOPED_TRACE(fixture.filename().string() + " cut at " + std::to_string(cut));
      // The cut is a copy of the first cut bytes, so both readers see exactly the same prefix.
      const Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      const fs::path file = dir.Write("x.mp3", bytes);
      MpegAudio fromFile;
      MpegAudio fromMemory;
      fromFile.SetFileName(file);
      // The memory reader also gets the path; its result is kept so it can be compared with the
      // file reader's ReadData, which needs SetFileName first.
      const int memoryResult = fromMemory.ReadBuffer(bytes, file);
      EXPECT_EQ(memoryResult, fromFile.ReadData());
      EXPECT_EQ(MpegFacts(fromMemory), MpegFacts(fromFile));
    }
  }
}

// The analysis reads a small MP3 file once and gives its bytes to the stream
// reader and the frame check: the same record, date and name included, and the
// same damage report as when each opens the file itself.
TEST(BufferInput, MpegReaderAndFrameCheckReadAFilesBytesAsTheFile) {
  ScratchDir dir;
  for (const fs::path& fixture : FixturesOf("mpeg", ".mp3")) {
    const Bytes whole = Load(fixture);
    for (const std::size_t cut : Cuts(whole.size())) {
      SCOPED_TRACE(fixture.filename().string() + " cut at " + std::to_string(cut));
      const Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      const fs::path file = dir.Write("x.mp3", bytes);
      // The file's modification time is read here so the byte reader can be given the date the
      // file reader would take from the file itself.
      struct stat status {};
      ASSERT_EQ(::stat(file.c_str(), &status), 0);
      MpegAudio fromFile;
      MpegAudio fromBytes;
      fromFile.SetFileName(file);
      // The date is packed with MpegFile::PackDosDateTime, so the FileDate check below needs both
      // readers to hold it in that same packed form.
      fromBytes.SetFileBytes(file, bytes, MpegFile::PackDosDateTime(status.st_mtime));
      EXPECT_EQ(MpegFacts(fromBytes), MpegFacts(fromFile));
      EXPECT_EQ(fromBytes.Data().FileDate, fromFile.Data().FileDate);
      EXPECT_EQ(fromBytes.Data().FileName, fromFile.Data().FileName);
      // Stream results from walking the frames are compared too, not only the header facts in
      // MpegFacts.
      EXPECT_EQ(fromBytes.Data().Stream.NotAudio, fromFile.Data().Stream.NotAudio);
      EXPECT_EQ(fromBytes.Data().Stream.AverageBitRate, fromFile.Data().Stream.AverageBitRate);

      std::vector<std::string> fileReport;
      std::vector<std::string> bytesReport;
      FrameCheck checkFile(&fileReport);
      FrameCheck checkBytes(&bytesReport);
      // Both checks return the coded damage share; the reports must match line for line, so the
      // byte check, given the path as well, must word everything as the file check does.
      EXPECT_EQ(checkBytes.CheckFileBytes(file, bytes), checkFile.CheckFile(file));
      EXPECT_EQ(checkBytes.GoodBytes(), checkFile.GoodBytes());
      EXPECT_EQ(bytesReport, fileReport);
    }
  }
}

TEST(BufferInput, OggAndWmaReadersReadMemoryAsTheyReadAFile) {
  ScratchDir dir;
  for (const fs::path& fixture : FixturesOf("ogg", ".ogg")) {
    const Bytes whole = Load(fixture);
    for (const std::size_t cut : Cuts(whole.size())) {
      SCOPED_TRACE(fixture.filename().string() + " cut at " + std::to_string(cut));
      const Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      OggVorbisFile fromFile;
      OggVorbisFile fromMemory;
      // The Ogg and WMA memory readers take no file name; the file reader reads the same cut
      // written to the scratch folder.
      EXPECT_EQ(fromMemory.ReadFromBuffer(bytes), fromFile.ReadFromFile(dir.Write("x.ogg", bytes)));
      EXPECT_EQ(OggFacts(fromMemory), OggFacts(fromFile));
    }
  }
  // The same comparison for WMA fixtures, with their own fact tuple.
  for (const fs::path& fixture : FixturesOf("wma", ".wma")) {
    const Bytes whole = Load(fixture);
    for (const std::size_t cut : Cuts(whole.size())) {
      SCOPED_TRACE(fixture.filename().string() + " cut at " + std::to_string(cut));
      const Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      WmaFile fromFile;
      WmaFile fromMemory;
      EXPECT_EQ(fromMemory.ReadFromBuffer(bytes), fromFile.ReadFromFile(dir.Write("x.wma", bytes)));
      EXPECT_EQ(WmaFacts(fromMemory), WmaFacts(fromFile));
    }
  }
}

} // namespace
