/*
 * Checks that adding a lower-case frame ID stores it upper-cased as frame 1.
 */
#include "id3v2/TFrameIndex.h"

#include <gtest/gtest.h>

namespace {

TEST(FrameIndex, AddFrameUpperCases) {
  TFrameIndex index;
  EXPECT_EQ(index.AddFrame("tit2"), 1u);
  EXPECT_EQ(index.ID(1), "TIT2");
}

} // namespace
