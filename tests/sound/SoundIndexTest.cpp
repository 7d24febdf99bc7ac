// The sound index: what is added is found again after reopening, a damaged
// index is written anew and filled again from the library, and a file moved
// by hand is dropped.

#include "engine/SongAnalyser.h"
#include "sound/SoundFixtures.h"
#include "sound/SoundIndex.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

class SoundIndexTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (SoundFixtures().empty()) GTEST_FAIL() << "the fixtures could not be made (scripts/deps.sh --tests)";
    ASSERT_TRUE(home.IsValid());
    library = home.Path("Music/Processed");
    for (const auto& [from, to] : {std::pair{"v0.mp3", "Band/One.mp3"}, std::pair{"song.flac", "Band/Album/One.flac"},
                                   std::pair{"other.mp3", "Band/Two.mp3"}, std::pair{"garbage.mp3", "Junk.mp3"}}) {
      fs::create_directories((library / to).parent_path());
      fs::copy_file(SoundFixtures() / from, library / to);
    }
    newcomer = SoundPrint(sound::TakeSoundPrint(SoundFixtures() / "cbr128.mp3"));
    newcomerFacts = sound::MeasureCopy(SoundFixtures() / "cbr128.mp3", engine).Facts;
  }

  // The copy of cbr128.mp3's song the index finds, relative to the library.
  std::string Found(SoundIndex& index) {
    const auto found = index.FindSameSong(SoundFixtures() / "cbr128.mp3", newcomer, newcomerFacts);
    return found ? found->File.lexically_relative(library).native() : std::string("(none)");
  }

  TempHome home;
  fs::path library;
  SongAnalyser engine;
  SoundPrint newcomer;
  CopyFacts newcomerFacts;
};

TEST_F(SoundIndexTest, AddedCopiesAreFoundAfterReopening) {
  {
    SoundIndex index(library);
    ASSERT_FALSE(index.Open());
    std::vector<std::pair<std::size_t, std::size_t>> progress;
    const SoundIndex::RefreshCounts counts =
        index.Refresh(engine, [&](std::size_t done, std::size_t total) { progress.emplace_back(done, total); });
    EXPECT_EQ(counts.Added, 3u);
    EXPECT_EQ(counts.Failed, 1u); // the garbage
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().first, 4u);
    EXPECT_EQ(progress.back().second, 4u);
    const auto found = index.FindSameSong(SoundFixtures() / "cbr128.mp3", newcomer, newcomerFacts);
    ASSERT_TRUE(found.has_value());
    // Two copies of the song: the one the library keeps is the one compared.
    EXPECT_EQ(found->File, library / "Band/Album/One.flac");
    EXPECT_FALSE(found->Verdict.NewcomerBetter);
    EXPECT_EQ(found->Verdict.Reason.toStdString(), "kept the FLAC: lossless over MP3 128 kbit/s");
  }
  EXPECT_TRUE(fs::is_regular_file(SoundIndex::DefaultFile(library)));
  EXPECT_EQ(SoundIndex::DefaultFile(library).parent_path(), home.State() / "Kelmor/Sorvanto/sound");

  // The watch files a copy, renames one and removes one.
  {
    SoundIndex index(library);
    ASSERT_FALSE(index.Open());
    EXPECT_EQ(index.Count(), 3u);
    EXPECT_EQ(index.DamagedLines(), 0u);
    fs::copy_file(SoundFixtures() / "v2.mp3", library / "Band/One (2).mp3");
    const MeasuredCopy v2 = sound::MeasureCopy(library / "Band/One (2).mp3", engine);
    ASSERT_FALSE(index.Add(library / "Band/One (2).mp3", v2.Print, v2.Facts));
    fs::rename(library / "Band/Two.mp3", library / "Band/Three.mp3");
    ASSERT_FALSE(index.Rename(library / "Band/Two.mp3", library / "Band/Three.mp3"));
    fs::remove(library / "Band/Album/One.flac");
    ASSERT_FALSE(index.Remove(library / "Band/Album/One.flac"));
  }
  SoundIndex index(library);
  ASSERT_FALSE(index.Open());
  EXPECT_EQ(index.Count(), 3u);
  EXPECT_NE(index.Find("Band/Three.mp3"), nullptr);
  EXPECT_EQ(index.Find("Band/Two.mp3"), nullptr);
  ASSERT_NE(index.Find("Band/One (2).mp3"), nullptr);
  EXPECT_EQ(index.Find("Band/One (2).mp3")->Facts.Preset.toStdString(), "V2");
  EXPECT_EQ(Found(index), "Band/One.mp3"); // V0 over V2
  const SoundIndex::RefreshCounts counts = index.Refresh(engine);
  EXPECT_EQ(counts.Kept, 3u);
  EXPECT_EQ(counts.Added, 0u);
  EXPECT_EQ(counts.Dropped, 0u);
}

TEST_F(SoundIndexTest, DamagedOrLostIndexIsRebuiltFromTheLibrary) {
  const fs::path file = SoundIndex::DefaultFile(library);
  {
    SoundIndex index(library);
    ASSERT_FALSE(index.Open());
    index.Refresh(engine);
  }
  // A few bytes of the second copy's line overwritten.
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::size_t second = text.find('\n', text.find('\n') + 1) + 1;
  text.replace(second + 40, 6, "XXXXXX");
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  {
    SoundIndex index(library);
    ASSERT_FALSE(index.Open());
    EXPECT_EQ(index.DamagedLines(), 1u);
    EXPECT_EQ(index.Count(), 2u);
    EXPECT_EQ(index.Refresh(engine).Added, 1u);
    EXPECT_EQ(index.Count(), 3u);
  }
  // Written anew without the damaged line.
  {
    SoundIndex index(library);
    ASSERT_FALSE(index.Open());
    EXPECT_EQ(index.DamagedLines(), 0u);
    EXPECT_EQ(index.Count(), 3u);
  }
  // Garbage, and then no index at all: started afresh, filled by the refresh.
  for (const bool garbage : {true, false}) {
    if (garbage) {
      std::ofstream(file, std::ios::binary | std::ios::trunc) << "\x01\x02 not an index\n\xff\xfe";
    } else {
      fs::remove(file);
    }
    SoundIndex index(library);
    ASSERT_FALSE(index.Open());
    EXPECT_EQ(index.Count(), 0u);
    EXPECT_EQ(index.Refresh(engine).Added, 3u);
    EXPECT_EQ(Found(index), "Band/Album/One.flac");
  }
  // A line cut short by a crash is dropped; the lines before it stay.
  std::ofstream(file, std::ios::binary | std::ios::app) << "F\tBand/Half.mp3\t12";
  SoundIndex index(library);
  ASSERT_FALSE(index.Open());
  EXPECT_EQ(index.Count(), 3u);
}

TEST_F(SoundIndexTest, FileMovedByHandIsDropped) {
  SoundIndex index(library);
  ASSERT_FALSE(index.Open());
  index.Refresh(engine);
  fs::rename(library / "Band/Album/One.flac", home.Path("One.flac"));
  // The lookup notices it at once ...
  EXPECT_EQ(Found(index), "Band/One.mp3");
  EXPECT_EQ(index.Find("Band/Album/One.flac"), nullptr);
  // ... and a refresh notices a file changed by hand (measured again) or moved
  // within the library (found under its new name).
  fs::rename(home.Path("One.flac"), library / "Band/Moved.flac");
  std::ofstream(library / "Band/One.mp3", std::ios::binary | std::ios::app) << "appended";
  const SoundIndex::RefreshCounts counts = index.Refresh(engine);
  EXPECT_EQ(counts.Dropped, 1u);
  EXPECT_EQ(counts.Added, 2u);
  EXPECT_EQ(Found(index), "Band/Moved.flac");
  SoundIndex reopened(library);
  ASSERT_FALSE(reopened.Open());
  EXPECT_EQ(reopened.Count(), 3u);
  EXPECT_NE(reopened.Find("Band/Moved.flac"), nullptr);
}

} // namespace
