/*
 * Tests FrameStore, an ordered list of ID3v2 frames numbered from 1, and the free buffer helpers
 * it relies on for unsynchronisation and zlib compression. AddWith builds a "TEST" frame with
 * given data and stored flags byte 2. Snapshot flattens every field of every frame into one
 * string, so a test can show that a refused or failed call left the store unchanged. The tests
 * cover ID validation, deletion, range errors on bad frame or flag indices, which setters mark a
 * frame Modified, and flag bit queries. They also cover unsync round trips, the order in which the
 * four transforms refuse, compression levels, damaged streams and the output limit on
 * decompression.
 */
#include "id3v2/FrameStore.h"
#include "id3v2/Unsync.h"
#include "id3v2/ZlibGlue.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the string's bytes one for one, so frame data can be written as literals such as
// "\xFF\xE0".
Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A frame with the given data and stored format flags (byte 2), wanted flags equal.
std::uint32_t AddWith(FrameStore& index, const Bytes& data, std::uint8_t format = 0) {
  // AddFrame returns the new frame's 1-based position, so in a fresh store the frame is number 1,
  // which the refusal test relies on when it addresses frame 1.
  const std::uint32_t frame = index.AddFrame("TEST");
  index.Data(frame) = data;
  // Setting stored flags does not mark a frame Modified, but AddFrame already has, so a frame made
  // here starts Modified.
  index.SetStoredFlags(frame, 2, format);
  return frame;
}

// Compressible text that still exercises deflate's matching.
Bytes SampleText() {
  std::string s;
  // Two hundred phrases cycle through 17 track numbers, about 6280 bytes in all, and repeat often
  // enough that deflate finds long matches.
  for (int i = 0; i < 200; ++i) s += "Beyonce - Halo (live) track " + std::to_string(i % 17) + "; ";
  return Text(s);
}

// Deterministic data rich in 0xFF, 0x00 and 0xE0..0xFE, the bytes that matter to
// unsynchronisation.
Bytes SyncHeavy(std::size_t size, unsigned seed) {
  // mt19937 gives the same sequence for the same seed, so a failing seed can be rerun exactly.
  std::mt19937 rng(seed);
  // 0xFF is three times in eleven entries, and 0xDF sits just below the 0xE0 threshold; together
  // they produce many 0xFF pairs on both sides of the rule.
  static constexpr std::uint8_t kPool[] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xE0, 0xE5, 0xFE, 0xDF, 0x01, 0x41};
  Bytes out(size);
  for (auto& b : out) b = kPool[rng() % sizeof(kPool)];
  return out;
}

// --- frame list -------------------------------------------------------------

struct IdCase {
  const char* name;
  std::string id;
  std::uint32_t expectedNumber; // 0 when refused
  // The upper-cased ID expected back as frame 2; ignored when the ID is refused.
  const char* expectedId;
};

class AddFrameIds : public ::testing::TestWithParam<IdCase> {};

TEST_P(AddFrameIds, AcceptsOnlyFourLettersOrDigits) {
  const IdCase& c = GetParam();
  FrameStore index;
  // COMM is added first, so an accepted ID must come back as frame 2 and a refused one must leave
  // frame 1 alone.
  ASSERT_EQ(index.AddFrame("COMM"), 1u);
  // A refused ID is reported by a return of 0, not by an exception, and nothing is added.
  EXPECT_EQ(index.AddFrame(c.id), c.expectedNumber ? 2u : 0u);
  if (c.expectedNumber) {
    ASSERT_EQ(index.Count(), 2u);
    EXPECT_EQ(index.ID(2), c.expectedId);
  } else {
    EXPECT_EQ(index.Count(), 1u);
    EXPECT_EQ(index.ID(1), "COMM");
  }
}

// In these rows only four ASCII letters or digits are accepted, upper-cased; wrong lengths,
// spaces, punctuation, NUL and bytes above 0x7F are refused. The NUL row builds its string with an
// explicit length of 4, because a plain literal would stop at the NUL. The last lambda turns each
// row's name into the gtest parameter name.
INSTANTIATE_TEST_SUITE_P(Ids, AddFrameIds,
                         ::testing::Values(IdCase{"LowerCase", "tit2", 1, "TIT2"}, IdCase{"Mixed", "tXx1", 1, "TXX1"},
                                           IdCase{"Digits", "9999", 1, "9999"}, IdCase{"ThreeChars", "TIT", 0, ""},
                                           IdCase{"FiveChars", "TIT22", 0, ""}, IdCase{"Empty", "", 0, ""},
                                           IdCase{"Space", "TI 2", 0, ""}, IdCase{"Punctuation", "TIT-", 0, ""},
                                           IdCase{"EmbeddedNul", std::string("TI\0T", 4), 0, ""},
                                           IdCase{"HighByte", "TIT\xC4", 0, ""},
                                           // Two UTF-8 bytes make four bytes, but not four acceptable characters.
                                           IdCase{"Utf8Letters", "T\xC3\x84X", 0, ""}),
                         [](const auto& row) { return std::string(row.param.name); });

// A new frame has every header field and its data empty or zero, yet Modified is already true,
// unlike a frame whose flag the setter test clears by hand.
TEST(FrameIndex, NewFrameIsBlankButModified) {
  FrameStore index;
  const std::uint32_t frame = index.AddFrame("TALB");
  const FrameEntry& e = index.Entry(frame);
  EXPECT_TRUE(e.Modified);
  EXPECT_EQ(e.HeaderPos, 0u);
  EXPECT_EQ(e.UnsyncSourceSize, 0u);
  EXPECT_EQ(e.HeaderLength, 0u);
  EXPECT_EQ(e.StoredFlags, (std::array<std::uint8_t, 2>{0, 0}));
  EXPECT_EQ(e.WantedFlags, (std::array<std::uint8_t, 2>{0, 0}));
  EXPECT_EQ(e.DataLength, 0u);
  EXPECT_EQ(e.EncryptionMethod, 0);
  EXPECT_EQ(e.GroupID, 0);
  EXPECT_TRUE(e.Data.empty());
  EXPECT_EQ(index.DataSize(frame), 0u);
}

// IDs are not unique keys: a second COMM, given in lower case, becomes frame 2 and the first frame
// keeps its own data.
TEST(FrameIndex, DuplicatesKeepInsertionOrder) {
  FrameStore index;
  const auto first = index.AddFrame("COMM");
  index.Data(first) = Text("one");
  const auto second = index.AddFrame("comm");
  index.Data(second) = Text("two");
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_EQ(index.ID(2), "COMM");
  EXPECT_EQ(index.Data(1), Text("one"));
}

// Deleting frame 2 of three moves TALB from 3 to 2 together with its data and group ID.
TEST(FrameIndex, DeleteClosesTheGap) {
  FrameStore index;
  for (const char* id : {"TIT2", "TPE1", "TALB"}) index.Data(index.AddFrame(id)) = Text(id);
  index.SetGroupID(3, 7);

  // Frame numbers 0 and Count()+1 make DeleteFrame return false rather than throw, and the count
  // stays 3.
  EXPECT_FALSE(index.DeleteFrame(0));
  EXPECT_FALSE(index.DeleteFrame(4));
  EXPECT_EQ(index.Count(), 3u);

  EXPECT_TRUE(index.DeleteFrame(2));
  ASSERT_EQ(index.Count(), 2u);
  EXPECT_EQ(index.ID(1), "TIT2");
  EXPECT_EQ(index.ID(2), "TALB");
  EXPECT_EQ(index.Data(2), Text("TALB")); // the moved frame keeps its own data and fields
  EXPECT_EQ(index.GroupID(2), 7);
  // After the delete, frame 3 is out of range, and the accessors throw instead of returning.
  EXPECT_THROW(index.ID(3), ERangeError);

  // After ClearFrames, DeleteFrame finds nothing to delete and numbering starts again at 1.
  index.ClearFrames();
  EXPECT_EQ(index.Count(), 0u);
  EXPECT_FALSE(index.DeleteFrame(1));
  EXPECT_EQ(index.AddFrame("TIT2"), 1u);
}

// --- range errors -------------------------------------------------------------

struct Access {
  const char* name;
  // Takes the store and the frame number; flag indices 1 and 2 and compression code 2 are valid
  // values, so any exception can only come from the frame number.
  std::function<void(FrameStore&, std::uint32_t)> call;
};

// Covers the getters, setters, flag queries and all four transforms that take a frame number, so a
// bad number is tried on each of them.
std::vector<Access> EveryFrameAccess() {
  using F = FrameStore;
  return {
      {"ID", [](F& x, std::uint32_t f) { (void)x.ID(f); }},
      {"DataSize", [](F& x, std::uint32_t f) { (void)x.DataSize(f); }},
      {"Data", [](F& x, std::uint32_t f) { (void)x.Data(f); }},
      {"Entry", [](F& x, std::uint32_t f) { (void)x.Entry(f); }},
      {"Modified", [](F& x, std::uint32_t f) { (void)x.Modified(f); }},
      {"WantedFlags", [](F& x, std::uint32_t f) { (void)x.WantedFlags(f, 1); }},
      {"SetWantedFlags", [](F& x, std::uint32_t f) { x.SetWantedFlags(f, 2, 0xFF); }},
      {"StoredFlags", [](F& x, std::uint32_t f) { (void)x.StoredFlags(f, 2); }},
      {"SetStoredFlags", [](F& x, std::uint32_t f) { x.SetStoredFlags(f, 1, 0xFF); }},
      {"DataLength", [](F& x, std::uint32_t f) { (void)x.DataLength(f); }},
      {"SetDataLength", [](F& x, std::uint32_t f) { x.SetDataLength(f, 9); }},
      {"EncryptionMethod", [](F& x, std::uint32_t f) { (void)x.EncryptionMethod(f); }},
      {"SetEncryptionMethod", [](F& x, std::uint32_t f) { x.SetEncryptionMethod(f, 9); }},
      {"GroupID", [](F& x, std::uint32_t f) { (void)x.GroupID(f); }},
      {"SetGroupID", [](F& x, std::uint32_t f) { x.SetGroupID(f, 9); }},
      {"HeaderPos", [](F& x, std::uint32_t f) { (void)x.HeaderPos(f); }},
      {"SetHeaderPos", [](F& x, std::uint32_t f) { x.SetHeaderPos(f, 9); }},
      {"HeaderLength", [](F& x, std::uint32_t f) { (void)x.HeaderLength(f); }},
      {"SetHeaderLength", [](F& x, std::uint32_t f) { x.SetHeaderLength(f, 9); }},
      {"UnsyncSourceSize", [](F& x, std::uint32_t f) { (void)x.UnsyncSourceSize(f); }},
      {"TagAlterPreservationWanted", [](F& x, std::uint32_t f) { (void)x.TagAlterPreservationWanted(f); }},
      {"FileAlterPreservationWanted", [](F& x, std::uint32_t f) { (void)x.FileAlterPreservationWanted(f); }},
      {"ReadOnlyWanted", [](F& x, std::uint32_t f) { (void)x.ReadOnlyWanted(f); }},
      {"GroupingWanted", [](F& x, std::uint32_t f) { (void)x.GroupingWanted(f); }},
      {"CompressionWanted", [](F& x, std::uint32_t f) { (void)x.CompressionWanted(f); }},
      {"EncryptionWanted", [](F& x, std::uint32_t f) { (void)x.EncryptionWanted(f); }},
      {"UnsynchronisationWanted", [](F& x, std::uint32_t f) { (void)x.UnsynchronisationWanted(f); }},
      {"DataLengthIndicatorWanted", [](F& x, std::uint32_t f) { (void)x.DataLengthIndicatorWanted(f); }},
      {"DataGrouped", [](F& x, std::uint32_t f) { (void)x.DataGrouped(f); }},
      {"DataCompressed", [](F& x, std::uint32_t f) { (void)x.DataCompressed(f); }},
      {"DataEncrypted", [](F& x, std::uint32_t f) { (void)x.DataEncrypted(f); }},
      {"DataUnsynchronised", [](F& x, std::uint32_t f) { (void)x.DataUnsynchronised(f); }},
      {"CompressFrame", [](F& x, std::uint32_t f) { (void)x.CompressFrame(f, 2); }},
      {"DecompressFrame", [](F& x, std::uint32_t f) { (void)x.DecompressFrame(f); }},
      {"UnsyncFrame", [](F& x, std::uint32_t f) { (void)x.UnsyncFrame(f); }},
      {"DeunsyncFrame", [](F& x, std::uint32_t f) { (void)x.DeunsyncFrame(f); }},
  };
}

// Everything a bad call could have changed, for comparing before and after.
std::string Snapshot(const FrameStore& index) {
  // Starts with the frame count, then appends for each frame its ID, Modified, positions, lengths,
  // both flag pairs, encryption method, group ID and raw data bytes; equal strings mean these
  // fields are all equal.
  std::string s = std::to_string(index.Count());
  for (std::uint32_t f = 1; f <= index.Count(); ++f) {
    const FrameEntry& e = index.Entry(f);
    s += "|" + e.ID + std::to_string(e.Modified) + std::to_string(e.HeaderPos) + "," +
         std::to_string(e.UnsyncSourceSize) + "," + std::to_string(e.HeaderLength) + "," +
         std::to_string(e.StoredFlags[0]) + "," + std::to_string(e.StoredFlags[1]) + "," +
         std::to_string(e.WantedFlags[0]) + "," + std::to_string(e.WantedFlags[1]) + "," +
         std::to_string(e.DataLength) + "," + std::to_string(e.EncryptionMethod) + "," + std::to_string(e.GroupID) +
         "," + std::string(e.Data.begin(), e.Data.end());
  }
  return s;
}

TEST(FrameIndexRange, BadFrameNumberRaisesAndChangesNothing) {
  FrameStore index;
  // Plain text and a false sync give the transforms real work to do, so a call that ignored the
  // bad number would change the snapshot.
  AddWith(index, SampleText(), 0);
  AddWith(index, Text("\xFF\xE0"), 0);
  const std::string before = Snapshot(index);
  for (const Access& access : EveryFrameAccess()) {
    // With two frames: 0 is below the 1-based range, 3 is one past the end, and 0xFFFFFFFF is the
    // largest uint32 value.
    for (std::uint32_t bad : {0u, index.Count() + 1, 0xFFFFFFFFu}) {
      SCOPED_TRACE(std::string(access.name) + " frame " + std::to_string(bad));
      try {
        // Reaching the next line means the call returned normally, which counts as a failure.
        access.call(index, bad);
        ADD_FAILURE() << "no exception";
      } catch (const ERangeError& e) {
        EXPECT_STREQ(e.what(), "Array range out of bounds.");
      }
      // Checked after every call, so a member that changed something before throwing is caught.
      EXPECT_EQ(Snapshot(index), before);
    }
  }
}

TEST(FrameIndexRange, FlagIndexMustBeOneOrTwo) {
  FrameStore index;
  AddWith(index, Text("x"));
  const std::string before = Snapshot(index);
  // The flag byte index is an int and must be 1 or 2; 0, 3 and -1 all throw from both getters and
  // setters.
  for (int n : {0, 3, -1}) {
    SCOPED_TRACE(n);
    EXPECT_THROW((void)index.WantedFlags(1, n), ERangeError);
    EXPECT_THROW(index.SetWantedFlags(1, n, 0xFF), ERangeError);
    EXPECT_THROW((void)index.StoredFlags(1, n), ERangeError);
    EXPECT_THROW(index.SetStoredFlags(1, n, 0xFF), ERangeError);
  }
  EXPECT_EQ(Snapshot(index), before);
  // ERangeError is an ordinary std::out_of_range for callers that catch broadly.
  EXPECT_THROW((void)index.WantedFlags(1, 3), std::out_of_range);
}

// --- setters and Modified ---------------------------------------------------------

struct SetterCase {
  const char* name;
  std::function<void(FrameStore&)> set;
  bool marksModified;
};

// Each case starts from a frame whose Modified flag is cleared by hand and then calls one setter.
// Wanted flags mark the frame even when the value is unchanged. Encryption method and group ID
// mark it only when the value differs from the 0x11 and 0x22 set beforehand. The stored flags,
// data length and header setters in these rows leave it clear.
TEST(FrameIndexFields, OnlyWhatTheWriterMustRedoMarksTheFrameModified) {
  const std::vector<SetterCase> cases = {
      {"WantedFlags1", [](FrameStore& x) { x.SetWantedFlags(1, 1, 0x40); }, true},
      {"WantedFlags2SameValue", [](FrameStore& x) { x.SetWantedFlags(1, 2, 0x00); }, true},
      {"StoredFlags", [](FrameStore& x) { x.SetStoredFlags(1, 2, 0x08); }, false},
      {"DataLength", [](FrameStore& x) { x.SetDataLength(1, 77); }, false},
      {"HeaderPos", [](FrameStore& x) { x.SetHeaderPos(1, 77); }, false},
      {"HeaderLength", [](FrameStore& x) { x.SetHeaderLength(1, 77); }, false},
      {"EncryptionMethodNew", [](FrameStore& x) { x.SetEncryptionMethod(1, 0x80); }, true},
      {"EncryptionMethodSame", [](FrameStore& x) { x.SetEncryptionMethod(1, 0x11); }, false},
      {"GroupIDNew", [](FrameStore& x) { x.SetGroupID(1, 0x80); }, true},
      {"GroupIDSame", [](FrameStore& x) { x.SetGroupID(1, 0x22); }, false},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    FrameStore index;
    index.AddFrame("TIT2");
    index.SetEncryptionMethod(1, 0x11);
    index.SetGroupID(1, 0x22);
    // A loaded frame starts unmodified; only the record shows the field.
    const_cast<FrameEntry&>(index.Entry(1)).Modified = false;
    c.set(index);
    // Checked through the Modified accessor, which must agree with the record just reset.
    EXPECT_EQ(index.Modified(1), c.marksModified);
  }

  // The setters keep values exactly as given, including a data length of 0xFFFFFFFF and flag bytes
  // with several bits set.
  FrameStore index;
  index.AddFrame("TIT2");
  index.SetWantedFlags(1, 1, 0x70);
  index.SetWantedFlags(1, 2, 0x4F);
  index.SetStoredFlags(1, 1, 0x20);
  index.SetStoredFlags(1, 2, 0x09);
  index.SetDataLength(1, 0xFFFFFFFF);
  index.SetHeaderPos(1, 123456);
  index.SetHeaderLength(1, 16);
  EXPECT_EQ(index.WantedFlags(1, 1), 0x70);
  EXPECT_EQ(index.WantedFlags(1, 2), 0x4F);
  EXPECT_EQ(index.StoredFlags(1, 1), 0x20);
  EXPECT_EQ(index.StoredFlags(1, 2), 0x09);
  EXPECT_EQ(index.DataLength(1), 0xFFFFFFFFu);
  EXPECT_EQ(index.HeaderPos(1), 123456u);
  EXPECT_EQ(index.HeaderLength(1), 16u);
}

struct QueryCase {
  const char* name;
  // A pointer to a const member that takes a frame number and returns a bool; called as
  // (index.*query)(1).
  bool (FrameStore::*query)(std::uint32_t) const;
  bool wanted; // WantedFlags, else StoredFlags
  // Flag byte 1 or 2 that the query reads.
  int byte;
  // The single bit mask that must make the query true.
  std::uint8_t bit;
};

// For each query, sets one bit at a time in the wanted and the stored flags (2 × 2 × 8 = 32 fresh
// frames) and expects true only at the query's own pair, byte and bit. For example,
// CompressionWanted must ignore stored byte 2 bit 0x08, which DataCompressed reads.
TEST(FrameIndexFields, EachQueryReadsExactlyItsBit) {
  using F = FrameStore;
  const std::vector<QueryCase> cases = {
      {"TagAlterPreservationWanted", &F::TagAlterPreservationWanted, true, 1, 0x40},
      {"FileAlterPreservationWanted", &F::FileAlterPreservationWanted, true, 1, 0x20},
      {"ReadOnlyWanted", &F::ReadOnlyWanted, true, 1, 0x10},
      {"GroupingWanted", &F::GroupingWanted, true, 2, 0x40},
      {"CompressionWanted", &F::CompressionWanted, true, 2, 0x08},
      {"EncryptionWanted", &F::EncryptionWanted, true, 2, 0x04},
      {"UnsynchronisationWanted", &F::UnsynchronisationWanted, true, 2, 0x02},
      {"DataLengthIndicatorWanted", &F::DataLengthIndicatorWanted, true, 2, 0x01},
      {"DataGrouped", &F::DataGrouped, false, 2, 0x40},
      {"DataCompressed", &F::DataCompressed, false, 2, 0x08},
      {"DataEncrypted", &F::DataEncrypted, false, 2, 0x04},
      {"DataUnsynchronised", &F::DataUnsynchronised, false, 2, 0x02},
  };
  // Every single bit of all four flag bytes, one at a time.
  for (const QueryCase& c : cases) {
    for (int pair = 0; pair < 2; ++pair) {
      for (int byte = 1; byte <= 2; ++byte) {
        for (int shift = 0; shift < 8; ++shift) {
          // shift 0..7 gives the masks 0x01 through 0x80.
          const auto bit = static_cast<std::uint8_t>(1u << shift);
          FrameStore index;
          index.AddFrame("TIT2");
          if (pair == 0)
            index.SetWantedFlags(1, byte, bit);
          else
            index.SetStoredFlags(1, byte, bit);
          // pair 0 sets the wanted flags, so it matches only queries with c.wanted true.
          const bool expected = (pair == 0) == c.wanted && byte == c.byte && bit == c.bit;
          EXPECT_EQ((index.*c.query)(1), expected)
              << c.name << " with " << (pair == 0 ? "wanted" : "stored") << " byte " << byte << " bit " << int(bit);
        }
      }
    }
  }
}

// --- unsynchronisation ---------------------------------------------------------------

struct UnsyncCase {
  const char* name;
  Bytes plain;
  Bytes unsynced;
};

class UnsyncExamples : public ::testing::TestWithParam<UnsyncCase> {};

TEST_P(UnsyncExamples, InsertsAfterFalseSyncAndRoundTrips) {
  const UnsyncCase& c = GetParam();
  FrameStore index;
  const auto frame = AddWith(index, c.plain);
  // UnsyncFrame sets the stored Unsynchronisation bit and records the pre-unsync size both in
  // UnsyncSourceSize and in DataLength.
  ASSERT_EQ(index.UnsyncFrame(frame), FrameResult::Done);
  EXPECT_EQ(index.Data(frame), c.unsynced);
  EXPECT_TRUE(index.DataUnsynchronised(frame));
  EXPECT_EQ(index.UnsyncSourceSize(frame), c.plain.size());
  EXPECT_EQ(index.DataLength(frame), c.plain.size());
  // CountUnsyncInsertions predicts the growth without transforming: for FfFf00 it must count 2,
  // the difference between 5 and 3 bytes.
  EXPECT_EQ(CountUnsyncInsertions(c.plain), c.unsynced.size() - c.plain.size());

  // DeunsyncFrame must restore the exact input and clear the stored bit again.
  ASSERT_EQ(index.DeunsyncFrame(frame), FrameResult::Done);
  EXPECT_EQ(index.Data(frame), c.plain);
  EXPECT_FALSE(index.DataUnsynchronised(frame));
}

// As the rows show, a 0x00 is inserted after each 0xFF whose next byte is 0x00 or 0xE0 and above;
// a 0xFF at the end or before 0x01..0xDF gets none. In FfRun, each of the first three 0xFF
// precedes another 0xFF, so 4 bytes become 7, while the final 0xFF is last and stays bare.
INSTANTIATE_TEST_SUITE_P(Examples, UnsyncExamples,
                         ::testing::Values(
                             // The three published examples of the insertion rule.
                             UnsyncCase{"FfFf00", {0xFF, 0xFF, 0x00}, {0xFF, 0x00, 0xFF, 0x00, 0x00}},
                             UnsyncCase{"FfE5", {0xFF, 0xE5}, {0xFF, 0x00, 0xE5}},
                             UnsyncCase{"Ff01FfE0", {0xFF, 0x01, 0xFF, 0xE0}, {0xFF, 0x01, 0xFF, 0x00, 0xE0}},
                             UnsyncCase{"Empty", {}, {}}, UnsyncCase{"EndsInFf", {0x41, 0xFF}, {0x41, 0xFF}},
                             UnsyncCase{"OnlyFf", {0xFF}, {0xFF}},
                             UnsyncCase{"FfDfIsNoSync", {0xFF, 0xDF, 0xFF, 0x7F}, {0xFF, 0xDF, 0xFF, 0x7F}},
                             UnsyncCase{"Ff00", {0xFF, 0x00}, {0xFF, 0x00, 0x00}},
                             UnsyncCase{"Ff00Ff", {0xFF, 0x00, 0xFF}, {0xFF, 0x00, 0x00, 0xFF}},
                             UnsyncCase{"FfRun", {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF}},
                             UnsyncCase{"Ff0001", {0xFF, 0x00, 0x01}, {0xFF, 0x00, 0x00, 0x01}},
                             UnsyncCase{"NoFf", {0x00, 0xE0, 0x12}, {0x00, 0xE0, 0x12}}),
                         [](const auto& row) { return std::string(row.param.name); });

struct DeunsyncCase {
  const char* name;
  Bytes in;
  Bytes out;
};

class DeunsyncExamples : public ::testing::TestWithParam<DeunsyncCase> {};

TEST_P(DeunsyncExamples, DropsOnlyInsertedZeros) {
  const DeunsyncCase& c = GetParam();
  FrameStore index;
  // The data is given the stored Unsynchronisation bit, as if it had been read from a file, so
  // DeunsyncFrame has work to do.
  const auto frame = AddWith(index, c.in, FrameFlag::Unsynchronisation);
  ASSERT_EQ(index.DeunsyncFrame(frame), FrameResult::Done);
  EXPECT_EQ(index.Data(frame), c.out);
}

// A 0x00 after 0xFF is dropped when the next byte is 0x00, 0xE0 or above, or when there is no next
// byte, and kept before 0x01..0xDF. In Ff00BeforeFfDropped, both 0x00 bytes that follow an 0xFF
// go, so FF 00 FF 00 00 becomes FF FF 00.
INSTANTIATE_TEST_SUITE_P(Examples, DeunsyncExamples,
                         ::testing::Values(
                             // A 0x00 before a byte 0x01..0xDF cannot have been inserted: kept.
                             DeunsyncCase{"Ff00BeforeLowByteKept", {0xFF, 0x00, 0x41}, {0xFF, 0x00, 0x41}},
                             DeunsyncCase{"Ff00BeforeDfKept", {0xFF, 0x00, 0xDF}, {0xFF, 0x00, 0xDF}},
                             DeunsyncCase{"Ff00BeforeE0Dropped", {0xFF, 0x00, 0xE0}, {0xFF, 0xE0}},
                             DeunsyncCase{"Ff00BeforeFfDropped", {0xFF, 0x00, 0xFF, 0x00, 0x00}, {0xFF, 0xFF, 0x00}},
                             // Data that ends right after 0xFF 0x00: other writers (mutagen) pad a final
                             // 0xFF this way, so the 0x00 goes.
                             DeunsyncCase{"TrailingFf00Dropped", {0x41, 0xFF, 0x00}, {0x41, 0xFF}},
                             DeunsyncCase{"Empty", {}, {}}, DeunsyncCase{"LoneFf", {0xFF}, {0xFF}},
                             DeunsyncCase{"NoPairs", {0x00, 0xFF, 0x01, 0x00}, {0x00, 0xFF, 0x01, 0x00}}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Unsync, RoundTripOnSyncHeavyData) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    // 200 seeds give sizes 0 to 49 (seed % 50), so empty and one-byte inputs are included.
    const Bytes plain = SyncHeavy(seed % 50, seed);
    FrameStore index;
    const auto frame = AddWith(index, plain);
    ASSERT_EQ(index.UnsyncFrame(frame), FrameResult::Done);
    const Bytes& unsynced = index.Data(frame);
    // No false sync (0xFF before 111xxxxx) may be left.
    for (std::size_t i = 0; i + 1 < unsynced.size(); ++i) {
      if (unsynced[i] == 0xFF) {
        ASSERT_LT(unsynced[i + 1], 0xE0) << "seed " << seed << " at " << i;
      }
    }
    ASSERT_EQ(index.DeunsyncFrame(frame), FrameResult::Done);
    // The seed is printed so a failing input can be rebuilt with SyncHeavy.
    ASSERT_EQ(index.Data(frame), plain) << "seed " << seed;
  }
}

// The test runs the same data under three stored formats: plain, compressed and encrypted.
TEST(Unsync, DataLengthIsTheSourceSizeOnlyForPlainData) {
  for (std::uint8_t format : {std::uint8_t{0x00}, FrameFlag::Compression, FrameFlag::Encryption}) {
    SCOPED_TRACE(int(format));
    FrameStore index;
    const auto frame = AddWith(index, {0xFF, 0xF0, 0x00}, format);
    // 999 stands apart from the 3 source bytes, so the test can tell whether UnsyncFrame overwrote
    // it.
    index.SetDataLength(frame, 999);
    ASSERT_EQ(index.UnsyncFrame(frame), FrameResult::Done);
    EXPECT_EQ(index.UnsyncSourceSize(frame), 3u);
    // Only with no Compression or Encryption bit does DataLength become the source size 3;
    // otherwise the 999 stays.
    EXPECT_EQ(index.DataLength(frame), format == 0 ? 3u : 999u);
    // The Unsynchronisation bit is added on top of the format bits already stored.
    EXPECT_EQ(index.StoredFlags(frame, 2), format | FrameFlag::Unsynchronisation);
    // FF F0 00 gains one 0x00 after the 0xFF because 0xF0 is at least 0xE0; the bytes are
    // transformed even when marked compressed or encrypted.
    EXPECT_EQ(index.Data(frame), (Bytes{0xFF, 0x00, 0xF0, 0x00}));
  }
}

// --- refusals ----------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  std::uint8_t format;
  // The expected FrameResult values as plain ints, in the order compress, decompress, unsync,
  // deunsync.
  int compress, decompress, unsync, deunsync;
};

// In the table, a frame with stored unsynchronisation gets the same result from compress and
// decompress as the rows that add encryption, compression or grouping, so that bit decides first.
// Encryption decides over compression, as CompressedEncrypted matches Encrypted. Unsync and
// deunsync depend only on the Unsynchronisation bit.
TEST(FrameIndexTransforms, RefusalsFollowThePrecedenceAndTouchNothing) {
  using namespace FrameFlag;
  const auto U = Unsynchronisation, E = Encryption, C = Compression;
  const std::vector<RefusalCase> cases = {
      // name, stored format byte, results of compress, decompress, unsync, deunsync
      {"Unsynchronised", U, 2, 2, -1, 0},
      {"Encrypted", E, 1, 1, 0, -1},
      {"Compressed", C, -1, 4, 0, -1}, // the data is not a zlib stream: decompress fails
      {"CompressedEncrypted", static_cast<std::uint8_t>(C | E), 1, 1, 0, -1},
      {"UnsyncEncrypted", static_cast<std::uint8_t>(U | E), 2, 2, -1, 0},
      {"UnsyncCompressed", static_cast<std::uint8_t>(U | C), 2, 2, -1, 0},
      {"All", static_cast<std::uint8_t>(U | E | C | Grouping), 2, 2, -1, 0},
  };
  // This data is not a zlib stream, so an attempt to decompress it must fail.
  const Bytes data = Text("plain text that is not zlib");
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::pair<const char*, std::function<int(FrameStore&)>>> ops = {
        {"compress", [](FrameStore& x) { return x.CompressFrame(1, 2); }},
        {"decompress", [](FrameStore& x) { return x.DecompressFrame(1); }},
        {"unsync", [](FrameStore& x) { return x.UnsyncFrame(1); }},
        {"deunsync", [](FrameStore& x) { return x.DeunsyncFrame(1); }},
    };
    const int expected[] = {c.compress, c.decompress, c.unsync, c.deunsync};
    for (std::size_t op = 0; op < ops.size(); ++op) {
      SCOPED_TRACE(ops[op].first);
      FrameStore index;
      AddWith(index, data, c.format);
      // A nonzero DataLength and a cleared Modified flag let the snapshot show whether a refused
      // call touched either one.
      index.SetDataLength(1, 1234);
      const_cast<FrameEntry&>(index.Entry(1)).Modified = false;
      const std::string before = Snapshot(index);
      EXPECT_EQ(ops[op].second(index), expected[op]);
      // Any result other than Done must leave the store exactly as before, Modified included.
      if (expected[op] != FrameResult::Done) {
        EXPECT_EQ(Snapshot(index), before); // refused or failed: untouched, not Modified
      } else {
        // A transform that did its work marks the frame for rewriting.
        EXPECT_TRUE(index.Modified(1));
      }
    }
  }
}

// --- compression ---------------------------------------------------------------------

struct LevelCase {
  std::uint8_t code;
  std::uint8_t headerFlags; // second byte of the RFC 1950 header: FLEVEL and FCHECK
};

class CompressLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(CompressLevels, RoundTripAtEachLevel) {
  const LevelCase& c = GetParam();
  const Bytes plain = SampleText();
  FrameStore index;
  const auto frame = AddWith(index, plain);
  index.SetStoredFlags(frame, 2, FrameFlag::Grouping); // other bits are kept
  // A valid code makes CompressFrame deflate the data, set the Compression bit and record the
  // uncompressed size.
  ASSERT_EQ(index.CompressFrame(frame, c.code), FrameResult::Done);
  EXPECT_EQ(index.StoredFlags(frame, 2), FrameFlag::Grouping | FrameFlag::Compression);
  EXPECT_EQ(index.DataLength(frame), plain.size());

  // RFC 1950 header: CMF 0x78 is deflate with a 32 KiB window (window bits 15);
  // FLEVEL in the second byte tells which zlib level made the stream.
  const Bytes packed = index.Data(frame);
  // At least the 2-byte header and the 4-byte Adler-32 trailer.
  ASSERT_GE(packed.size(), 6u);
  EXPECT_EQ(packed[0], 0x78);
  // FLEVEL is the top two bits of this byte: 0x01 gives 0 (levels 0 and 1 share it), 0x9C gives 2
  // and 0xDA gives 3. The low bits make 0x78xx a multiple of 31; 0x789C is 30876, which is 31 ×
  // 996.
  EXPECT_EQ(packed[1], c.headerFlags);
  if (c.code == CompressionLevelCode::None) {
    // Level 0 does not shrink anything, so block headers and the checksum make the stream longer
    // than the input.
    EXPECT_GT(packed.size(), plain.size()); // stored blocks
  } else {
    // The other levels must pack the roughly 6280-byte text into less than a quarter of its size.
    EXPECT_LT(packed.size(), plain.size() / 4);
  }

  // zlib's own one-shot uncompress agrees.
  Bytes check(plain.size());
  // uncompress needs an output buffer sized in advance; checkSize goes in as the capacity and
  // comes back as the length written.
  uLongf checkSize = static_cast<uLongf>(check.size());
  ASSERT_EQ(uncompress(check.data(), &checkSize, packed.data(), static_cast<uLong>(packed.size())), Z_OK);
  EXPECT_EQ(check, plain);

  // Compressing again returns NothingToDo because the stored Compression bit is already set.
  EXPECT_EQ(index.CompressFrame(frame, c.code), FrameResult::NothingToDo);
  ASSERT_EQ(index.DecompressFrame(frame), FrameResult::Done);
  EXPECT_EQ(index.Data(frame), plain);
  // Decompressing resets DataLength to 0 and removes only the Compression bit, so Grouping stays.
  EXPECT_EQ(index.DataLength(frame), 0u);
  EXPECT_EQ(index.StoredFlags(frame, 2), FrameFlag::Grouping);
  EXPECT_EQ(index.DecompressFrame(frame), FrameResult::NothingToDo);
}

INSTANTIATE_TEST_SUITE_P(Levels, CompressLevels,
                         ::testing::Values(LevelCase{0, 0x01},   // level 0
                                           LevelCase{1, 0x01},   // level 1
                                           LevelCase{2, 0x9C},   // default (6)
                                           LevelCase{3, 0xDA})); // level 9

TEST(Compression, BestIsNoLargerThanFastest) {
  // Code Best must yield a stream no larger than code Fastest on the same text.
  const Bytes plain = SampleText();
  EXPECT_LE(CompressBuffer(plain, CompressionLevelCode::Best).size(),
            CompressBuffer(plain, CompressionLevelCode::Fastest).size());
}

// The empty input and 100000 bytes of noise must both survive a round trip at every code 0..3, and
// DataLength must equal the input size, 0 for the empty one.
TEST(Compression, EmptyAndIncompressibleDataRoundTrip) {
  std::mt19937 rng(7);
  Bytes noise(100000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  for (const Bytes& plain : {Bytes{}, noise}) {
    for (std::uint8_t code = 0; code <= 3; ++code) {
      SCOPED_TRACE(std::to_string(plain.size()) + " bytes at code " + std::to_string(code));
      FrameStore index;
      const auto frame = AddWith(index, plain);
      ASSERT_EQ(index.CompressFrame(frame, code), FrameResult::Done);
      EXPECT_EQ(index.DataLength(frame), plain.size());
      ASSERT_EQ(index.DecompressFrame(frame), FrameResult::Done);
      EXPECT_EQ(index.Data(frame), plain);
    }
  }
}

TEST(Compression, HighlyCompressedDataGrowsTheOutput) {
  // 1 MiB of zeros packs into about a kilobyte: the output buffer grows many times.
  const Bytes zeros(1 << 20, 0);
  // The second argument of DecompressBuffer is a size estimate; with none, 10 or 0xFFFFFFFF the
  // result is the same 1 MiB of zeros.
  const Bytes packed = CompressBuffer(zeros, CompressionLevelCode::Default);
  EXPECT_LT(packed.size(), 4096u);
  EXPECT_EQ(DecompressBuffer(packed), zeros);
  EXPECT_EQ(DecompressBuffer(packed, 10), zeros);         // an estimate far too small
  EXPECT_EQ(DecompressBuffer(packed, 0xFFFFFFFF), zeros); // an absurd one is not believed
}

// CompressFrame records the true size; overwriting it with 0, 1, size+1 or 0xFFFFFFFF must not
// cost the data.
TEST(Compression, WrongDataLengthStillDecompresses) {
  const Bytes plain = SampleText();
  for (std::uint32_t length : {0u, 1u, static_cast<std::uint32_t>(plain.size() + 1), 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    FrameStore index;
    const auto frame = AddWith(index, plain);
    ASSERT_EQ(index.CompressFrame(frame, 2), FrameResult::Done);
    index.SetDataLength(frame, length);
    // A wrong length is reported as LengthMismatch, yet the decompressed bytes are kept,
    // DataLength is reset to 0 and the Compression bit is cleared.
    EXPECT_EQ(index.DecompressFrame(frame), FrameResult::LengthMismatch);
    EXPECT_EQ(index.Data(frame), plain);
    EXPECT_EQ(index.DataLength(frame), 0u);
    EXPECT_FALSE(index.DataCompressed(frame));
  }
}

struct BadStreamCase {
  const char* name;
  Bytes data;
  const char* zlibMessage;
};

TEST(Compression, DamagedStreamsFailWithZlibsMessage) {
  const Bytes good = CompressBuffer(SampleText(), 2);
  Bytes badAdler = good;
  // Flipping the lowest bit of the last byte breaks the Adler-32 checksum at the end of the
  // stream.
  badAdler.back() ^= 0x01;
  Bytes badHeader = good;
  badHeader[1] ^= 0x01; // FCHECK no longer makes the header a multiple of 31
  // These are zlib's own messages, passed through as thrown: streams that stop early give "buffer
  // error", wrong content gives "data error".
  const std::vector<BadStreamCase> cases = {
      {"NotZlib", Text("plain text that is not zlib"), "data error"},
      {"Empty", {}, "buffer error"},
      {"CutShort", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)), "buffer error"},
      {"HeaderOnly", Bytes(good.begin(), good.begin() + 2), "buffer error"},
      {"BadChecksum", badAdler, "data error"},
      {"BadHeader", badHeader, "data error"},
      // FDICT set: a preset dictionary, which ID3v2 never has.
      {"PresetDictionary", {0x78, 0xBB, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00}, "data error"},
  };
  for (const BadStreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)DecompressBuffer(c.data);
      ADD_FAILURE() << "no exception";
    } catch (const EZDecompressionError& e) {
      EXPECT_STREQ(e.what(), c.zlibMessage);
    }
    FrameStore index;
    const auto frame = AddWith(index, c.data, FrameFlag::Compression);
    index.SetDataLength(frame, 5);
    const std::string before = Snapshot(index);
    // DecompressFrame catches that error and returns Failed, leaving data, DataLength 5 and flags
    // exactly as they were.
    EXPECT_EQ(index.DecompressFrame(frame), FrameResult::Failed);
    EXPECT_EQ(Snapshot(index), before);
  }
}

// Code 4 is just past the valid 0..3.
TEST(Compression, BadLevelCodeFailsWithoutEscaping) {
  try {
    (void)CompressBuffer(Text("abc"), 4);
    ADD_FAILURE() << "no exception";
  } catch (const EZLibError& e) {
    // The thrown error is an EZCompressionError, a kind of EZLibError, and carries zlib's "stream
    // error".
    EXPECT_NE(dynamic_cast<const EZCompressionError*>(&e), nullptr);
    EXPECT_STREQ(e.what(), "stream error");
  }
  FrameStore index;
  const auto frame = AddWith(index, Text("abc"));
  const std::string before = Snapshot(index);
  // CompressFrame turns the exception into Failed for 4 and for 255 and changes nothing.
  EXPECT_EQ(index.CompressFrame(frame, 4), FrameResult::Failed);
  EXPECT_EQ(index.CompressFrame(frame, 255), FrameResult::Failed);
  EXPECT_EQ(Snapshot(index), before);
}

TEST(Compression, DecompressionBombIsRefused) {
  // 1 MiB of zeros stands for a hostile frame: only the limit is scaled down.
  const Bytes packed = CompressBuffer(Bytes(1 << 20, 0), CompressionLevelCode::Best);
  // The third argument is an output limit: 1 MiB of output with a limit of exactly 1 MiB succeeds,
  // and one byte less throws "insufficient memory".
  EXPECT_EQ(DecompressBuffer(packed, 0, 1 << 20).size(), std::size_t{1} << 20); // exactly at the limit
  try {
    (void)DecompressBuffer(packed, 0, (1 << 20) - 1);
    ADD_FAILURE() << "no exception";
  } catch (const EZDecompressionError& e) {
    EXPECT_STREQ(e.what(), "insufficient memory");
  }
  // An estimate of 1 MiB does not lift a limit of 1000; the limit is what applies.
  EXPECT_THROW((void)DecompressBuffer(packed, 1 << 20, 1000), EZDecompressionError);
}

} // namespace
