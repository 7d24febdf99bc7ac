// What the numbers of an incoming folder's songs say is missing from their
// album: the gaps that make the folder wait for the rest, and the shapes that
// are whole and are filed at once.

#include "watch/AlbumWait.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using albumwait::Piece;

struct GapCase {
  const char* name;
  std::vector<Piece> pieces;
  const char* missing; // nullptr: nothing missing
};

Piece Song(const char* album, int track, int total = 0, int disc = 0, int discs = 0) {
  return {QString::fromUtf8(album), static_cast<std::uint16_t>(track), static_cast<std::uint16_t>(total),
          static_cast<std::uint16_t>(disc), static_cast<std::uint16_t>(discs)};
}

class FindGap : public ::testing::TestWithParam<GapCase> {};

TEST_P(FindGap, SaysWhatTheNumbersMiss) {
  const GapCase& c = GetParam();
  const auto gap = albumwait::FindGap(c.pieces);
  if (!c.missing) {
    EXPECT_FALSE(gap) << gap->Missing.toStdString();
    return;
  }
  ASSERT_TRUE(gap);
  EXPECT_EQ(gap->Missing.toStdString(), c.missing);
  ASSERT_LT(gap->Piece, c.pieces.size());
}

INSTANTIATE_TEST_SUITE_P(
    Watch, FindGap,
    ::testing::Values(GapCase{"Whole", {Song("A", 1), Song("A", 2), Song("A", 3)}, nullptr},
                      GapCase{"NoNumbers", {Song("A", 0), Song("A", 0)}, nullptr},
                      GapCase{"OneSongWithoutTotal", {Song("A", 1)}, nullptr},
                      GapCase{"TrackThreeMissing", {Song("A", 1), Song("A", 2), Song("A", 4)}, "track 3 missing"},
                      GapCase{"TwoMissing",
                              {Song("A", 1), Song("A", 3), Song("A", 5), Song("A", 6), Song("A", 8)},
                              "tracks 2, 4, 7 missing"},
                      GapCase{"RunAsRange", {Song("A", 1), Song("A", 8)}, "tracks 2-7 missing"},
                      GapCase{"TotalHigher", {Song("A", 1, 4), Song("A", 2, 4)}, "tracks 3, 4 missing"},
                      GapCase{"TotalMet", {Song("A", 1, 2), Song("A", 2, 2)}, nullptr},
                      // Letter case does not part an album; another album is judged on its own.
                      GapCase{"AlbumsApart", {Song("A", 1), Song("a", 2), Song("B", 2)}, "track 1 missing"},
                      GapCase{"DiscMissing", {Song("A", 1, 0, 1, 2), Song("A", 2, 0, 1, 2)}, "disc 2 missing"},
                      GapCase{"FirstDiscMissing", {Song("A", 1, 0, 2), Song("A", 2, 0, 2)}, "disc 1 missing"},
                      GapCase{"TwoDiscsWhole", {Song("A", 1, 0, 1), Song("A", 2, 0, 1), Song("A", 1, 0, 2)}, nullptr},
                      GapCase{"TrackMissingOnSecondDisc",
                              {Song("A", 1, 0, 1), Song("A", 1, 0, 2), Song("A", 3, 0, 2)},
                              "disc 2 track 2 missing"},
                      // A song that does not say its disc is on the album's one disc.
                      GapCase{"UnsaidDiscIsTheOne", {Song("A", 1, 0, 1), Song("A", 2), Song("A", 3)}, nullptr},
                      // Numbers no album has say nothing.
                      GapCase{"GarbageTotal", {Song("A", 1, 60000)}, nullptr}),
    [](const ::testing::TestParamInfo<GapCase>& p) { return std::string(p.param.name); });

TEST(NumberList, RunsOfThreeBecomeRanges) {
  EXPECT_EQ(albumwait::NumberList({3}).toStdString(), "3");
  EXPECT_EQ(albumwait::NumberList({3, 4}).toStdString(), "3, 4");
  EXPECT_EQ(albumwait::NumberList({2, 3, 4, 5, 6, 9}).toStdString(), "2-6, 9");
}

} // namespace
