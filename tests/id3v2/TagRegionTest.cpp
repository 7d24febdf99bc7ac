// The bytes a tag save replaces, put back: the file is then the one it was,
// byte for byte, whether the save wrote in place, rebuilt the file or gave a
// file its first tag.

#include "id3v2/Id3v2Tag.h"
#include "id3v2/TagRegion.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class Scratch {
public:
  Scratch() {
    std::random_device rd;
    m_path = fs::temp_directory_path() / ("sorvanto-region-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(m_path);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  fs::path Copy(const std::string& fixture) const {
    const fs::path target = m_path / fs::path(fixture).filename();
    fs::copy_file(fs::path(SORVANTO_FIXTURES) / fixture, target);
    return target;
  }
  std::size_t Count() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_path), {})); }

private:
  fs::path m_path;
};

ino_t InodeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct RegionCase {
  const char* name;
  const char* fixture;
  std::size_t titleLength; // of the title saved in between
  std::uint32_t paddingLimit;
  bool keepsInode; // the bytes put back have the region's length and lie in one page
};

class TagRegion : public ::testing::TestWithParam<RegionCase> {};

TEST_P(TagRegion, PutBackGivesTheFileAsItWas) {
  Scratch dir;
  const fs::path path = dir.Copy(GetParam().fixture);
  const Bytes before = ReadAll(path);
  Id3v2Tag tag;
  tag.LoadFromFile(path, 0);
  const auto old = ReadTagRegion(path, tag.TagPosition());
  ASSERT_TRUE(old.has_value());

  tag.PaddingLimit = GetParam().paddingLimit;
  tag.SetTextFrame("TIT2", std::string(GetParam().titleLength, 'T'));
  ASSERT_LT(tag.SaveToFile("=", Id3v2Tag::KeepOwn, Id3v2Tag::KeepOwn, -1), 0x100);
  ASSERT_NE(ReadAll(path), before);
  const ino_t inode = InodeOf(path);

  EXPECT_EQ(ReplaceTagRegion(path, tag.TagPosition(), *old), std::nullopt);
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_EQ(InodeOf(path) == inode, GetParam().keepsInode) << "written in place exactly when it is safe";
  EXPECT_EQ(dir.Count(), 1u) << "no temporary file left";
}

INSTANTIATE_TEST_SUITE_P(Id3v2, TagRegion,
                         ::testing::Values(RegionCase{"FirstTagOfAFile", "analysis/untagged.mp3", 5, 4096, false},
                                           RegionCase{"SavedInPlace", "id3v2/id3v2-v23-latin1.mp3", 4, 0, true},
                                           RegionCase{"FileRebuilt", "id3v2/mid3v2-v24-utf8.mp3", 9000, 4096, false},
                                           RegionCase{"LargerThanAPage", "mpeg/id3v2_big.mp3", 9000, 0, false}),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
