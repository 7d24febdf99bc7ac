// The MP4 reader against files made by ffmpeg (and mutagen), and its tag save
// and restore, read back by mutagen and decoded by ffmpeg.

#include "readers/Mp4File.h"

#include "id3v2/MutagenCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path Fixture(const std::string& name) { return fs::path(SORVANTO_FIXTURES) / "mp4" / name; }

std::vector<std::uint8_t> Load(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempCopy {
public:
  explicit TempCopy(const std::string& fixture) {
    char pattern[] = "/tmp/sorvanto-mp4-XXXXXX";
    m_dir = ::mkdtemp(pattern);
    path = m_dir / fixture;
    fs::copy_file(Fixture(fixture), path);
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  }
  ~TempCopy() { fs::remove_all(m_dir); }
  fs::path path;

private:
  fs::path m_dir;
};

std::string Run(const std::string& command) { return mutagencheck::RunCommand(command).output; }

// mutagen's reading of every item, one line each.
std::string Items(const fs::path& file) {
  return Run(std::string(mutagencheck::kPython) + " " + SORVANTO_SOURCE_DIR "/tests/readers/mp4_items.py " +
             mutagencheck::ShellQuote(file.string()));
}

// The decoded audio's MD5, and what ffmpeg says while decoding (nothing when
// the file decodes cleanly).
std::string AudioMd5(const fs::path& file) {
  return Run("ffmpeg -v error -i " + mutagencheck::ShellQuote(file.string()) + " -map 0:a -f md5 -");
}

bool Tools() { return mutagencheck::MutagenAvailable() && fs::exists("/usr/bin/ffmpeg"); }

// Stream facts of every codec and layout. The bit rates are what mutagen
// gives (the samples' bytes over the track's duration).
struct FactsCase {
  const char* file;
  const char* codec;
  std::int32_t rate;
  std::uint16_t channels;
  std::uint16_t bits;
  double duration;
  std::int32_t kbps;
  bool moovFirst;
};

TEST(Mp4File, StreamFactsOfEachCodecAndLayout) {
  const FactsCase cases[] = {
      {"aac-tagged.m4a", "AAC", 44100, 2, 0, 1.0232, 96, false},
      {"aac-faststart.m4a", "AAC", 48000, 1, 0, 1.0213, 65, true},
      {"alac.m4a", "ALAC", 44100, 2, 16, 1.0, 136, true},
      {"cover.m4a", "AAC", 44100, 2, 0, 1.0232, 96, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Mp4File mp4;
    ASSERT_TRUE(mp4.ReadFromFile(Fixture(c.file)));
    EXPECT_EQ(mp4.NotAudio, "");
    EXPECT_EQ(mp4.Incomplete, "");
    EXPECT_EQ(mp4.Codec, c.codec);
    EXPECT_EQ(mp4.SampleRate, c.rate);
    EXPECT_EQ(mp4.Channels, c.channels);
    EXPECT_EQ(mp4.BitsPerSample, c.bits);
    EXPECT_NEAR(mp4.Duration, c.duration, 0.001);
    EXPECT_NEAR(mp4.BitRate, c.kbps, 1);
    EXPECT_EQ(mp4.MoovPosition < mp4.MdatPosition, c.moovFirst);
    EXPECT_EQ(mp4.MissingBytes, 0);
    EXPECT_GT(mp4.AudioBytes, 0);
    EXPECT_LT(mp4.AudioBytes, mp4.MdatSize);
  }
}

TEST(Mp4File, ReadsEveryItemKind) {
  Mp4File mp4;
  ASSERT_TRUE(mp4.ReadFromFile(Fixture("cover.m4a")));
  EXPECT_EQ(mp4.Title, "Song Title");
  EXPECT_EQ(mp4.Artist, "The Artist");
  EXPECT_EQ(mp4.Album, "The Album");
  EXPECT_EQ(mp4.AlbumArtist, "Album Artist");
  EXPECT_EQ(mp4.Year, "2004");
  EXPECT_EQ(mp4.Genre, "Jazz");
  EXPECT_EQ(mp4.Comment, "A comment");
  EXPECT_EQ(mp4.Track, 3);
  EXPECT_EQ(mp4.TrackTotal, 12);
  EXPECT_EQ(mp4.Disc, 1);
  EXPECT_EQ(mp4.DiscTotal, 2);
  EXPECT_TRUE(mp4.Compilation);
  EXPECT_EQ(mp4.Covers, 1u);
  ASSERT_EQ(mp4.FreeForm.size(), 1u);
  EXPECT_EQ(mp4.FreeForm[0].first, "com.apple.iTunes:MusicBrainz Track Id");
  EXPECT_EQ(mp4.FreeForm[0].second, "0f2a1c3e-1111-2222-3333-444455556666");

  Mp4File unicode;
  ASSERT_TRUE(unicode.ReadFromFile(Fixture("aac-faststart.m4a")));
  EXPECT_EQ(unicode.Title, "Заголовок – 标题 🎷");
  EXPECT_EQ(unicode.Artist, "Исполнитель");
  EXPECT_EQ(unicode.Track, 5);
  EXPECT_EQ(unicode.TrackTotal, 0);
}

TEST(Mp4File, TellsForeignAndCutFilesApart) {
  Mp4File mp4;
  ASSERT_TRUE(mp4.ReadFromFile(Fixture("junk.m4a")));
  EXPECT_EQ(mp4.NotAudio, "no MP4 audio track");
  // A video track is a fact; whether the file is a film is the caller's to say.
  ASSERT_TRUE(mp4.ReadFromFile(Fixture("video.mp4")));
  EXPECT_TRUE(mp4.HasVideo);
  EXPECT_EQ(mp4.NotAudio, "");
  ASSERT_TRUE(mp4.ReadFromBuffer({}));
  EXPECT_EQ(mp4.NotAudio, "empty file");

  // cut.m4a lost its last 2000 bytes, all of them samples.
  ASSERT_TRUE(mp4.ReadFromFile(Fixture("cut.m4a")));
  EXPECT_EQ(mp4.NotAudio, "");
  EXPECT_EQ(mp4.MissingBytes, 2000);
  EXPECT_EQ(mp4.Incomplete, "2000 of the " + std::to_string(mp4.AudioBytes) +
                                " bytes of audio samples lie past the end of the file, which holds 7512");
  EXPECT_NEAR(mp4.DamagedPercent(), 100.0 * 2000 / mp4.AudioBytes, 1e-9);
  EXPECT_FALSE(fs::exists(Fixture("missing.m4a")) || mp4.ReadFromFile(Fixture("missing.m4a")));
}

// Every cut of both layouts: never a crash or a read past the end, and every
// cut file is either foreign (too short to tell) or incomplete.
TEST(Mp4File, EveryTruncationIsNotAudioOrIncomplete) {
  for (const char* name : {"aac-tagged.m4a", "alac.m4a"}) {
    const auto whole = Load(Fixture(name));
    ASSERT_FALSE(whole.empty());
    for (std::size_t length = 0; length < whole.size(); ++length) {
      // An exact-size copy, so that a read past it would be a read past the heap block.
      const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
      Mp4File mp4;
      ASSERT_TRUE(mp4.ReadFromBuffer(cut)) << name << " " << length;
      EXPECT_TRUE(!mp4.NotAudio.empty() || !mp4.Incomplete.empty()) << name << " cut at " << length;
      EXPECT_LE(mp4.MissingBytes, mp4.AudioBytes);
    }
  }
}

// Sizes that lie: every size field of the moov tree made huge or tiny in turn.
TEST(Mp4File, LyingBoxSizesAreCaught) {
  const auto whole = Load(Fixture("aac-faststart.m4a"));
  for (std::size_t at = 0; at + 4 <= 1200; at += 1) {
    for (const std::uint32_t size : {0u, 1u, 7u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
      auto bytes = whole;
      for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
      Mp4File mp4;
      EXPECT_TRUE(mp4.ReadFromBuffer(bytes));
    }
  }
}

struct SaveCase {
  const char* file;
  const char* title;
  std::uint16_t track;
  bool keepsLength; // the new moov fits the old one and its free box
};

// The names the repair writes, read back by mutagen with every other item
// unchanged; the audio decodes to the same samples; the region put back gives
// the file byte for byte.
TEST(Mp4File, SaveKeepsEveryOtherItemAndRestoreGivesTheFileBack) {
  if (!Tools()) GTEST_SKIP() << "mutagen or ffmpeg missing";
  const SaveCase cases[] = {
      {"aac-tagged.m4a", "A New And Much Longer Title Than Before", 7, false},    // moov behind mdat
      {"aac-faststart.m4a", "A New And Much Longer Title Than Before", 7, false}, // offsets shift
      {"aac-faststart.m4a", "Short", 0, true},                                    // fits: length kept
      {"cover.m4a", "Covered", 9, false},        // mutagen's padding inside meta is kept as it is
      {"untagged.m4a", "Given Title", 2, false}, // udta/meta/ilst made
      {"alac.m4a", "Lossless Two", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " -> " + c.title);
    TempCopy copy(c.file);
    const auto before = Load(copy.path);
    const std::string itemsBefore = Items(copy.path);
    const std::string md5Before = AudioMd5(copy.path);
    ASSERT_EQ(md5Before.rfind("MD5=", 0), 0u) << md5Before;

    Mp4File mp4;
    ASSERT_TRUE(mp4.ReadFromFile(copy.path));
    const auto region = Mp4File::ReadRegion(copy.path);
    ASSERT_TRUE(region);
    mp4.Title = c.title;
    mp4.Artist = "Новый артист";
    if (c.track) mp4.Track = c.track;
    std::string why;
    ASSERT_TRUE(mp4.SaveTag(copy.path, &why)) << why;

    const auto after = Load(copy.path);
    EXPECT_EQ(after.size() == before.size(), c.keepsLength);
    EXPECT_EQ(AudioMd5(copy.path), md5Before);
    // mutagen sees the new names and every other item as before.
    std::string expected;
    std::istringstream lines(itemsBefore);
    std::string line;
    std::vector<std::string> wanted;
    for (; std::getline(lines, line);) {
      if (line.rfind("\xC2\xA9nam=", 0) == 0 || line.rfind("\xC2\xA9"
                                                           "ART=",
                                                           0) == 0)
        continue;
      if (c.track && line.rfind("trkn=", 0) == 0) continue;
      wanted.push_back(line);
    }
    wanted.push_back(std::string("\xC2\xA9"
                                 "ART=") +
                     "'Новый артист'");
    wanted.push_back(std::string("\xC2\xA9nam='") + c.title + "'");
    if (c.track) {
      Mp4File old;
      ASSERT_TRUE(old.ReadFromBuffer(before));
      wanted.push_back("trkn=(" + std::to_string(c.track) + ", " + std::to_string(old.TrackTotal) + ")");
    }
    std::sort(wanted.begin(), wanted.end());
    std::string got = Items(copy.path);
    std::vector<std::string> gotLines;
    std::istringstream g(got);
    for (; std::getline(g, line);) gotLines.push_back(line);
    std::sort(gotLines.begin(), gotLines.end());
    EXPECT_EQ(gotLines, wanted) << got;

    Mp4File reread;
    ASSERT_TRUE(reread.ReadFromFile(copy.path));
    EXPECT_EQ(reread.Title, c.title);
    EXPECT_EQ(reread.Incomplete, "");
    EXPECT_EQ(reread.AudioBytes, mp4.AudioBytes);
    EXPECT_EQ(reread.MoovPosition, region->Position);

    ASSERT_TRUE(Mp4File::RestoreRegion(copy.path, region->Position, region->Bytes, &why)) << why;
    EXPECT_TRUE(Load(copy.path) == before);
  }
}

TEST(Mp4File, SaveWithNothingChangedLeavesTheFileAlone) {
  TempCopy copy("aac-tagged.m4a");
  const auto before = Load(copy.path);
  Mp4File mp4;
  ASSERT_TRUE(mp4.ReadFromFile(copy.path));
  mp4.Track = 0;
  ASSERT_TRUE(mp4.SaveTag(copy.path));
  EXPECT_TRUE(Load(copy.path) == before);
}

TEST(Mp4File, SaveAndRestoreRefuseWhatTheyCannotDo) {
  TempCopy cut("cut.m4a");
  Mp4File mp4;
  ASSERT_TRUE(mp4.ReadFromFile(cut.path));
  mp4.Title = "x";
  std::string why;
  EXPECT_FALSE(mp4.SaveTag(cut.path, &why));
  EXPECT_EQ(why, "the file holds no whole MP4 audio track");

  TempCopy good("alac.m4a");
  const auto before = Load(good.path);
  EXPECT_FALSE(Mp4File::RestoreRegion(good.path, 12, std::vector<std::uint8_t>(16), &why));
  EXPECT_EQ(why, "the file's moov box is not where it was");
  const auto region = Mp4File::ReadRegion(good.path);
  ASSERT_TRUE(region);
  const std::vector<std::uint8_t> half(region->Bytes.begin(), region->Bytes.begin() + 100);
  EXPECT_FALSE(Mp4File::RestoreRegion(good.path, region->Position, half, &why));
  EXPECT_EQ(why, "the stored moov box is not whole");
  EXPECT_TRUE(Load(good.path) == before);
}

// The album artist and the compilation flag, as the repair writes them: added
// where missing, replaced where different, the flag taken away when false;
// mutagen reads them back with every other item as it was.
TEST(Mp4File, SaveWritesAlbumArtistAndCompilation) {
  if (!Tools()) GTEST_SKIP() << "mutagen or ffmpeg missing";
  struct Case {
    const char* file;
    const char* albumArtist;
    bool compilation;
    const char* gone; // a line of the old items the save replaces or removes
  };
  const Case cases[] = {
      {"untagged.m4a", "Various Artists", true, nullptr},
      {"aac-tagged.m4a", "Other Artist", true, "aART='Album Artist'"},
      {"aac-tagged.m4a", "Album Artist", false, "cpil=True"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempCopy copy(c.file);
    const auto before = Load(copy.path);
    const std::string itemsBefore = Items(copy.path);
    Mp4File mp4;
    ASSERT_TRUE(mp4.ReadFromFile(copy.path));
    const auto region = Mp4File::ReadRegion(copy.path);
    ASSERT_TRUE(region);
    const bool hadFlag = mp4.Compilation;
    mp4.AlbumArtist = c.albumArtist;
    mp4.Compilation = c.compilation;
    std::string why;
    ASSERT_TRUE(mp4.SaveTag(copy.path, &why)) << why;

    std::vector<std::string> wanted;
    std::istringstream lines(itemsBefore);
    std::string line;
    for (; std::getline(lines, line);)
      if (line.rfind("aART=", 0) != 0 && line.rfind("cpil=", 0) != 0) wanted.push_back(line);
    if (c.gone != nullptr) {
      EXPECT_NE(itemsBefore.find(c.gone), std::string::npos) << itemsBefore;
    }
    wanted.push_back(std::string("aART='") + c.albumArtist + "'");
    if (c.compilation) wanted.push_back("cpil=True");
    std::sort(wanted.begin(), wanted.end());
    std::vector<std::string> got;
    std::istringstream g(Items(copy.path));
    for (; std::getline(g, line);) got.push_back(line);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, wanted);

    Mp4File reread;
    ASSERT_TRUE(reread.ReadFromFile(copy.path));
    EXPECT_EQ(reread.AlbumArtist, c.albumArtist);
    EXPECT_EQ(reread.Compilation, c.compilation);
    EXPECT_TRUE(c.compilation || hadFlag);
    ASSERT_TRUE(Mp4File::RestoreRegion(copy.path, region->Position, region->Bytes, &why)) << why;
    EXPECT_TRUE(Load(copy.path) == before);
  }
}

// The file with its stsz box turned into an stz2 box of the given field size
// in the same room (the bytes behind the table are zero), or empty when a
// sample is too large for the field. A 16-bit table fills half the room.
std::vector<std::uint8_t> WithCompactSizes(std::vector<std::uint8_t> bytes, unsigned bits, std::uint32_t count) {
  const std::string text(bytes.begin(), bytes.end());
  const std::size_t at = text.find("stsz");
  if (at == std::string::npos || at < 4) return {};
  const auto be = [&bytes](std::size_t pos) {
    return (std::uint32_t{bytes[pos]} << 24) | (std::uint32_t{bytes[pos + 1]} << 16) |
           (std::uint32_t{bytes[pos + 2]} << 8) | bytes[pos + 3];
  };
  const std::size_t boxSize = be(at - 4);
  const std::uint32_t n = be(at + 12);
  std::vector<std::uint32_t> sizes;
  for (std::uint32_t i = 0; i < n; ++i) sizes.push_back(be(at + 16 + 4 * i));
  std::vector<std::uint8_t> box{'s', 't', 'z', '2', 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(bits)};
  for (int shift = 24; shift >= 0; shift -= 8) box.push_back(static_cast<std::uint8_t>(count >> shift));
  for (std::uint32_t i = 0; i < n; ++i) {
    if (sizes[i] >= (1u << bits)) return {};
    if (bits == 16) {
      box.push_back(static_cast<std::uint8_t>(sizes[i] >> 8));
      box.push_back(static_cast<std::uint8_t>(sizes[i]));
    } else if (bits == 8) {
      box.push_back(static_cast<std::uint8_t>(sizes[i]));
    }
  }
  box.resize(boxSize - 4, 0);
  std::copy(box.begin(), box.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}

// Sample sizes from an stz2 box: the same samples' bytes as the stsz box gave,
// ffmpeg decoding the edited file to the same audio; a cut file misses as many
// bytes either way; a count larger than the table is held to the table.
TEST(Mp4File, CompactSampleSizesCountAsTheFullTable) {
  const auto original = Load(Fixture("aac-faststart.m4a"));
  Mp4File plain;
  ASSERT_TRUE(plain.ReadFromBuffer(original));
  ASSERT_GT(plain.AudioBytes, 0);
  std::uint32_t samples = 0;
  {
    const std::string text(original.begin(), original.end());
    const std::size_t at = text.find("stsz");
    ASSERT_NE(at, std::string::npos);
    for (int i = 0; i < 4; ++i) samples = (samples << 8) | original[at + 12 + static_cast<std::size_t>(i)];
  }
  const auto compact = WithCompactSizes(original, 16, samples);
  ASSERT_FALSE(compact.empty());
  Mp4File mp4;
  ASSERT_TRUE(mp4.ReadFromBuffer(compact));
  EXPECT_EQ(mp4.NotAudio, "");
  EXPECT_EQ(mp4.AudioBytes, plain.AudioBytes);
  EXPECT_EQ(mp4.MissingBytes, 0);

  if (fs::exists("/usr/bin/ffmpeg")) {
    TempCopy copy("aac-faststart.m4a");
    std::ofstream(copy.path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(compact.data()), static_cast<std::streamsize>(compact.size()));
    TempCopy reference("aac-faststart.m4a");
    EXPECT_EQ(AudioMd5(copy.path), AudioMd5(reference.path));
  }

  const std::size_t cut = original.size() - 3000;
  Mp4File cutPlain;
  ASSERT_TRUE(cutPlain.ReadFromBuffer(std::span(original).first(cut)));
  Mp4File cutCompact;
  ASSERT_TRUE(cutCompact.ReadFromBuffer(std::span(compact).first(cut)));
  EXPECT_GT(cutPlain.MissingBytes, 0);
  EXPECT_EQ(cutCompact.MissingBytes, cutPlain.MissingBytes);
  EXPECT_EQ(cutCompact.DamagedPercent(), cutPlain.DamagedPercent());

  // A count far past the room the box has: only the sizes present are read.
  const auto lying = WithCompactSizes(original, 16, 0x7FFFFFFF);
  Mp4File held;
  ASSERT_TRUE(held.ReadFromBuffer(lying));
  EXPECT_GE(held.AudioBytes, plain.AudioBytes);
  EXPECT_NE(std::find_if(held.Report.begin(), held.Report.end(),
                         [](const std::string& l) { return l.rfind("stz2: ", 0) == 0; }),
            held.Report.end());
  // Field sizes of 4 and 8 bits: these samples do not fit them, so the
  // reading is checked on a table whose every size is held to the room.
  for (const unsigned bits : {4u, 8u, 7u}) {
    auto odd = WithCompactSizes(original, 16, samples);
    const std::string text(odd.begin(), odd.end());
    odd[text.find("stz2") + 11] = static_cast<std::uint8_t>(bits);
    Mp4File small;
    EXPECT_TRUE(small.ReadFromBuffer(odd)) << bits;
    EXPECT_LT(small.AudioBytes, plain.AudioBytes) << bits;
  }
}

} // namespace
