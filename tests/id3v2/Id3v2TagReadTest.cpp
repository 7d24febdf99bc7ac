// Loading tags built byte by byte: result words and warnings, extended headers,
// frame layouts, padding, the read window, and damaged files.

#include "id3v2/Id3v2Tag.h"
#include "id3v2/Unsync.h"

#include "id3v2/Id3v2TagTestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>

namespace {

using namespace tagtest;

// One row of the load table: a named file image, the word both loaders must return for it, and how
// many frames survive the load.
struct LoadCase {
  const char* Name;
  Bytes File;
  // The word returned by LoadFromFile and LoadFromBytes; a tag with no problems, as in
  // FramesFillTheTagExactly, gives 0.
  std::uint16_t Expected;
  std::uint32_t Frames; // frames left in the store
};

// gtest calls this to print a parameter, so a failure shows the row's name instead of a dump of
// its bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.Name; }

class LoadResult : public ::testing::TestWithParam<LoadCase> {};

// Each row is loaded twice, once from the file and once from an in-memory copy of it, and both
// paths must agree on the word, the frame count, the title and LastResult.
TEST_P(LoadResult, GivesTheWordAndKeepsTheFramesBeforeAnError) {
  TempDir dir;
  const auto path = dir / "song.mp3";
  // Each row writes into a fresh temporary directory, so no row sees another row's file.
  WriteAll(path, GetParam().File);
  Id3v2Tag tag;
  // Offset 0: the tag is looked for at the very start of the file.
  EXPECT_EQ(tag.LoadFromFile(path, 0), GetParam().Expected);
  EXPECT_EQ(tag.Frames().Count(), GetParam().Frames);
  // The same from the file's bytes read whole, as the analysis of a small MP3
  // file gives them: the same word, the same frames, and a later save still
  // goes to the file.
  struct stat status {};
  // LoadFromBytes takes the file's stat record along with the bytes, so the stat call must succeed
  // first.
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  Id3v2Tag fromBytes;
  // Same path, same offset and the exact bytes written, so any difference can only come from the
  // loader's two input paths.
  EXPECT_EQ(fromBytes.LoadFromBytes(path, GetParam().File, status, 0), GetParam().Expected);
  EXPECT_EQ(fromBytes.Frames().Count(), GetParam().Frames);
  // The titles are compared as text, so rows without a TIT2 frame still need both lookups to
  // agree.
  EXPECT_EQ(fromBytes.GetTextFrame("TIT2").Text, tag.GetTextFrame("TIT2").Text);
  EXPECT_EQ(fromBytes.LastResult(), tag.LastResult());
  // The bytes path also records the file name, which a later save to "=" writes to.
  EXPECT_EQ(fromBytes.FileName(), path);
}

// A version-3 title frame that the rows and tests below use as a known-good first frame.
const Bytes kTitle = Frame3("TIT2", Latin1Data("Song"));
const Bytes kArtist = Frame3("TPE1", Latin1Data("Band"));

// Rows whose header or extended header is refused keep no frames. Damage found later in the frame
// walk keeps the frames before it: BadFrameId keeps its title (1), and FrameOneByteTooLong keeps
// 2. The lambda names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Id3v2Tag, LoadResult,
    ::testing::Values(
        LoadCase{"FewerThanTenBytes", Text("ID3\x03"), 0x1000, 0}, LoadCase{"Garbage", FakeAudio(300), 0x1000, 0},
        LoadCase{"VersionFF", Cat({Text("ID3"), Bytes{0xFF, 0, 0, 0, 0, 0, 10}, Zeros(10)}), 0x1000, 0},
        LoadCase{"RevisionFF", Cat({Text("ID3"), Bytes{3, 0xFF, 0, 0, 0, 0, 10}, Zeros(10)}), 0x1000, 0},
        LoadCase{"SizeByteWithTopBit", Cat({Text("ID3"), Bytes{3, 0, 0, 0, 0, 0x80, 10}, Zeros(10)}), 0x1000, 0},
        LoadCase{"Version22", Tag(2, 0, Cat({kTitle, Zeros(20)})), 0x1100, 0},
        LoadCase{"Revision1Accepted", Tag(3, 0, Cat({kTitle, Zeros(20)}), 1), 0x0010, 1},
        LoadCase{"SizePastTheEnd", Cat({Text("ID3"), Bytes{3, 0, 0}, Syncsafe(500), kTitle}), 0x2000, 0},
        LoadCase{"UndefinedHeaderFlagsV3", Tag(3, 0x1F, Cat({kTitle, Zeros(20)})), 0x0080, 1},
        LoadCase{"UndefinedHeaderFlagsV4", Tag(4, 0x01, Cat({Frame4("TIT2", Latin1Data("Song")), Zeros(20)})), 0x0080,
                 1},
        LoadCase{"BadFrameId", Tag(3, 0, Cat({kTitle, Frame3("TI T", Latin1Data("x")), Zeros(20)})), 0x2100, 1},
        LoadCase{"LowerCaseIdAccepted", Tag(3, 0, Cat({Frame3("tit2", Latin1Data("Song")), Zeros(20)})), 0x0000, 1},
        LoadCase{"EmptyLastFrameWithoutPadding", Tag(3, 0, Cat({kTitle, Frame3("TPE1", {})})), 0xFE00, 1},
        LoadCase{"FrameOneByteTooLong",
                 Tag(3, 0, Cat({kTitle, Text("TPE1"), BE32(6), Bytes{0, 0}, Latin1Data("Band")})), 0xFE00, 2},
        LoadCase{"ShortTailThatIsNotPadding", Tag(3, 0, Cat({kTitle, Text("XYZ")})), 0xFE00, 1},
        LoadCase{"FramesFillTheTagExactly", Tag(3, 0, Cat({kTitle, kArtist})), 0x0000, 2},
        // A compressed version-3 frame announces four bytes of decompressed size
        // but holds only two: nothing past the frame may be read.
        LoadCase{"FrameShorterThanItsExtras", Tag(3, 0, Cat({Frame3("TIT2", Bytes{1, 2}, 0, 0x80), Zeros(30)})), 0xFE00,
                 1},
        LoadCase{"V3ExtendedHeaderPaddingDiffers",
                 Tag(3, 0x40, Cat({BE32(6), Bytes{0, 0}, BE32(50), kTitle, Zeros(60)})), 0x0004, 1},
        LoadCase{"V3ExtendedHeaderPaddingAgrees",
                 Tag(3, 0x40, Cat({BE32(6), Bytes{0, 0}, BE32(60), kTitle, Zeros(60)})), 0x0000, 1},
        LoadCase{"V3ExtendedHeaderUndefinedFlags",
                 Tag(3, 0x40, Cat({BE32(6), Bytes{0x01, 0x02}, BE32(0), kTitle, Zeros(20)})), 0x0040, 1},
        LoadCase{"V4ExtendedHeaderTooSmall", Tag(4, 0x40, Cat({Syncsafe(5), Bytes{1, 0}, Zeros(30)})), 0xFE00, 0},
        LoadCase{"V4ExtendedHeaderNoFlagByte", Tag(4, 0x40, Cat({Syncsafe(6), Bytes{0, 0}, Zeros(30)})), 0xFE00, 0},
        LoadCase{"V4ExtendedHeaderShortCrc",
                 Tag(4, 0x40, Cat({Syncsafe(11), Bytes{1, 0x20, 4, 1, 2, 3, 4}, Zeros(30)})), 0xFE00, 0},
        LoadCase{"V4ExtendedHeaderEntryPastItsEnd", Tag(4, 0x40, Cat({Syncsafe(8), Bytes{1, 0x10, 5, 1}, Zeros(30)})),
                 0xFE00, 0},
        LoadCase{"V4ExtendedHeaderLargerThanTheTag", Tag(4, 0x40, Cat({Syncsafe(900), Bytes{1, 0}, Zeros(30)})), 0xFE00,
                 0},
        LoadCase{"V4TwoFlagBytesAndUndefinedBits", Tag(4, 0x40, Cat({Syncsafe(7), Bytes{2, 0x01, 0}, Zeros(30)})),
                 0x0040, 0},
        LoadCase{
            "V4ExtendedHeaderUnknownEntrySkipped",
            Tag(4, 0x40, Cat({Syncsafe(9), Bytes{1, 0x90, 0, 1, 0x42}, Frame4("TIT2", Latin1Data("S")), Zeros(30)})),
            0x0040, 1}),
    [](const auto& row) { return std::string(row.param.Name); });

// The tag written below is 35 bytes long, five bytes past offset 30. Offset 30 leaves too little
// for a header, while 35 and 1000 lie at or past the end and give a different word.
TEST(Id3v2TagLoad, MissingFileAndOffsetOutsideTheFile) {
  TempDir dir;
  Id3v2Tag tag;
  EXPECT_EQ(tag.LoadFromFile(dir / "missing.mp3", 0), 0x0100);
  WriteAll(dir / "a.mp3", Tag(3, 0, Cat({kTitle, Zeros(10)})));
  EXPECT_EQ(tag.LoadFromFile(dir / "a.mp3", 30), 0x1000); // five bytes left: no header
  EXPECT_EQ(tag.LoadFromFile(dir / "a.mp3", 35), 0x0800);
  EXPECT_EQ(tag.LoadFromFile(dir / "a.mp3", 1000), 0x0800);
  // A directory exists but is refused with the same word as an absent file.
  EXPECT_EQ(tag.LoadFromFile(dir.Path(), 0), 0x0100); // a folder is no file
}

TEST(Id3v2TagLoad, RevisionRefusedWhenNotAccepted) {
  TempDir dir;
  // The trailing 1 sets the revision byte. This is the image the Revision1Accepted row loads with
  // warning 0x0010 and one frame.
  WriteAll(dir / "a.mp3", Tag(3, 0, Cat({kTitle, Zeros(20)}), 1));
  Id3v2Tag tag;
  // AcceptRevision is read at load time; turning it off makes the same revision fatal.
  tag.AcceptRevision = false;
  EXPECT_EQ(tag.LoadFromFile(dir / "a.mp3", 0), 0x1200);
  // The tag is refused at its header, so no frame is kept.
  EXPECT_EQ(tag.Frames().Count(), 0u);
}

TEST(Id3v2TagLoad, TagAtAnOffset) {
  TempDir dir;
  // 123 bytes of fake audio come before the tag, so the load offset must point exactly at its
  // "ID3".
  WriteAll(dir / "a.mp3", Cat({FakeAudio(123), Tag(3, 0, Cat({kTitle, Zeros(10)}))}));
  Id3v2Tag tag;
  EXPECT_EQ(tag.LoadFromFile(dir / "a.mp3", 123), 0);
  // TagPosition reports the absolute offset in the file, not one relative to the tag.
  EXPECT_EQ(tag.TagPosition(), 123u);
  EXPECT_EQ(tag.GetTextFrame("TIT2").Text, std::string("Song"));
}

TEST(Id3v2TagLoad, PaddingAfterTwoFrames) {
  TempDir dir;
  // Two frames, then 100 zero bytes, then audio past the tag's declared size that must not be read
  // as frames.
  WriteAll(dir / "a.mp3", Cat({Tag(3, 0, Cat({kTitle, kArtist, Zeros(100)})), FakeAudio(200)}));
  Id3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(dir / "a.mp3", 0), 0);
  EXPECT_EQ(tag.Frames().Count(), 2u);
  EXPECT_EQ(tag.PaddingSize(), 100u);
  // TagSize counts frames plus padding and leaves out the ten-byte tag header.
  EXPECT_EQ(tag.TagSize(), kTitle.size() + kArtist.size() + 100);
  // Frame indices start at 1, and header positions are measured from the tag's start, so the first
  // frame sits right after the tag header at 10.
  EXPECT_EQ(tag.Frames().HeaderPos(1), 10u);
  EXPECT_EQ(tag.Frames().HeaderPos(2), 10u + kTitle.size());
  // A version-3 frame with no extras has a ten-byte header.
  EXPECT_EQ(tag.Frames().HeaderLength(2), 10u);
  EXPECT_TRUE(tag.Ready());
  // After a clean load, progress and status show completion and nothing counts as modified yet.
  EXPECT_EQ(tag.Progress(), 100);
  EXPECT_EQ(tag.Status(), "Load Complete");
  EXPECT_FALSE(tag.Modified());
}

TEST(Id3v2TagLoad, Mp3ePaddingAndShortPadding) {
  TempDir dir;
  Id3v2Tag tag;
  WriteAll(dir / "a.mp3", Tag(3, 0, Cat({kTitle, Text("MP3e"), FakeAudio(40)})));
  ASSERT_EQ(tag.LoadFromFile(dir / "a.mp3", 0), 0);
  EXPECT_EQ(tag.Frames().Count(), 1u);
  // Everything from the "MP3e" marker to the end of the tag counts as padding: 4 + 40 = 44 bytes,
  // even though the 40 bytes are not zeros.
  EXPECT_EQ(tag.PaddingSize(), 44u);
  // Fewer than ten bytes of zeros at the end are padding too.
  WriteAll(dir / "b.mp3", Tag(3, 0, Cat({kTitle, Zeros(3)})));
  // The same object loads a second file, and its padding size is recomputed rather than carried
  // over.
  ASSERT_EQ(tag.LoadFromFile(dir / "b.mp3", 0), 0);
  EXPECT_EQ(tag.PaddingSize(), 3u);
}

TEST(Id3v2TagLoad, Version3FrameFlagsAndExtras) {
  // Status 0xE0 (all three preservation/read-only bits), format 0xE0
  // (compressed, encrypted, grouped): size, method and group follow in that order.
  const Bytes data{0xAA, 0xBB, 0xCC};
  TempDir dir;
  WriteAll(dir / "a.mp3",
           Tag(3, 0, Cat({Frame3("PRIV", Cat({BE32(1234), Bytes{0x81, 0x07}, data}), 0xE0, 0xE0), Zeros(10)})));
  Id3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(dir / "a.mp3", 0), 0);
  // Entry(1) is the first frame's full record; the per-field accessors used elsewhere read the
  // same fields.
  const FrameEntry& e = tag.Frames().Entry(1);
  // Flags are stored in the version-4 layout. Version-3 status 0xE0 becomes 0x70. Format 0xE0
  // becomes grouping 0x40, compression 0x08 and encryption 0x04, plus the data-length indicator
  // 0x01 that a compressed frame carries.
  EXPECT_EQ(e.StoredFlags[0], 0x70);
  EXPECT_EQ(e.StoredFlags[1], 0x40 | 0x08 | 0x04 | 0x01);
  // Right after a load the wanted flags equal the stored ones, so an unchanged frame is saved as
  // it was read.
  EXPECT_EQ(e.WantedFlags, e.StoredFlags);
  // DataLength is taken from the four-byte field and is not checked against the three data bytes
  // that follow it.
  EXPECT_EQ(e.DataLength, 1234u);
  EXPECT_EQ(e.EncryptionMethod, 0x81);
  EXPECT_EQ(e.GroupID, 0x07);
  // Ten header bytes plus the extras: 4 for the size, 1 for the method and 1 for the group, 16 in
  // all.
  EXPECT_EQ(e.HeaderLength, 16u);
  // Data holds only the bytes after the extras, still encrypted and compressed.
  EXPECT_EQ(e.Data, data);
}

TEST(Id3v2TagLoad, Version3CompressedFrameKeepsItsCompressedBytes) {
  // zlib stream of "\0Compressed title", made with Python's zlib.compress.
  const Bytes compressed{0x78, 0x9c, 0x63, 0x70, 0xce, 0xcf, 0x2d, 0x28, 0x4a, 0x2d, 0x2e, 0x4e, 0x4d,
                         0x51, 0x28, 0xc9, 0x2c, 0xc9, 0x49, 0x05, 0x00, 0x35, 0xc5, 0x06, 0x58};
  TempDir dir;
  WriteAll(dir / "a.mp3", Tag(3, 0, Cat({Frame3("TIT2", Cat({BE32(17), compressed}), 0, 0x80), Zeros(10)})));
  Id3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(dir / "a.mp3", 0), 0);
  // Compression 0x08 plus the data-length indicator 0x01, in the version-4 layout.
  EXPECT_EQ(tag.Frames().StoredFlags(1, 2), 0x09);
  EXPECT_EQ(tag.Frames().DataLength(1), 17u);
  // The store keeps the compressed bytes; the text is only decompressed when GetTextFrame asks for
  // it.
  EXPECT_EQ(tag.Frames().Data(1), compressed);
  const DecodedText title = tag.GetTextFrame("TIT2");
  // The decompressed data starts with a zero encoding byte, so the title is the 16 characters
  // after it.
  EXPECT_EQ(title.Result, 0);
  EXPECT_EQ(title.Text, "Compressed title");
}

TEST(Id3v2TagLoad, Version4FrameExtrasInGroupEncryptionLengthOrder) {
  const Bytes data{1, 2, 3, 4, 5};
  TempDir dir;
  WriteAll(dir / "a.mp3",
           Tag(4, 0, Cat({Frame4("PRIV", Cat({Bytes{0x33, 0x80}, Syncsafe(300), data}), 0x70, 0x45), Zeros(10)})));
  Id3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(dir / "a.mp3", 0), 0);
  const FrameEntry& e = tag.Frames().Entry(1);
  EXPECT_EQ(e.StoredFlags[0], 0x70);
  EXPECT_EQ(e.StoredFlags[1], 0x45);
  EXPECT_EQ(e.GroupID, 0x33);
  EXPECT_EQ(e.EncryptionMethod, 0x80);
  // The syncsafe 300 is read back as its plain value.
  EXPECT_EQ(e.DataLength, 300u);
  EXPECT_EQ(e.HeaderLength, 16u);
  EXPECT_EQ(e.Data, data);
}

TEST(Id3v2TagLoad, Version4FrameUnsynchronisationStaysInMemory) {
  // The data holds 0xFF 0xE0 and 0xFF 0x00, and unsynchronisation must break both by inserting a
  // zero.
  const Bytes plain = Cat({Bytes{0}, Text("A"), Bytes{0xFF, 0xE0, 0xFF, 0x00}, Text("B")});
  TempDir dir;
  WriteAll(dir / "a.mp3", Tag(4, 0, Cat({Frame4("TIT2", Unsynchronise(plain), 0, 0x02), Zeros(10)})));
  Id3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(dir / "a.mp3", 0), 0);
  // Format flag 0x02 marks the frame as unsynchronised. The store records the flag and keeps the
  // bytes as read instead of undoing it at load.
  EXPECT_TRUE(tag.Frames().DataUnsynchronised(1));
  EXPECT_EQ(tag.Frames().Data(1), Unsynchronise(plain));
}

TEST(Id3v2TagLoad, Version4ExtendedHeaderEntries) {
  // Flags: update (entry length 0), CRC (5 bytes of 7 bits), restrictions (1 byte).
  // CRC 0x89ABCDEF in 7-bit groups: 0x08 0x4D 0x2F 0x1B 0x6F.
  const Bytes ext = Cat({Syncsafe(15), Bytes{1, 0x70, 0, 5, 0x08, 0x4D, 0x2F, 0x1B, 0x6F, 1, 0xA5}});
  TempDir dir;
  WriteAll(dir / "a.mp3", Tag(4, 0x40, Cat({ext, Frame4("TIT2", Latin1Data("Song")), Zeros(10)})));
  Id3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(dir / "a.mp3", 0), 0);
  EXPECT_EQ(tag.ExtHeaderSize(), 15u);
  EXPECT_TRUE(tag.TagIsUpdate());
  EXPECT_TRUE(tag.CRCPresent());
  EXPECT_TRUE(tag.TagRestrictions());
  EXPECT_EQ(tag.CRC(), 0x89ABCDEFu);
  EXPECT_EQ(tag.Restrictions(), 0xA5);
  EXPECT_EQ(tag.Frames().Count(), 1u);
  // The first frame starts after the 10-byte tag header and the 15-byte extended header, at 25.
  EXPECT_EQ(tag.Frames().HeaderPos(1), 25u);
}

TEST(Id3v2TagLoad, Version3ExtendedHeaderWithCrc) {
  // In version 3 the size 10 leaves out its own four bytes: 2 flag bytes, 4 for the padding size
  // and 4 for the CRC. The padding size 20 matches Zeros(20) below, so there is no padding warning
  // as in V3ExtendedHeaderPaddingDiffers.
  const Bytes ext = Cat({BE32(10), Bytes{0x80, 0}, BE32(20), BE32(0xDEADBEEF)});
  TempDir dir;
  WriteAll(dir / "a.mp3", Tag(3, 0x40, Cat({ext, kTitle, Zeros(20)})));
  Id3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(dir / "a.mp3", 0), 0);
  EXPECT_TRUE(tag.CRCPresent());
  EXPECT_EQ(tag.CRC(), 0xDEADBEEFu);
  EXPECT_EQ(tag.PaddingSize(), 20u);
  EXPECT_EQ(tag.ExtHeaderSize(), 10u);
}

TEST(Id3v2TagLoad, AFileWithoutTagAfterOneWithATagLeavesNothing) {
  TempDir dir;
  // This is the same compressed frame, too short for its extras, as in the
  // FrameShorterThanItsExtras row.
  WriteAll(dir / "tagged.mp3", Tag(3, 0, Cat({Frame3("TIT2", {1, 2}, 0, 0x80), Zeros(10)})));
  WriteAll(dir / "plain.mp3", FakeAudio(500));
  Id3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(dir / "tagged.mp3", 0), 0xFE00);
  EXPECT_EQ(tag.LastResult(), 0xFE00);
  // The second load must clear every trace of the first: its frames, ready state, progress and
  // stored result.
  EXPECT_EQ(tag.LoadFromFile(dir / "plain.mp3", 0), 0x1000);
  EXPECT_EQ(tag.Frames().Count(), 0u);
  EXPECT_FALSE(tag.Ready());
  EXPECT_EQ(tag.Progress(), 0);
  // After a load that finds no tag, the status stays at its start-of-load text.
  EXPECT_EQ(tag.Status(), "Loading tag");
  // The damaged tag of the other file no longer blocks a save to this one.
  EXPECT_EQ(tag.LastResult(), 0);
  EXPECT_EQ(tag.FileName(), dir / "plain.mp3");
}

TEST(Id3v2TagLoad, ReadOnlyFilesAreMarkedAndHiddenOnesAreNot) {
  TempDir dir;
  const Bytes file = Tag(3, 0, Cat({kTitle, Zeros(10)}));
  WriteAll(dir / "a.mp3", file);
  WriteAll(dir / ".hidden.mp3", file);
  Id3v2Tag tag;
  // Read-only comes from the file's write permission at load time, so the same object changes with
  // each file it loads.
  tag.LoadFromFile(dir / "a.mp3", 0);
  EXPECT_FALSE(tag.ReadOnly());
  // A name starting with "." says nothing about who may write the file.
  tag.LoadFromFile(dir / ".hidden.mp3", 0);
  EXPECT_FALSE(tag.ReadOnly());
  std::filesystem::permissions(dir / "a.mp3", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  tag.LoadFromFile(dir / "a.mp3", 0);
  EXPECT_TRUE(tag.ReadOnly());
}

// A version-3 tag with the unsynchronisation flag, larger than the 64 KiB window:
// the frames must come out exactly as from the body de-unsynchronised as a
// whole, wherever a 0xFF 0x00 pair falls against the 16 KiB top-ups.
TEST(Id3v2TagLoad, UnsynchronisedBodyAcrossTopUpBoundaries) {
  TempDir dir;
  const auto path = dir / "a.mp3";
  // Data rich in 0xFF followed by 0x00 and by 0xE0 and above, so that the
  // unsynchronised form is full of pairs to decide.
  Bytes big(70000);
  // Every third byte is 0xFF, followed by either 0x00 or 0xE7. After unsynchronisation, nearly
  // every third position therefore holds a stuffed zero.
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 0xFF : (i % 3 == 1 ? (i % 2 ? 0x00 : 0xE7) : 0x41));
  // Growing the first frame by 0 to 23 bytes slides everything after it, so the stuffed pairs land
  // at every offset against the read boundaries.
  for (std::size_t shift = 0; shift < 24; ++shift) {
    const Bytes first = Frame3("PRIV", Cat({Text("x"), Bytes(shift, 0x41)}));
    const Bytes plainBody = Cat({first, Frame3("APIC", big), Frame3("TIT2", Latin1Data("End")), Zeros(16)});
    // Header flag 0x80 marks the whole body as unsynchronised, and the loader must undo this as it
    // reads.
    WriteAll(path, Tag(3, 0x80, Unsynchronise(plainBody)));
    Id3v2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(path, 0), 0) << "shift " << shift;
    ASSERT_EQ(tag.Frames().Count(), 3u) << "shift " << shift;
    // Frame 2 is the 70000-byte frame, which runs past the whole 64 KiB window.
    EXPECT_EQ(tag.Frames().Data(2), big) << "shift " << shift;
    // The frame after it decodes to "End" only if no byte was lost or doubled at a boundary.
    EXPECT_EQ(tag.GetTextFrame("TIT2").Text, std::string("End")) << "shift " << shift;
  }
}

// The same against the frame store's own de-unsynchronisation of the whole body,
// on random bytes full of 0xFF, 0x00 and 0xE0, with and without a body that
// ends in 0xFF 0x00.
TEST(Id3v2TagLoad, UnsynchronisedBodyMatchesWholeBodyDeunsync) {
  TempDir dir;
  const auto path = dir / "a.mp3";
  // A fixed seed makes every run test the same bodies.
  std::mt19937 random(7);
  for (int round = 0; round < 12; ++round) {
    // The sizes are above 64 KiB and grow by 4099 each round, so the end of the body falls at a
    // different place each time.
    Bytes raw(66000 + static_cast<std::size_t>(round) * 4099);
    // 0xFF and 0x00 each appear twice in the pick list, which makes pairs frequent.
    const std::uint8_t pick[] = {0xFF, 0x00, 0xE0, 0x41, 0xFF, 0x00};
    for (auto& b : raw) b = pick[random() % 6];
    raw.front() = 0x41;
    // Odd rounds end the body on 0xFF 0x00 with no padding after it, which puts a pair at the very
    // end of the tag.
    const bool endsInPair = round % 2 == 1;
    if (endsInPair) raw = Cat({raw, Bytes{0xFF, 0x00}});
    Bytes plain = raw;
    DeunsyncInPlace(plain);
    // The frame's size field counts the de-unsynchronised data, plain.size(), which is the length
    // the loader must produce.
    const Bytes header = Cat({Text("PRIV"), BE32(static_cast<std::uint32_t>(plain.size())), Bytes{0, 0}});
    const Bytes body = Cat({header, raw, endsInPair ? Bytes{} : Zeros(8)});
    Bytes whole = body;
    DeunsyncInPlace(whole);
    WriteAll(path, Tag(3, 0x80, body));
    Id3v2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(path, 0), 0) << "round " << round;
    ASSERT_EQ(tag.Frames().Count(), 1u);
    // The expected data is cut from the whole body de-unsynchronised at once, starting after the
    // ten-byte frame header.
    EXPECT_EQ(tag.Frames().Data(1),
              Bytes(whole.begin() + 10, whole.begin() + 10 + static_cast<std::ptrdiff_t>(plain.size())))
        << "round " << round;
  }
}

// Truncated and damaged copies of a rich tag: every one gives a result word,
// and none reads outside the file (run under AddressSanitizer in the sanitizer
// build).
TEST(Id3v2TagLoad, TruncatedAndDamagedTagsNeverCrash) {
  // This is the extended header from Version4ExtendedHeaderEntries, so every part of a rich
  // version-4 tag is exercised.
  const Bytes ext = Cat({Syncsafe(15), Bytes{1, 0x70, 0, 5, 0x08, 0x4D, 0x2F, 0x1B, 0x6F, 1, 0xA5}});
  const Bytes good = Tag(4, 0x40,
                         Cat({ext, Frame4("TIT2", Latin1Data("Song")),
                              Frame4("PRIV", Cat({Bytes{0x33, 0x80}, Syncsafe(300), Bytes{1, 2, 3}}), 0x70, 0x45),
                              Frame4("TPE1", Cat({Bytes{1, 0xFF, 0xFE}, Text("B\0a\0")})), Zeros(12)}));
  // Flags 0xC0 give a version-3 tag that is both unsynchronised and extended. Its CRC, title and
  // PRIV data hold 0xFF bytes that must be stuffed.
  const Bytes goodV3 =
      Tag(3, 0xC0,
          Unsynchronise(
              Cat({BE32(10), Bytes{0x80, 0}, BE32(12), BE32(0xFFE0FF00), Frame3("TIT2", Latin1Data("\xFF\xE0 Song")),
                   Frame3("PRIV", Cat({BE32(99), Bytes{1, 2, 0xFF}}), 0, 0xE0), Zeros(12)})));
  TempDir dir;
  const auto path = dir / "a.mp3";
  std::mt19937 random(11);
  for (const Bytes* source : {&good, &goodV3}) {
    // Every prefix, from the empty file to the whole tag, is loaded and queried; only a crash or
    // an out-of-bounds read fails here.
    for (std::size_t cut = 0; cut <= source->size(); ++cut) {
      WriteAll(path, Bytes(source->begin(), source->begin() + static_cast<std::ptrdiff_t>(cut)));
      Id3v2Tag tag;
      tag.LoadFromFile(path, 0);
      (void)tag.GetTextFrame("TIT2");
      (void)tag.GetTextFrame("TPE1");
    }
    // Sixty copies are made, each with three random bytes overwritten.
    for (int round = 0; round < 60; ++round) {
      Bytes damaged = *source;
      // Positions start at 10, so the ten-byte tag header always stays intact.
      for (int k = 0; k < 3; ++k) damaged[10 + random() % (damaged.size() - 10)] = static_cast<std::uint8_t>(random());
      WriteAll(path, damaged);
      Id3v2Tag tag;
      const std::uint16_t result = tag.LoadFromFile(path, 0);
      // The file exists, so the word can never be the one a missing file gives.
      EXPECT_NE(result, 0x0100);
      struct stat status {};
      ASSERT_EQ(::stat(path.c_str(), &status), 0);
      Id3v2Tag fromBytes;
      // On the same damage, the bytes path must reach the same word and frame count as the file
      // path.
      EXPECT_EQ(fromBytes.LoadFromBytes(path, damaged, status, 0), result);
      EXPECT_EQ(fromBytes.Frames().Count(), tag.Frames().Count());
      (void)tag.GetTextFrame("TIT2");
      (void)tag.GetTextFrame("TPE1");
      // SetComment then runs on whatever frames the damaged load kept, and it must not crash
      // either.
      Id3v2Comment comment;
      comment.Language = "eng";
      comment.Text = "x";
      (void)tag.SetComment(comment, "", "None");
    }
  }
}

} // namespace
