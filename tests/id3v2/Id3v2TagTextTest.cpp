// Text frames: decoding every ID3v2 text encoding, reading text frames, and
// writing text and comment frames in the encoding the tag version allows.

#include "id3v2/Id3v2Tag.h"
#include "id3v2/ZlibGlue.h"

#include "id3v2/Id3v2TagTestUtil.h"

#include <gtest/gtest.h>

namespace {

using namespace tagtest;

// One row of the DecodeText table. Start is the offset of the first text byte, and the encoding is
// passed apart from the data's own first byte. Limit is 0 in most rows; otherwise it caps the
// bytes read from Start. For example, "Utf8CutOffByLimit" reads only 'A', 0xE2 and 0x82 from Start
// 1 with Limit 3, so the euro sign is cut off and the result is 8 with "A".
struct DecodeCase {
  const char* Name;
  Bytes Data;
  std::size_t Start;
  std::size_t Limit;
  std::uint8_t Encoding;
  bool LineBreaks;
  std::uint8_t Result;
  std::string Text; // UTF-8
};

// gtest prints a parameter through PrintTo, so a failing row is named rather than shown as its
// byte vector.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.Name; }

class DecodeText : public ::testing::TestWithParam<DecodeCase> {};

// The static DecodeText is called directly. Result and Text are both checked, so a failing row
// must still give back what it decoded before the failure, as "A" in "Utf16UnpairedHigh".
TEST_P(DecodeText, GivesResultAndText) {
  const DecodeCase& c = GetParam();
  const DecodedText got = Id3v2Tag::DecodeText(c.Data, c.Start, c.Limit, c.Encoding, c.LineBreaks);
  EXPECT_EQ(got.Result, c.Result);
  EXPECT_EQ(got.Text, c.Text);
}

using std::string_literals::operator""s;

// Rows holding a zero byte use ""s literals, since a plain literal passed to Text ends at its
// first \0. "\0Song\0"s keeps all six bytes, and the decoded text keeps the final zero. Without
// LineBreaks, a line feed ends the text and stays in it ("A\n"), while a tab gives 8 and no text
// at all. The name lambda makes each Name a test name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Id3v2Tag, DecodeText,
    ::testing::Values(
        // ISO-8859-1: every byte is the Latin-1 character; the byte that ends the
        // scan (a terminator, a line break) stays.
        DecodeCase{"Latin1Terminated", Text("\0Song\0"s), 1, 0, 0, false, 0, "Song\0"s},
        DecodeCase{"Latin1Unterminated", Text("\0Song"s), 1, 0, 0, false, 0, "Song"},
        DecodeCase{"Latin1HighBytes", Bytes{0, 'C', 0xE9, 0xFF}, 1, 0, 0, false, 0, "C\xC3\xA9\xC3\xBF"},
        DecodeCase{"Latin1Tab", Text("\0A\tB"s), 1, 0, 0, false, 8, ""},
        DecodeCase{"Latin1TabWithLineBreaksAllowed", Text("\0A\tB"s), 1, 0, 0, true, 0, "A\t"},
        DecodeCase{"Latin1LineBreakEnds", Text("\0A\nB"s), 1, 0, 0, false, 0, "A\n"},
        DecodeCase{"Latin1LineBreakAllowed", Text("\0A\r\nB"s), 1, 0, 0, true, 0, "A\r\nB"},
        DecodeCase{"Latin1Limit", Text("\0Songs"s), 1, 3, 0, false, 0, "Son"},
        DecodeCase{"StartAtEnd", Text("\0"s), 1, 0, 0, false, 2, ""},
        DecodeCase{"StartPastEnd", Text("\0ab"s), 7, 0, 3, false, 2, ""},
        DecodeCase{"EncodingSeven", Text("\7ab"s), 1, 0, 7, false, 5, ""},
        // UTF-16 with byte-order mark, either order; without mark as encoding 2 (big-endian) and 9.
        DecodeCase{"Utf16LittleEndian", Bytes{1, 0xFF, 0xFE, 'S', 0, 'o', 0}, 1, 0, 1, false, 0, "So"},
        DecodeCase{"Utf16BigEndian", Bytes{1, 0xFE, 0xFF, 0, 'S', 0, 'o'}, 1, 0, 1, false, 0, "So"},
        DecodeCase{"Utf16NoMark", Bytes{1, 'S', 0, 'o', 0}, 1, 0, 1, false, 8, ""},
        DecodeCase{"Utf16Terminator", Bytes{1, 0xFF, 0xFE, 'S', 0, 0, 0, 'x', 0}, 1, 0, 1, false, 0, "S"},
        DecodeCase{"Utf16OddByteIgnored", Bytes{1, 0xFF, 0xFE, 'S', 0, 'o'}, 1, 0, 1, false, 0, "S"},
        DecodeCase{"Utf16Control", Bytes{1, 0xFF, 0xFE, 'S', 0, 0x0A, 0}, 1, 0, 1, true, 8, ""},
        DecodeCase{"Utf16BeyondLatin1", Bytes{1, 0xFF, 0xFE, 'A', 0, 0x16, 0x04}, 1, 0, 1, false, 0, "A\xD0\x96"},
        DecodeCase{"Utf16SurrogatePair", Bytes{1, 0xFF, 0xFE, 0x3C, 0xD8, 0x3B, 0xDF}, 1, 0, 1, false, 0,
                   "\xF0\x9F\x8C\xBB"},
        DecodeCase{"Utf16UnpairedHigh", Bytes{1, 0xFF, 0xFE, 'A', 0, 0x3C, 0xD8, 'B', 0}, 1, 0, 1, false, 4, "A"},
        DecodeCase{"Utf16UnpairedLow", Bytes{1, 0xFF, 0xFE, 'A', 0, 0x3B, 0xDF}, 1, 0, 1, false, 4, "A"},
        DecodeCase{"Utf16PairCutOff", Bytes{1, 0xFF, 0xFE, 'A', 0, 0x3C, 0xD8}, 1, 0, 1, false, 8, "A"},
        DecodeCase{"Utf16BigEndianNoMark", Bytes{2, 0, 'S', 0x04, 0x16}, 1, 0, 2, false, 0, "S\xD0\x96"},
        DecodeCase{"Utf16LittleEndianNoMark", Bytes{9, 'S', 0, 'o', 0}, 1, 0, 9, false, 0, "So"},
        // UTF-8: complete sequences; malformed ones end the text with result 4,
        // one cut off by the end of the data with 8, keeping what came before.
        DecodeCase{"Utf8TwoBytes", Bytes{3, 0xC3, 0xA9}, 1, 0, 3, false, 0, "\xC3\xA9"},
        DecodeCase{"Utf8ThreeAndFour", Bytes{3, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x8C, 0xBB, 0}, 1, 0, 3, false, 0,
                   "\xE2\x82\xAC\xF0\x9F\x8C\xBB\0"s},
        DecodeCase{"Utf8StrayContinuation", Bytes{3, 'A', 0xA9, 'B'}, 1, 0, 3, false, 4, "A"},
        DecodeCase{"Utf8Overlong", Bytes{3, 'A', 0xC0, 0x80}, 1, 0, 3, false, 4, "A"},
        DecodeCase{"Utf8Surrogate", Bytes{3, 'A', 0xED, 0xA0, 0x80}, 1, 0, 3, false, 4, "A"},
        DecodeCase{"Utf8LatinBytesUnderUtf8Label", Bytes{3, 'C', 0xE9, 't', 0xE9}, 1, 0, 3, false, 4, "C"},
        DecodeCase{"Utf8CutOff", Bytes{3, 'A', 0xC3}, 1, 0, 3, false, 8, "A"},
        DecodeCase{"Utf8CutOffByLimit", Bytes{3, 'A', 0xE2, 0x82, 0xAC}, 1, 3, 3, false, 8, "A"},
        DecodeCase{"Utf8Control", Bytes{3, 'A', 0x0A, 'B'}, 1, 0, 3, true, 8, ""}),
    [](const auto& row) { return std::string(row.param.Name); });

// Each test writes a tag into a.mp3 in its own folder and loads it into m_tag. Load may be called
// again in the same test; it overwrites the file and reloads the same object.
class TextFrames : public ::testing::Test {
protected:
  // Loads a tag of the given version holding the frames given.
  void Load(std::uint8_t version, const Bytes& frames) {
    // The 16 zero bytes fall inside the tag size as padding after the frames, and no audio follows
    // the tag.
    WriteAll(m_dir / "a.mp3", Tag(version, 0, Cat({frames, Zeros(16)})));
    // A failed ASSERT here returns only from Load, not from the test that called it.
    ASSERT_EQ(m_tag.LoadFromFile(m_dir / "a.mp3", 0), 0);
  }

  // m_dir is declared before m_tag, so m_tag is destroyed before the folder and its file are
  // removed.
  TempDir m_dir;
  Id3v2Tag m_tag;
};

// TXXX, COMM and a three-letter ID give 3 even when the frame exists. The absent TRCK and the
// wrongly cased "TIt2" give 1. A TIT2 holding only its encoding byte gives 2, and encoding byte 7
// gives 5. TPE1 has the v2.3 encryption flag 0x40 in its format byte, so it gives 9 with empty
// text.
TEST_F(TextFrames, GetTextFrameResults) {
  Load(3, Cat({Frame3("TIT2", Bytes{0}), Frame3("TXXX", Latin1Data("x")), Frame3("TALB", Bytes{7, 'a'}),
               Frame3("TPE1", Bytes{0, 'B', 0x80, 0x99}, 0, 0x40)}));
  EXPECT_EQ(m_tag.GetTextFrame("TXXX").Result, 3);
  EXPECT_EQ(m_tag.GetTextFrame("COMM").Result, 3);
  EXPECT_EQ(m_tag.GetTextFrame("TIT").Result, 3);
  EXPECT_EQ(m_tag.GetTextFrame("TRCK").Result, 1);
  EXPECT_EQ(m_tag.GetTextFrame("TIt2").Result, 1); // IDs are compared exactly
  EXPECT_EQ(m_tag.GetTextFrame("TIT2").Result, 2); // only the encoding byte
  EXPECT_EQ(m_tag.GetTextFrame("TALB").Result, 5);
  const DecodedText encrypted = m_tag.GetTextFrame("TPE1");
  EXPECT_EQ(encrypted.Result, 9);
  EXPECT_EQ(encrypted.Text, "");
}

// The first TIT2 carries the v2.4 frame unsynchronisation flag 0x02. Its plain bytes
// 0,'A',0xFF,0xE0,'Z' are stored as 0,'A',0xFF,0x00,0xE0,'Z'. Reading undoes that, and the Latin-1
// bytes 0xFF and 0xE0 become C3 BF and C3 A0. The second TIT2 is never consulted.
TEST_F(TextFrames, GetTextFrameTakesTheFirstOfTwoAndUndoesFrameUnsync) {
  const Bytes plain = Cat({Bytes{0}, Text("A"), Bytes{0xFF, 0xE0}, Text("Z")});
  Load(4, Cat({Frame4("TIT2", Unsynchronise(plain), 0, 0x02), Frame4("TIT2", Latin1Data("Second"))}));
  const DecodedText title = m_tag.GetTextFrame("TIT2");
  EXPECT_EQ(title.Result, 0);
  EXPECT_EQ(title.Text, "A\xC3\xBF\xC3\xA0Z");
  // Frame indices start at 1. After the read, frame 1 holds plain data, but its wish to be
  // unsynchronised stays set.
  EXPECT_FALSE(m_tag.Frames().DataUnsynchronised(1));
  EXPECT_TRUE(m_tag.Frames().UnsynchronisationWanted(1)); // a save unsynchronises it again
}

// Format byte 0x80 marks a compressed v2.3 frame, and BE32(17) is its stated decompressed size.
// The rest is not a zlib stream, so the read gives 8 and no text, rather than taking the raw bytes
// as Latin-1.
TEST_F(TextFrames, DamagedCompressedFrameIsNotTakenForText) {
  Load(3, Frame3("TIT2", Cat({BE32(17), Text("not a zlib stream")}), 0, 0x80));
  EXPECT_EQ(m_tag.GetTextFrame("TIT2").Result, 8);
  EXPECT_EQ(m_tag.GetTextFrame("TIT2").Text, "");
}

// One row for SetTextFrameEncoding: the UTF-8 text set as TIT2 and the exact frame data expected.
struct EncodeCase {
  const char* Name;
  std::uint8_t Version;
  std::string Text; // UTF-8
  Bytes Data;       // the frame data written
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.Name; }

class SetTextFrameEncoding : public ::testing::TestWithParam<EncodeCase> {};

// Latin-1 when every character fits; UTF-16 with mark in v2.3, UTF-8 in v2.4.
TEST_P(SetTextFrameEncoding, WritesTheEncodingTheTextNeeds) {
  // The loaded tag already holds TALB, so the new TIT2 becomes frame 2. It is then read back to
  // check the round trip.
  const EncodeCase& c = GetParam();
  TempDir dir;
  // The frame builder must match the version, because v2.3 sizes are plain big-endian and v2.4
  // sizes are syncsafe.
  const Bytes frame = c.Version == 3 ? Frame3("TALB", Latin1Data("x")) : Frame4("TALB", Latin1Data("x"));
  WriteAll(dir / "a.mp3", Tag(c.Version, 0, Cat({frame, Zeros(10)})));
  Id3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(dir / "a.mp3", 0), 0);
  EXPECT_EQ(tag.SetTextFrame("TIT2", c.Text), 0);
  ASSERT_EQ(tag.Frames().Count(), 2u);
  EXPECT_EQ(tag.Frames().Data(2), c.Data);
  const DecodedText back = tag.GetTextFrame("TIT2");
  EXPECT_EQ(back.Result, 0);
  EXPECT_EQ(back.Text, c.Text);
}

// "Café" fits Latin-1 in both versions as encoding 0 with 0xE9. "Жx" (U+0416) does not fit. In
// v2.3 it becomes encoding 1 with mark FF FE and little-endian units 16 04, 78 00. In v2.4 it
// becomes encoding 3 with the UTF-8 bytes unchanged. U+1F33B in v2.3 becomes the pair D83C DF3B,
// written 3C D8 3B DF. No row ends with a terminator.
INSTANTIATE_TEST_SUITE_P(Id3v2Tag, SetTextFrameEncoding,
                         ::testing::Values(EncodeCase{"AsciiV3", 3, "New", Bytes{0, 'N', 'e', 'w'}},
                                           EncodeCase{"Latin1V3", 3, "Caf\xC3\xA9", Bytes{0, 'C', 'a', 'f', 0xE9}},
                                           EncodeCase{"Latin1V4", 4, "Caf\xC3\xA9", Bytes{0, 'C', 'a', 'f', 0xE9}},
                                           EncodeCase{"CyrillicV3", 3, "\xD0\x96x",
                                                      Bytes{1, 0xFF, 0xFE, 0x16, 0x04, 'x', 0}},
                                           EncodeCase{"CyrillicV4", 4, "\xD0\x96x", Bytes{3, 0xD0, 0x96, 'x'}},
                                           EncodeCase{"BeyondTheBmpV3", 3, "\xF0\x9F\x8C\xBB",
                                                      Bytes{1, 0xFF, 0xFE, 0x3C, 0xD8, 0x3B, 0xDF}}),
                         [](const auto& row) { return std::string(row.param.Name); });

// Two TIT2 frames are loaded. TXXX, a two-letter ID and "T!T2" are refused with 3 and change
// nothing. An empty text for an absent ID returns 0 and does nothing.
TEST_F(TextFrames, SetTextFrameReplacesDeletesAndAdds) {
  Load(3, Cat({Frame3("TIT2", Latin1Data("One")), Frame3("TIT2", Latin1Data("Two"))}));
  EXPECT_EQ(m_tag.SetTextFrame("TXXX", "x"), 3);
  EXPECT_EQ(m_tag.SetTextFrame("TI", "x"), 3);
  EXPECT_EQ(m_tag.SetTextFrame("T!T2", "x"), 3); // no frame may carry that ID
  EXPECT_EQ(m_tag.Frames().Count(), 2u);
  EXPECT_EQ(m_tag.SetTextFrame("TPE1", ""), 0); // nothing to delete
  EXPECT_EQ(m_tag.Frames().Count(), 2u);

  // An empty text for a present ID deletes only the first match and returns 255, which leaves
  // "Two" as the remaining TIT2.
  EXPECT_EQ(m_tag.SetTextFrame("TIT2", ""), 255); // the first only
  ASSERT_EQ(m_tag.Frames().Count(), 1u);
  EXPECT_EQ(m_tag.GetTextFrame("TIT2").Text, "Two");

  // "Tit2" does not match the stored "TIT2", so a new frame is added. It is stored under the ID
  // "TIT2", yet GetTextFrame still finds the earlier "Two" first.
  EXPECT_EQ(m_tag.SetTextFrame("Tit2", "Three"), 0); // compared exactly: a second frame
  ASSERT_EQ(m_tag.Frames().Count(), 2u);
  EXPECT_EQ(m_tag.Frames().ID(2), "TIT2");
  EXPECT_EQ(m_tag.GetTextFrame("TIT2").Text, "Two");
}

TEST_F(TextFrames, SetTextFrameOnACompressedFrameKeepsItWantedCompressed) {
  // The 17 in BE32(17) is the length of "\0Compressed title" (one zero byte plus 16 characters),
  // the data before compression.
  Load(3, Frame3("TIT2", Cat({BE32(17), CompressBuffer(Text("\0Compressed title"s), 2)}), 0, 0x80));
  EXPECT_EQ(m_tag.SetTextFrame("TIT2", "New"), 0);
  // The new data is held uncompressed. The frame stays marked to be compressed when written, and
  // its stored data length is reset to 0.
  EXPECT_EQ(m_tag.Frames().Data(1), Cat({Bytes{0}, Text("New")}));
  EXPECT_FALSE(m_tag.Frames().DataCompressed(1));
  EXPECT_TRUE(m_tag.Frames().CompressionWanted(1));
  EXPECT_EQ(m_tag.Frames().DataLength(1), 0u);
}

TEST_F(TextFrames, SetCommentMatchesDescriptionAndLanguage) {
  // Frame 1 is a "deu" comment with an empty description. Frame 2 is an "eng" comment described
  // "Note".
  Load(3, Cat({Frame3("COMM", Cat({Bytes{0}, Text("deu"), Bytes{0}, Text("Alt")})),
               Frame3("COMM", Cat({Bytes{0}, Text("eng"), Text("Note"), Bytes{0}, Text("Other")}))}));
  Id3v2Comment comment;
  comment.Language = "ENG";
  comment.Text = "New";

  // Language to match "ENG": the German comment does not match, one is added.
  EXPECT_EQ(m_tag.SetComment(comment, "", "ENG"), 0);
  // "ENG" is compared exactly and matches neither "deu" nor "eng", so a third frame is appended.
  // It uses comment.Language and the empty description.
  ASSERT_EQ(m_tag.Frames().Count(), 3u);
  EXPECT_EQ(m_tag.Frames().Data(3), Cat({Bytes{0}, Text("ENG"), Bytes{0}, Text("New")}));
  // Any other length matches every language: the first comment with an empty description.
  comment.Text = "Newer";
  // "None" has four letters, so any language matches. The first comment with an empty description
  // is frame 1, the German one. It is rewritten with comment.Language, so its language becomes
  // "ENG".
  EXPECT_EQ(m_tag.SetComment(comment, "", "None"), 0);
  EXPECT_EQ(m_tag.Frames().Data(1), Cat({Bytes{0}, Text("ENG"), Bytes{0}, Text("Newer")}));
  // By description.
  comment.Description = "Note";
  comment.Text = "Changed";
  // Frame 2 matches by description "Note" and language "eng", and its language is replaced by
  // comment.Language, "ENG".
  EXPECT_EQ(m_tag.SetComment(comment, "Note", "eng"), 0);
  EXPECT_EQ(m_tag.Frames().Data(2), Cat({Bytes{0}, Text("ENG"), Text("Note"), Bytes{0}, Text("Changed")}));
  // An empty text deletes the match (its language is now "ENG", compared
  // exactly); without a match it does nothing.
  comment.Text = "";
  // With an empty text, "eng" no longer matches frame 2, so nothing is deleted and the call
  // returns 0. "ENG" then matches, and the delete returns 255.
  EXPECT_EQ(m_tag.SetComment(comment, "Note", "eng"), 0);
  EXPECT_EQ(m_tag.Frames().Count(), 3u);
  EXPECT_EQ(m_tag.SetComment(comment, "Note", "ENG"), 255);
  EXPECT_EQ(m_tag.Frames().Count(), 2u);
  EXPECT_EQ(m_tag.SetComment(comment, "Nothing", "xxx"), 0);
  EXPECT_EQ(m_tag.Frames().Count(), 2u);
}

// A two-letter language and one with a control byte give 7. Encoding 4 gives 6. None of these adds
// a frame.
TEST_F(TextFrames, SetCommentRefusals) {
  Load(3, Frame3("TIT2", Latin1Data("x")));
  Id3v2Comment comment;
  comment.Text = "x";
  comment.Language = "en";
  EXPECT_EQ(m_tag.SetComment(comment, "", "None"), 7);
  comment.Language = "e\x01g";
  EXPECT_EQ(m_tag.SetComment(comment, "", "None"), 7);
  comment.Language = "eng";
  comment.Encoding = 4;
  EXPECT_EQ(m_tag.SetComment(comment, "", "None"), 6);
  EXPECT_EQ(m_tag.Frames().Count(), 1u);

  // The first COMM holds only its encoding byte and language. It gives 2 even though the second
  // COMM would match, so frames are examined in order and a short one stops the search.
  Load(3, Cat({Frame3("COMM", Bytes{0, 'e', 'n', 'g'}), Frame3("COMM", Cat({Bytes{0}, Text("eng"), Bytes{0}}))}));
  comment.Encoding = 0;
  EXPECT_EQ(m_tag.SetComment(comment, "", "None"), 2); // the first is too short
  // A UTF-16 description without a byte-order mark gives 8.
  Load(3, Frame3("COMM", Cat({Bytes{1}, Text("eng"), Text("no mark"), Bytes{0, 0}})));
  EXPECT_EQ(m_tag.SetComment(comment, "", "None"), 8);
  // The encryption flag 0x40 on the only COMM gives 9.
  Load(3, Frame3("COMM", Cat({Bytes{0}, Text("eng"), Bytes{0}, Text("x")}), 0, 0x40));
  EXPECT_EQ(m_tag.SetComment(comment, "", "None"), 9);
}

TEST_F(TextFrames, SetCommentEncodesUnicodeAndTerminatesByEncoding) {
  Load(3, Frame3("COMM", Cat({Bytes{1}, Text("eng"), Bytes{0xFF, 0xFE, 'D', 0, 0, 0, 0xFF, 0xFE, 'x', 0}})));
  Id3v2Comment comment;
  comment.Language = "eng";
  comment.Description = "D";
  comment.Text = "\xD0\x96";
  // The UTF-16 description is matched as text; the new text does not fit
  // Latin-1, so the version-3 frame becomes UTF-16, each string with its mark
  // and the description ended by two zero bytes.
  EXPECT_EQ(m_tag.SetComment(comment, "D", "eng"), 0);
  // The old description FF FE 'D' 00 00 00 is matched as the text "D" and written back with its
  // mark and two-byte terminator. The new text follows with its own mark, as Ж = U+0416 gives 16
  // 04, and has no terminator.
  EXPECT_EQ(m_tag.Frames().Data(1),
            Cat({Bytes{1}, Text("eng"), Bytes{0xFF, 0xFE, 'D', 0, 0, 0}, Bytes{0xFF, 0xFE, 0x16, 0x04}}));
}

} // namespace
