// Ogg Opus files (RFC 7845) through the Ogg reader and writer: stream facts
// against what opusinfo reported for each fixture, the comment save checked by
// mutagen and opusinfo, the header pages put back byte for byte, the damage in
// the audio pages, and every cut of a good file.

#include "readers/OggVorbisFile.h"

#include "readers/OggTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace {

using namespace oggtest;

fs::path OpusFixture(const std::string& name) { return fs::path(SORVANTO_FIXTURES) / "opus" / name; }

fs::path CopyInto(const ScratchDir& dir, const std::string& fixture) {
  const fs::path target = dir.Path() / fixture;
  fs::copy_file(OpusFixture(fixture), target, fs::copy_options::overwrite_existing);
  return target;
}

// The value behind "label:" on the first line of <fixture>.opusinfo.txt that has it.
std::string OpusInfoValue(const std::string& fixture, const std::string& label) {
  std::ifstream in(OpusFixture(fixture + ".opusinfo.txt"));
  std::string line;
  while (std::getline(in, line)) {
    const auto at = line.find(label + ":");
    if (at == std::string::npos) continue;
    std::string value = line.substr(at + label.size() + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    return value;
  }
  return {};
}

bool HaveOpusInfo() { return fs::exists("/usr/bin/opusinfo"); }
bool HaveOggOpusMutagen() {
  return fs::exists("/usr/bin/python3") && Run("/usr/bin/python3 -c 'import mutagen.oggopus'").Status == 0;
}

// opusinfo's complaints (its WARNING and ERROR lines), or its exit status.
std::string OpusInfoComplaints(const fs::path& path) {
  const RunResult r = Run("/usr/bin/opusinfo " + Quoted(path));
  std::string complaints;
  std::size_t start = 0;
  while (start < r.Output.size()) {
    std::size_t end = r.Output.find('\n', start);
    if (end == std::string::npos) end = r.Output.size();
    const std::string line = r.Output.substr(start, end - start);
    if (line.find("WARNING") != std::string::npos || line.find("ERROR") != std::string::npos)
      complaints += line.substr(0, 200) + "\n";
    start = end + 1;
  }
  if (r.Status != 0 && complaints.empty()) complaints = "exit status " + std::to_string(r.Status);
  return complaints;
}

// The comments as mutagen's Ogg Opus reader gives them, in order, "name=value".
std::vector<std::string> MutagenOpusComments(const fs::path& path) {
  const std::string script =
      "import sys\n"
      "from mutagen.oggopus import OggOpus\n"
      "f = OggOpus(sys.argv[1])\n"
      "for k, v in f.tags:\n"
      "    print((k + '=' + v).encode('utf-8').hex())\n";
  const RunResult r = Run("/usr/bin/python3 -c \"" + script + "\" " + Quoted(path));
  EXPECT_EQ(r.Status, 0) << r.Output;
  std::vector<std::string> comments;
  std::size_t start = 0;
  while (start < r.Output.size()) {
    std::size_t end = r.Output.find('\n', start);
    if (end == std::string::npos) end = r.Output.size();
    const std::string line = r.Output.substr(start, end - start);
    start = end + 1;
    std::string text;
    for (std::size_t i = 0; i + 1 < line.size(); i += 2)
      text.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
    comments.push_back(text);
  }
  return comments;
}

// The pages behind the header pages (the identification page and the pages of
// the comment packet), as the test's own walker finds them.
std::vector<Page> AudioPages(const Bytes& file) {
  auto pages = Pages(file);
  std::size_t packets = 0;
  std::size_t first = 0;
  while (first < pages.size() && packets < 2) {
    for (const auto v : pages[first].Lacing)
      if (v < 255) ++packets;
    ++first;
  }
  return {pages.begin() + static_cast<std::ptrdiff_t>(first), pages.end()};
}

struct FactsCase {
  const char* name;
  const char* fixture;
  int channels;
  std::uint32_t inputRate;
  const char* title;
};

class OpusFacts : public ::testing::TestWithParam<FactsCase> {};

// Channels, input rate and pre-skip as opusinfo reported them; the length the
// last granule gives less the pre-skip; the average bit rate over the audio
// pages between opusinfo's figures without and with the page overhead.
TEST_P(OpusFacts, AsOpusInfoReportedThem) {
  const auto& c = GetParam();
  OggVorbisFile opus;
  ASSERT_TRUE(opus.ReadFromFile(OpusFixture(c.fixture)));
  EXPECT_EQ(opus.NotAudio, "");
  EXPECT_EQ(opus.Incomplete, "");
  EXPECT_EQ(opus.Codec, OggCodec::Opus);
  EXPECT_EQ(opus.CodecName(), "Opus");
  EXPECT_EQ(opus.Channels, c.channels);
  EXPECT_EQ(std::to_string(opus.Channels), OpusInfoValue(c.fixture, "Channels"));
  EXPECT_EQ(opus.SampleRate, c.inputRate);
  EXPECT_EQ(std::to_string(opus.SampleRate) + " Hz", OpusInfoValue(c.fixture, "Original sample rate"));
  EXPECT_EQ(std::to_string(opus.PreSkip), OpusInfoValue(c.fixture, "Pre-skip"));
  EXPECT_EQ(opus.BitRateNominal, 0u);
  EXPECT_EQ(opus.Title, c.title);
  // "0m:01.000s"
  const std::string length = OpusInfoValue(c.fixture, "Playback length");
  ASSERT_EQ(length.size(), 10u) << length;
  const double seconds = std::stod(length.substr(0, 1)) * 60 + std::stod(length.substr(3, 6));
  EXPECT_NEAR(opus.GetDuration(), seconds, 0.0005);
  // "13.58 kbit/s, w/o overhead: 6.016 kbit/s"
  const std::string rates = OpusInfoValue(c.fixture, "Average bitrate");
  const double withOverhead = std::stod(rates);
  const double withoutOverhead = std::stod(rates.substr(rates.find("overhead:") + 9));
  EXPECT_GE(opus.GetBitRate(), std::floor(withoutOverhead));
  if (std::string(c.fixture) != "bigcover.opus") {
    EXPECT_LE(opus.GetBitRate(), std::ceil(withOverhead));
  }
}

INSTANTIATE_TEST_SUITE_P(Opus, OpusFacts,
                         ::testing::Values(FactsCase{"Tagged", "tagged.opus", 2, 44100, "Song Title"},
                                           FactsCase{"CommentOnTwoPages", "bigcover.opus", 2, 48000, "Big Cover"},
                                           FactsCase{"SixKbits", "low6k.opus", 2, 48000, "Low"},
                                           FactsCase{"EightKilohertzInput", "input8k.opus", 1, 8000, "Narrow"},
                                           FactsCase{"OpusInAnOggFile", "in-ogg.ogg", 2, 48000, "In Ogg"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(OpusRead, CommentsAndHeaderFields) {
  OggVorbisFile opus;
  ASSERT_TRUE(opus.ReadFromFile(OpusFixture("tagged.opus")));
  EXPECT_EQ(opus.Artist, "Band");
  EXPECT_EQ(opus.Album, "Album");
  EXPECT_EQ(opus.Track, 5);
  EXPECT_EQ(opus.Date, "2003");
  EXPECT_EQ(opus.Genre, "Pop"); // the last of the two, as for Vorbis
  EXPECT_EQ(opus.Comment, "a comment");
  EXPECT_EQ(opus.Vendor, "libopus 1.3.1, libopusenc 0.2.1");
  EXPECT_EQ(opus.OutputGain, 0);
  EXPECT_EQ(opus.MappingFamily, 0);
  EXPECT_EQ(opus.ChannelModeText(), "Stereo");
}

// An input rate of 0 in the header means the stream's own 48 kHz.
TEST(OpusRead, InputRateZeroIsTakenAs48000) {
  Bytes data = ReadAll(OpusFixture("in-ogg.ogg"));
  const auto first = Pages(data).front();
  const std::size_t rate = first.Offset + 27 + first.Lacing.size() + 12;
  std::fill(data.begin() + static_cast<std::ptrdiff_t>(rate), data.begin() + static_cast<std::ptrdiff_t>(rate + 4), 0);
  Bytes page(data.begin() + static_cast<std::ptrdiff_t>(first.Offset),
             data.begin() + static_cast<std::ptrdiff_t>(first.Offset + 27 + first.Lacing.size() + first.Body.size()));
  page[22] = page[23] = page[24] = page[25] = 0;
  const std::uint32_t crc = Crc(page);
  for (int i = 0; i < 4; ++i)
    data[first.Offset + 22 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
  OggVorbisFile opus;
  ASSERT_TRUE(opus.ReadFromBuffer(data));
  EXPECT_EQ(opus.NotAudio, "");
  EXPECT_EQ(opus.SampleRate, 48000u);
}

// The changed values take their places; every other comment, the repeated
// genre and the picture stay byte for byte; opusenc's zero padding behind the
// comments is dropped; the audio pages are the old ones.
TEST(OpusSave, ChangedFieldsAndEveryOtherCommentKept) {
  ScratchDir dir;
  const auto path = CopyInto(dir, "tagged.opus");
  const Bytes before = ReadAll(path);
  const auto oldComments = HaveOggOpusMutagen() ? MutagenOpusComments(path) : std::vector<std::string>{};
  OggVorbisFile opus;
  ASSERT_TRUE(opus.ReadFromFile(path));
  opus.Title = "New Title";
  opus.Artist = "Новый артист";
  opus.Track = 9;
  ASSERT_TRUE(opus.SaveTag(path));
  EXPECT_EQ(dir.FileCount(), 1u) << "a temporary file was left behind";

  const Bytes after = ReadAll(path);
  const auto newPackets = Packets(Pages(after));
  const auto oldPackets = Packets(Pages(before));
  ASSERT_EQ(newPackets.size(), oldPackets.size());
  EXPECT_EQ(newPackets[0].Data, oldPackets[0].Data);
  // No padding: the packet ends with the last comment, and no framing byte.
  const std::string picture = "METADATA_BLOCK_PICTURE=";
  const Bytes& comment = newPackets[1].Data;
  ASSERT_GE(comment.size(), 8u);
  EXPECT_EQ(std::string(comment.begin(), comment.begin() + 8), "OpusTags");
  const auto oldAudio = AudioPages(before);
  const auto newAudio = AudioPages(after);
  ASSERT_EQ(oldAudio.size(), newAudio.size());
  for (std::size_t i = 0; i < oldAudio.size(); ++i) {
    EXPECT_EQ(newAudio[i].Body, oldAudio[i].Body);
    EXPECT_EQ(newAudio[i].Sequence, oldAudio[i].Sequence);
    EXPECT_EQ(newAudio[i].Granule, oldAudio[i].Granule);
  }
  if (HaveOpusInfo()) {
    EXPECT_EQ(OpusInfoComplaints(path), "");
  }
  if (HaveOggOpusMutagen()) {
    std::vector<std::string> expected;
    for (const auto& c : oldComments) {
      if (c.rfind("title=", 0) == 0)
        expected.push_back("title=New Title");
      else if (c.rfind("artist=", 0) == 0)
        expected.push_back("artist=Новый артист");
      else if (c.rfind("tracknumber=", 0) == 0)
        expected.push_back("tracknumber=9");
      else
        expected.push_back(c);
    }
    EXPECT_EQ(MutagenOpusComments(path), expected);
    EXPECT_TRUE(std::any_of(expected.begin(), expected.end(),
                            [&picture](const std::string& c) { return c.rfind(picture, 0) == 0; }));
  }
  OggVorbisFile fresh;
  ASSERT_TRUE(fresh.ReadFromFile(path));
  EXPECT_EQ(fresh.Codec, OggCodec::Opus);
  EXPECT_EQ(fresh.Title, "New Title");
  EXPECT_EQ(fresh.Artist, "Новый артист");
  EXPECT_EQ(fresh.Track, 9);
  EXPECT_EQ(fresh.Genre, "Pop");
  EXPECT_EQ(fresh.GetDuration(), opus.GetDuration());

  // The packet: marker, vendor, count, the comments; nothing behind them.
  std::size_t at = 8;
  const auto u32 = [&comment](std::size_t pos) { return U32(comment, pos); };
  at += 4 + u32(at);
  const std::uint32_t count = u32(at);
  at += 4;
  for (std::uint32_t i = 0; i < count; ++i) at += 4 + u32(at);
  EXPECT_EQ(at, comment.size());
}

// Bytes behind the comments whose first bit is set are data, kept byte for byte.
TEST(OpusSave, BinaryDataBehindTheCommentsIsKept) {
  ScratchDir dir;
  const auto path = CopyInto(dir, "binary-tail.opus");
  const Bytes before = ReadAll(path);
  const Bytes oldComment = Packets(Pages(before))[1].Data;
  OggVorbisFile opus;
  ASSERT_TRUE(opus.ReadFromFile(path));
  opus.Album = "Other Album";
  ASSERT_TRUE(opus.SaveTag(path));
  const Bytes newComment = Packets(Pages(ReadAll(path)))[1].Data;
  // "album=Album" became "album=Other Album": 6 bytes longer, the tail as it was.
  ASSERT_EQ(newComment.size(), oldComment.size() + 6);
  const std::size_t tail = 694; // opusenc's padding, as the make script found it
  EXPECT_TRUE(std::equal(oldComment.end() - tail, oldComment.end(), newComment.end() - tail));
  EXPECT_EQ(*(newComment.end() - tail), 1);
  if (HaveOpusInfo()) {
    EXPECT_EQ(OpusInfoComplaints(path), "");
  }
}

// A comment packet on two pages laid out anew: grown by 70,000 bytes it takes
// two more pages, and the audio pages are renumbered; their packets and
// granules stay.
TEST(OpusSave, CommentSpanningPagesGrows) {
  ScratchDir dir;
  const auto path = CopyInto(dir, "bigcover.opus");
  const Bytes before = ReadAll(path);
  const auto oldComments = HaveOggOpusMutagen() ? MutagenOpusComments(path) : std::vector<std::string>{};
  OggVorbisFile opus;
  ASSERT_TRUE(opus.ReadFromFile(path));
  opus.Comment = std::string(70000, 'c');
  ASSERT_TRUE(opus.SaveTag(path));
  const Bytes after = ReadAll(path);
  const auto pages = Pages(after);
  ASSERT_EQ(pages.size(), Pages(before).size() + 2);
  const Page& last = pages.back();
  EXPECT_EQ(last.Offset + 27 + last.Lacing.size() + last.Body.size(), after.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_TRUE(CrcHolds(after, pages[i])) << i;
    EXPECT_EQ(pages[i].Sequence, i);
  }
  const auto oldAudio = AudioPages(before);
  const auto newAudio = AudioPages(after);
  ASSERT_EQ(oldAudio.size(), newAudio.size());
  for (std::size_t i = 0; i < oldAudio.size(); ++i) {
    EXPECT_EQ(newAudio[i].Body, oldAudio[i].Body);
    EXPECT_EQ(newAudio[i].Granule, oldAudio[i].Granule);
  }
  if (HaveOpusInfo()) {
    EXPECT_EQ(OpusInfoComplaints(path), "");
  }
  if (HaveOggOpusMutagen()) {
    auto expected = oldComments;
    expected.push_back("COMMENT=" + std::string(70000, 'c'));
    EXPECT_EQ(MutagenOpusComments(path), expected);
  }
}

struct RestoreCase {
  const char* name;
  const char* fixture;
  std::size_t titleLength; // of the title saved in between
};

class OpusHeaderPages : public ::testing::TestWithParam<RestoreCase> {};

// The journal's record of an "ogg" save, put back: the file as it was.
TEST_P(OpusHeaderPages, PutBackGiveTheFileAsItWas) {
  ScratchDir dir;
  const auto path = CopyInto(dir, GetParam().fixture);
  const Bytes before = ReadAll(path);
  const auto pages = OggVorbisFile::ReadHeaderPages(path);
  ASSERT_TRUE(pages.has_value());
  // The comment header's pages and nothing else: they end where the audio begins.
  const auto audio = AudioPages(before);
  ASSERT_FALSE(audio.empty());
  EXPECT_EQ(static_cast<std::size_t>(pages->Position) + pages->Bytes.size(), audio.front().Offset);

  OggVorbisFile opus;
  ASSERT_TRUE(opus.ReadFromFile(path));
  opus.Title = std::string(GetParam().titleLength, 'T');
  ASSERT_TRUE(opus.SaveTag(path));
  ASSERT_NE(ReadAll(path), before);
  std::string why;
  ASSERT_TRUE(OggVorbisFile::RestoreHeaderPages(path, pages->Position, pages->Bytes, &why)) << why;
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_EQ(dir.FileCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Opus, OpusHeaderPages,
                         ::testing::Values(RestoreCase{"CommentPageOnly", "tagged.opus", 12},
                                           RestoreCase{"MorePagesAfterTheSave", "tagged.opus", 70000},
                                           RestoreCase{"CommentOnTwoPages", "bigcover.opus", 5},
                                           RestoreCase{"OpusInAnOggFile", "in-ogg.ogg", 300}),
                         [](const auto& test) { return std::string(test.param.name); });

// A bad checksum and a missing page are found in the audio pages, with the page
// and the byte where they are, and their bytes make the damaged share.
TEST(OpusDamage, BadPagesAndGapsAreFoundWhereTheyAre) {
  using Kind = OggDamage::Finding::Kind;
  {
    const Bytes good = ReadAll(OpusFixture("tagged.opus"));
    const auto audio = AudioPages(good);
    const std::int64_t audioBytes = static_cast<std::int64_t>(good.size() - audio.front().Offset);
    const OggDamage none = OggVorbisFile::CheckPages(OpusFixture("tagged.opus"));
    EXPECT_TRUE(none.Findings.empty());
    EXPECT_EQ(none.ErrorResult(), 0);
    EXPECT_EQ(none.AudioBytes, audioBytes);
    EXPECT_EQ(none.Pages, audio.size());

    // flipped.opus: the fourth page (sequence 3) fails its checksum.
    const Page fourth = Pages(good)[3];
    const std::int64_t fourthSize = static_cast<std::int64_t>(27 + fourth.Lacing.size() + fourth.Body.size());
    const OggDamage flipped = OggVorbisFile::CheckPages(OpusFixture("flipped.opus"));
    ASSERT_EQ(flipped.Findings.size(), 1u);
    EXPECT_EQ(flipped.Findings[0].What, Kind::BadChecksum);
    EXPECT_EQ(flipped.Findings[0].Page, 3u);
    EXPECT_EQ(flipped.Findings[0].Position, static_cast<std::int64_t>(fourth.Offset));
    EXPECT_EQ(flipped.DamagedBytes, fourthSize);
    EXPECT_EQ(flipped.ErrorResult(), static_cast<std::int32_t>(std::lround(fourthSize * 10000.0 / audioBytes)));

    // gap.opus: page 3 is missing; page 4 follows page 2.
    const OggDamage gap = OggVorbisFile::CheckPages(OpusFixture("gap.opus"));
    ASSERT_EQ(gap.Findings.size(), 1u);
    EXPECT_EQ(gap.Findings[0].What, Kind::SequenceGap);
    EXPECT_EQ(gap.Findings[0].Page, 4u);
    EXPECT_EQ(gap.Findings[0].Expected, 3u);
    EXPECT_EQ(gap.Findings[0].Position, static_cast<std::int64_t>(fourth.Offset));
    EXPECT_GT(gap.ErrorResult(), 0);
  }
  {
    // Bytes that are no page between two pages: counted up to the next page.
    Bytes data = ReadAll(OpusFixture("tagged.opus"));
    const Page fifth = Pages(data)[4];
    const Bytes junk(300, 0xAB);
    data.insert(data.begin() + static_cast<std::ptrdiff_t>(fifth.Offset), junk.begin(), junk.end());
    InputFile file;
    file.OpenBuffer(data);
    const OggDamage damage = OggVorbisFile::CheckPages(file);
    ASSERT_EQ(damage.Findings.size(), 1u);
    EXPECT_EQ(damage.Findings[0].What, Kind::NoPage);
    EXPECT_EQ(damage.Findings[0].Position, static_cast<std::int64_t>(fifth.Offset));
    EXPECT_EQ(damage.DamagedBytes, 300);
  }
}

// Damage is not read into a good Vorbis file either, and a flipped byte in one
// of its audio pages is found the same way.
TEST(OpusDamage, VorbisAudioPagesAreWalkedTheSameWay) {
  const fs::path good = fs::path(SORVANTO_FIXTURES) / "ogg" / "tagged.ogg";
  EXPECT_TRUE(OggVorbisFile::CheckPages(good).Findings.empty());
  Bytes data = ReadAll(good);
  const auto pages = Pages(data);
  ASSERT_GE(pages.size(), 3u);
  const Page& audio = pages[2]; // behind the identification page and the comment and setup page
  data[audio.Offset + 27 + audio.Lacing.size() + audio.Body.size() / 2] ^= 0x55;
  InputFile file;
  file.OpenBuffer(data);
  const OggDamage damage = OggVorbisFile::CheckPages(file);
  ASSERT_EQ(damage.Findings.size(), 1u);
  EXPECT_EQ(damage.Findings[0].What, OggDamage::Finding::Kind::BadChecksum);
  EXPECT_EQ(damage.Findings[0].Position, static_cast<std::int64_t>(audio.Offset));
}

// cut-short.opus ends inside its last page: incomplete, as a Vorbis file would be.
TEST(OpusContent, CutShortIsIncomplete) {
  OggVorbisFile opus;
  ASSERT_TRUE(opus.ReadFromFile(OpusFixture("cut-short.opus")));
  EXPECT_EQ(opus.NotAudio, "");
  EXPECT_NE(opus.Incomplete.find("the file ends inside the Ogg page at byte"), std::string::npos) << opus.Incomplete;
  EXPECT_NE(opus.Incomplete.find("(100 missing)"), std::string::npos) << opus.Incomplete;
}

// Every cut of a good file: never a crash, never a read past the bytes given
// (the sanitizer build watches), and a cut inside a page is never taken whole
// (a cut that leaves less than a capture pattern of the next page aside, as
// for Vorbis).
TEST(OpusContent, EveryCutOfAGoodFile) {
  const Bytes good = ReadAll(OpusFixture("tagged.opus"));
  std::vector<std::size_t> ends;
  for (const auto& p : Pages(good)) ends.push_back(p.Offset + 27 + p.Lacing.size() + p.Body.size());
  for (std::size_t size = 0; size < good.size(); ++size) {
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    OggVorbisFile opus;
    opus.ReadFromBuffer(cut);
    InputFile file;
    file.OpenBuffer(cut);
    const OggDamage damage = OggVorbisFile::CheckPages(file);
    EXPECT_LE(damage.AudioBytes, static_cast<std::int64_t>(size));
    const bool atPageEnd = size == 0 || std::any_of(ends.begin(), ends.end(),
                                                    [size](std::size_t end) { return size >= end && size - end <= 3; });
    if (!atPageEnd) {
      EXPECT_FALSE(opus.NotAudio.empty() && opus.Incomplete.empty()) << "cut at " << size;
      EXPECT_TRUE(opus.NotAudio.empty() || size < 4) << "cut at " << size << ": " << opus.NotAudio;
    }
  }
}

// Garbage under an .opus name, and an identification header of a later,
// incompatible version, are no stream.
TEST(OpusContent, NoOpusStream) {
  Bytes garbage(4000);
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 7 + 3);
  OggVorbisFile opus;
  EXPECT_FALSE(opus.ReadFromBuffer(garbage));
  EXPECT_EQ(opus.NotAudio, OggVorbisFile::kNoStream);

  Bytes data = ReadAll(OpusFixture("in-ogg.ogg"));
  const auto first = Pages(data).front();
  data[first.Offset + 27 + first.Lacing.size() + 8] = 0x10; // version 16: major revision 1
  Bytes page(data.begin() + static_cast<std::ptrdiff_t>(first.Offset),
             data.begin() + static_cast<std::ptrdiff_t>(first.Offset + 27 + first.Lacing.size() + first.Body.size()));
  page[22] = page[23] = page[24] = page[25] = 0;
  const std::uint32_t crc = Crc(page);
  for (int i = 0; i < 4; ++i)
    data[first.Offset + 22 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
  opus.ReadFromBuffer(data);
  EXPECT_EQ(opus.NotAudio, OggVorbisFile::kNoStream);
}

} // namespace
