// Saves made inside a SaveBatch: nothing of them shows until the batch is
// flushed, then all of them; an abandoned batch leaves every file as it was.

#include "bytes/SaveBatch.h"
#include "engine/SongAnalyser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <stdlib.h>

namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Folder {
public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "sorvanto-batch-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data());
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  fs::path Copy(const char* folder, const char* fixture, const std::string& name) const {
    fs::create_directories((m_path / name).parent_path());
    fs::copy_file(fs::path(SORVANTO_FIXTURES) / folder / fixture, m_path / name);
    return m_path / name;
  }
  // Every file below the folder, by name.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(m_path))
      if (e.is_regular_file()) names.push_back(fs::relative(e.path(), m_path).string());
    std::sort(names.begin(), names.end());
    return names;
  }

private:
  fs::path m_path;
};

// Analyses (and so repairs) the files with the engine; gives their bytes before.
std::vector<std::string> AnalyseAll(SongAnalyser& engine, const std::vector<fs::path>& files) {
  std::vector<std::string> before;
  for (const fs::path& file : files) {
    before.push_back(ReadBytes(file));
    SongRecord song;
    AnalyseOptions options;
    options.UnknownArtist = QStringLiteral("Unknown");
    options.AllowTagWrite = true;
    engine.AnalyseFile(file, song, options);
    EXPECT_EQ(song.ErrorText, QString()) << file;
  }
  return before;
}

TEST(SaveBatch, SavesShowTogetherAtTheFlush) {
  Folder folder;
  const std::vector<fs::path> files = {folder.Copy("analysis", "untagged.mp3", "In/Rock/01 - Band - Song.mp3"),
                                       folder.Copy("analysis", "no-track.mp3", "In/Rock/02 - Band - Other.mp3"),
                                       folder.Copy("analysis", "title-split.ogg", "In/Rock/x.ogg")};
  SongAnalyser engine;
  SaveBatch batch;
  const std::vector<std::string> before = AnalyseAll(engine, files);
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(ReadBytes(files[i]), before[i]) << files[i];

  const std::vector<SaveBatch::Outcome> outcomes = batch.Flush();
  ASSERT_EQ(outcomes.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(outcomes[i].Target, files[i]);
    EXPECT_EQ(outcomes[i].Error, 0);
    EXPECT_NE(ReadBytes(files[i]), before[i]) << files[i];
  }
  // What was written reads back: the names of the file and the split title.
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(files[2]));
  EXPECT_EQ(ogg.Artist, "Band");
  Id3v2Tag tag;
  ASSERT_LT(tag.LoadFromFile(files[0], 0), 256);
  EXPECT_EQ(tag.GetTextFrame("TPE1").Text, "Band");
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"In/Rock/01 - Band - Song.mp3", "In/Rock/02 - Band - Other.mp3",
                                                      "In/Rock/x.ogg"}));
}

TEST(SaveBatch, AnAbandonedBatchLeavesEveryFileAsItWas) {
  Folder folder;
  const std::vector<fs::path> files = {folder.Copy("analysis", "untagged.mp3", "In/01 - Band - Song.mp3"),
                                       folder.Copy("analysis", "title-split.ogg", "In/x.ogg")};
  SongAnalyser engine;
  std::vector<std::string> before;
  {
    SaveBatch batch;
    before = AnalyseAll(engine, files);
  }
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(ReadBytes(files[i]), before[i]) << files[i];
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"In/01 - Band - Song.mp3", "In/x.ogg"}));
}

TEST(SaveBatch, ARenameThatFailsIsReportedAndTheOthersStillLand) {
  Folder folder;
  const std::vector<fs::path> files = {folder.Copy("analysis", "untagged.mp3", "In/01 - Band - Song.mp3"),
                                       folder.Copy("analysis", "untagged.mp3", "In/02 - Band - Other.mp3")};
  SongAnalyser engine;
  SaveBatch batch;
  AnalyseAll(engine, files);
  // The first file's name is taken by a folder meanwhile: its new bytes cannot
  // be renamed there.
  fs::remove(files[0]);
  fs::create_directories(files[0] / "inside");
  const std::vector<SaveBatch::Outcome> outcomes = batch.Flush();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_NE(outcomes[0].Error, 0);
  EXPECT_EQ(outcomes[1].Error, 0);
  EXPECT_TRUE(fs::is_directory(files[0]));
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"In/02 - Band - Other.mp3"})); // no temporary file left
}

// BeforeCommit runs once the new files are on the disk and before any original
// changes, a tag saved in place included; refusing, it leaves every file as it was.
TEST(SaveBatch, BeforeCommitComesFirstAndMayRefuse) {
  for (const bool allow : {true, false}) {
    Folder folder;
    const fs::path inPlace = folder.Copy("analysis", "complete.mp3", "In/a.mp3");
    const fs::path rebuilt = folder.Copy("analysis", "title-split.ogg", "In/x.ogg");
    const std::string oldInPlace = ReadBytes(inPlace);
    const std::string oldRebuilt = ReadBytes(rebuilt);
    SaveBatch batch;
    Id3v2Tag tag;
    ASSERT_LT(tag.LoadFromFile(inPlace, 0), 256);
    tag.PaddingLimit = 0; // the tag's own space: written in place
    tag.SetTextFrame("TIT2", "Kept");
    ASSERT_LT(tag.SaveToFile("=", Id3v2Tag::KeepOwn, Id3v2Tag::KeepOwn, -1), 256);
    EXPECT_EQ(ReadBytes(inPlace), oldInPlace) << "held back until the flush";
    OggVorbisFile ogg;
    ASSERT_TRUE(ogg.ReadFromFile(rebuilt));
    ogg.Title = "Other";
    ASSERT_TRUE(ogg.SaveTag(rebuilt));

    bool untouchedThen = false;
    batch.BeforeCommit = [&] {
      untouchedThen = ReadBytes(inPlace) == oldInPlace && ReadBytes(rebuilt) == oldRebuilt;
      return allow;
    };
    const std::vector<SaveBatch::Outcome> outcomes = batch.Flush();
    EXPECT_TRUE(untouchedThen);
    ASSERT_EQ(outcomes.size(), 2u);
    for (const SaveBatch::Outcome& outcome : outcomes) EXPECT_EQ(outcome.Error == 0, allow) << outcome.Target;
    EXPECT_EQ(ReadBytes(inPlace) == oldInPlace, !allow);
    EXPECT_EQ(ReadBytes(rebuilt) == oldRebuilt, !allow);
    EXPECT_EQ(ReadBytes(inPlace).size(), oldInPlace.size());
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"In/a.mp3", "In/x.ogg"}));
  }
}

} // namespace
