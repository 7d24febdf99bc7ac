#include "platform/TextHelpers.h"

#include <gtest/gtest.h>

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

TEST(TextHelpers, IsNumber) {
  EXPECT_FALSE(IsNumber(QString()));
  EXPECT_TRUE(IsNumber(U("007")));
  EXPECT_FALSE(IsNumber(U("7a")));
  EXPECT_FALSE(IsNumber(U(" 7")));
  EXPECT_FALSE(IsNumber(U("-7")));
  // Digits of other scripts are not the ASCII digits the rules mean.
  EXPECT_FALSE(IsNumber(U("\u0667")));
}

struct ReplaceCase {
  const char* text;
  const char* search;
  const char* replacement;
  const char* expected;
};

TEST(TextHelpers, ReplaceTextResumesAfterEachReplacement) {
  const ReplaceCase cases[] = {
      {"a    b", "  ", " ", "a  b"}, // four spaces become two
      {"a  b", "  ", " ", "a b"},    // a second pass makes them one
      {"<<x", "<", "", "x"},         // adjacent occurrences all go
      {"aa", "a", "aa", "aaaa"},     // inserted text is never examined again
      {"a:b:c", ":", "~", "a~b~c"},
      {"abc", "", "x", "abc"},          // empty search: unchanged
      {"Abc abc", "abc", "x", "Abc x"}, // letter case counts
      {"Сплин - Романс", " - ", "-", "Сплин-Романс"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceText(U(c.text), U(c.search), U(c.replacement)), U(c.expected)) << c.text;
}

TEST(TextHelpers, TrimOrSpace) {
  EXPECT_EQ(TrimOrSpace(U(" \t \t ")), U(" "));
  EXPECT_EQ(TrimOrSpace(QString()), U(" "));
  EXPECT_EQ(TrimOrSpace(U(" ab ")), U("ab"));
  EXPECT_EQ(TrimOrSpace(U("\x01"
                          "a b\r\n")),
            U("a b"));
  // A no-break space (above code 32) is kept.
  EXPECT_EQ(TrimOrSpace(U("\u00A0x")), U("\u00A0x"));
}

TEST(TextHelpers, SplitText) {
  EXPECT_EQ(SplitText(U("A - B"), U(" - "), false), (QStringList{U("A"), U("B")}));
  EXPECT_EQ(SplitText(U("A - - B"), U(" - "), false), (QStringList{U("A"), U("- B")}));
  EXPECT_EQ(SplitText(U(" - B"), U(" - "), false), (QStringList{U("B")}));
  EXPECT_EQ(SplitText(U(" - B"), U(" - "), true), (QStringList{QString(), U("B")}));
  EXPECT_EQ(SplitText(U("A - "), U(" - "), true), (QStringList{U("A"), QString()}));
  EXPECT_EQ(SplitText(QString(), U(" - "), false), QStringList());
}

} // namespace
