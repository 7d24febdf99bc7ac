// The header pages a comment save replaces, put back: the file is then the one
// it was, byte for byte, whichever way the save laid its pages out.

#include "readers/OggVorbisFile.h"

#include "readers/OggTestUtil.h"

#include <gtest/gtest.h>

namespace {

using namespace oggtest;

struct HeaderPagesCase {
  const char* name;
  const char* fixture;
  std::size_t titleLength; // of the title saved in between
  bool renumbered;         // the save changed the number of pages
};

class HeaderPages : public ::testing::TestWithParam<HeaderPagesCase> {};

TEST_P(HeaderPages, PutBackGiveTheFileAsItWas) {
  ScratchDir dir;
  const auto path = dir.Copy(GetParam().fixture);
  const Bytes before = ReadAll(path);
  const auto pages = OggVorbisFile::ReadHeaderPages(path);
  ASSERT_TRUE(pages.has_value());

  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(path));
  ogg.Title = std::string(GetParam().titleLength, 'T');
  ASSERT_TRUE(ogg.SaveTag(path));
  ASSERT_NE(ReadAll(path), before);
  EXPECT_EQ(Pages(ReadAll(path)).size() != Pages(before).size(), GetParam().renumbered);

  std::string why;
  ASSERT_TRUE(OggVorbisFile::RestoreHeaderPages(path, pages->Position, pages->Bytes, &why)) << why;
  EXPECT_EQ(ReadAll(path), before);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{GetParam().fixture}) << "no temporary file left";
}

INSTANTIATE_TEST_SUITE_P(Ogg, HeaderPages,
                         ::testing::Values(HeaderPagesCase{"CommentPageOnly", "tagged.ogg", 12, false},
                                           HeaderPagesCase{"MorePagesAfterTheSave", "tagged.ogg", 70000, true},
                                           HeaderPagesCase{"FewerPagesAfterTheSave", "cover.ogg", 5, true},
                                           HeaderPagesCase{"BehindAnId3v2Tag", "id3front.ogg", 300, false},
                                           HeaderPagesCase{"WithoutFramingBit", "no-framing.ogg", 8, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// Pages that do not fit the file now are refused and the file is left alone.
TEST(HeaderPages, PagesOfAnotherFileAreRefused) {
  ScratchDir dir;
  const auto path = dir.Copy("tagged.ogg");
  const auto other = dir.Copy("mono22k.ogg");
  const auto pages = OggVorbisFile::ReadHeaderPages(other);
  ASSERT_TRUE(pages.has_value());
  const Bytes before = ReadAll(path);
  std::string why;
  EXPECT_FALSE(OggVorbisFile::RestoreHeaderPages(path, pages->Position + 1, pages->Bytes, &why));
  EXPECT_FALSE(why.empty());
  Bytes cut = pages->Bytes;
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(OggVorbisFile::RestoreHeaderPages(path, pages->Position, cut, &why));
  EXPECT_EQ(ReadAll(path), before);
}

} // namespace
