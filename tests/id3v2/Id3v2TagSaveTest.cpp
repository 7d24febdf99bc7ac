// Saving: the bytes written for headers, extras and extended headers, the
// result words and the checks before the file is touched, padding and the
// moving of the audio, and a save interrupted by a failing disk.

#include "id3v2/Id3v2Tag.h"

#include "id3v2/Id3v2TagTestUtil.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::uint64_t InodeOf(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

using namespace tagtest;
namespace fs = std::filesystem;

const Bytes kTitle = Frame3("TIT2", Latin1Data("Song"));
const Bytes kArtist = Frame3("TPE1", Latin1Data("Band"));

// zlib's own CRC-32, an implementation independent of ours.
std::uint32_t ZlibCrc(const Bytes& bytes, std::size_t from, std::size_t to) {
  return static_cast<std::uint32_t>(crc32(0, bytes.data() + from, static_cast<uInt>(to - from)));
}

std::uint32_t TagEnd(const Bytes& file) {
  return 10 +
         ((std::uint32_t{file[6]} << 21) | (std::uint32_t{file[7]} << 14) | (std::uint32_t{file[8]} << 7) | file[9]);
}

Bytes After(const Bytes& file, std::size_t offset) {
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset), file.end());
}

class Save : public ::testing::Test {
protected:
  fs::path Put(const Bytes& file, std::string_view name = "song.mp3") {
    const fs::path path = m_dir / name;
    WriteAll(path, file);
    return path;
  }
  // Writes the file, loads it, and expects a clean load.
  fs::path PutAndLoad(const Bytes& file) {
    const fs::path path = Put(file);
    EXPECT_EQ(m_tag.LoadFromFile(path, 0), 0);
    return path;
  }

  TempDir m_dir;
  Id3v2Tag m_tag;
};

TEST_F(Save, Version3UnsynchronisedHeaderGuardsTheFirstDataByte) {
  // A grouped frame whose group identifier, the last extra byte, is 0xFF and
  // whose data begins with 0xE5: a 0x00 goes between them.
  const fs::path path =
      PutAndLoad(Cat({Tag(3, 0, Cat({Frame3("PRIV", Bytes{0xFF, 0xE5, 0x01}, 0, 0x20), Zeros(10)})), FakeAudio(100)}));
  m_tag.SetUnsynchronisation(true);
  ASSERT_EQ(m_tag.SaveToFile("=", 255, 255, -1), 0);
  const Bytes file = ReadAll(path);
  EXPECT_EQ(file[5], 0x80);
  EXPECT_EQ(Bytes(file.begin() + 10, file.begin() + 24),
            Cat({Text("PRIV"), BE32(3), Bytes{0x00, 0x20, 0xFF, 0x00, 0xE5, 0x01}}));
  Id3v2Tag back;
  ASSERT_EQ(back.LoadFromFile(path, 0), 0);
  EXPECT_EQ(back.Frames().GroupID(1), 0xFF);
  EXPECT_EQ(back.Frames().Data(1), (Bytes{0xE5, 0x01}));
}

TEST_F(Save, Version4ExtrasInGroupEncryptionLengthOrder) {
  const fs::path path = PutAndLoad(Cat(
      {Tag(4, 0, Cat({Frame4("PRIV", Cat({Bytes{0x33, 0x80}, Syncsafe(300), Bytes{1, 2, 3}}), 0, 0x45), Zeros(10)})),
       FakeAudio(100)}));
  ASSERT_EQ(m_tag.SaveToFile("=", 255, 255, -1), 0);
  const Bytes file = ReadAll(path);
  EXPECT_EQ(file[3], 4);
  EXPECT_EQ(Bytes(file.begin() + 10, file.begin() + 29),
            Cat({Text("PRIV"), Syncsafe(9), Bytes{0x00, 0x45, 0x33, 0x80}, Syncsafe(300), Bytes{1, 2, 3}}));
}

TEST_F(Save, Version4ExtendedHeaderEntriesAndCrcOverFramesAndPadding) {
  const fs::path path =
      PutAndLoad(Cat({Tag(4, 0, Cat({Frame4("TIT2", Latin1Data("Song")), Zeros(10)})), FakeAudio(100)}));
  m_tag.SetExtendedHeader(true);
  m_tag.SetTagRestrictions(true);
  m_tag.SetRestrictions(0x2A);
  ASSERT_EQ(m_tag.SaveToFile("=", 255, 255, -1), 0);
  Bytes file = ReadAll(path);
  EXPECT_EQ(file[5], 0x40);
  EXPECT_EQ(Bytes(file.begin() + 10, file.begin() + 18), (Bytes{0, 0, 0, 8, 1, 0x10, 1, 0x2A}));

  m_tag.SetTagIsUpdate(true);
  m_tag.SetCRCPresent(true);
  ASSERT_EQ(m_tag.SaveToFile("=", 255, 255, -1), 0);
  file = ReadAll(path);
  const std::uint32_t end = TagEnd(file);
  const std::uint32_t crc = ZlibCrc(file, 10 + 15, end);
  const Bytes expected = {0,
                          0,
                          0,
                          15,
                          1,
                          0x70,
                          0,
                          5,
                          static_cast<std::uint8_t>((crc >> 28) & 0x7F),
                          static_cast<std::uint8_t>((crc >> 21) & 0x7F),
                          static_cast<std::uint8_t>((crc >> 14) & 0x7F),
                          static_cast<std::uint8_t>((crc >> 7) & 0x7F),
                          static_cast<std::uint8_t>(crc & 0x7F),
                          1,
                          0x2A};
  EXPECT_EQ(Bytes(file.begin() + 10, file.begin() + 25), expected);
  EXPECT_EQ(m_tag.CRC(), crc);
  Id3v2Tag back;
  ASSERT_EQ(back.LoadFromFile(path, 0), 0);
  EXPECT_EQ(back.CRC(), crc);
  EXPECT_TRUE(back.TagIsUpdate());
  EXPECT_EQ(back.Restrictions(), 0x2A);
}

TEST_F(Save, Version3CrcCoversTheFramesWithoutPadding) {
  const fs::path path = PutAndLoad(Cat({Tag(3, 0, Cat({kTitle, kArtist, Zeros(10)})), FakeAudio(100)}));
  m_tag.SetCRCPresent(true);
  ASSERT_EQ(m_tag.SaveToFile("=", 255, 255, -1), 0);
  const Bytes file = ReadAll(path);
  EXPECT_EQ(file[5], 0x40);
  const Bytes ext(file.begin() + 10, file.begin() + 24);
  EXPECT_EQ(Bytes(ext.begin(), ext.begin() + 6), (Bytes{0, 0, 0, 10, 0x80, 0}));
  const std::uint32_t padding = (std::uint32_t{ext[6]} << 24) | (ext[7] << 16) | (ext[8] << 8) | ext[9];
  EXPECT_EQ(padding, m_tag.PaddingSize());
  const std::uint32_t stored = (std::uint32_t{ext[10]} << 24) | (ext[11] << 16) | (ext[12] << 8) | ext[13];
  EXPECT_EQ(Bytes(file.begin() + 24, file.begin() + 24 + static_cast<std::ptrdiff_t>(kTitle.size() + kArtist.size())),
            Cat({kTitle, kArtist}));
  EXPECT_EQ(stored, ZlibCrc(file, 24, 24 + kTitle.size() + kArtist.size()));
  Id3v2Tag back;
  ASSERT_EQ(back.LoadFromFile(path, 0), 0);
  EXPECT_EQ(back.CRC(), stored);
}

TEST_F(Save, KeepsTheLoadedVersionAndRefusesOthers) {
  const fs::path path =
      PutAndLoad(Cat({Tag(4, 0, Cat({Frame4("TIT2", Latin1Data("Song")), Zeros(10)})), FakeAudio(100)}));
  const Bytes before = ReadAll(path);
  EXPECT_EQ(m_tag.SaveToFile("=", 2, 255, -1), 0x1100);
  EXPECT_EQ(m_tag.SaveToFile("=", 255, 1, -1), 0x1200);
  EXPECT_EQ(ReadAll(path), before);
  ASSERT_EQ(m_tag.SaveToFile("=", 255, 255, -1), 0);
  EXPECT_EQ(ReadAll(path)[3], 4);
  EXPECT_EQ(m_tag.Status(), "Save Complete");
  EXPECT_EQ(m_tag.Progress(), 100);
}

// Refusals: each leaves the file byte for byte as it was.
TEST_F(Save, RefusalsLeaveTheFileUntouched) {
  struct Row {
    const char* Name;
    Bytes File;
    std::function<void(Id3v2Tag&)> Change;
    std::uint16_t Expected;
  };
  const Bytes audio = FakeAudio(300);
  const std::vector<Row> rows = {
      {"DamagedTagLoaded", Cat({Text("ID3"), Bytes{3, 0, 0}, Syncsafe(5000), kTitle, audio}), {}, 0xFE00},
      {"OnlyAnEmptyFrame", Cat({Tag(3, 0, Cat({kTitle, Zeros(10)})), audio}),
       [](Id3v2Tag& t) { t.Frames().Data(1).clear(); }, 0xFD00},
      {"NoFrames", Cat({Tag(3, 0, Cat({kTitle, Zeros(10)})), audio}), [](Id3v2Tag& t) { t.Frames().DeleteFrame(1); },
       0xFD00},
      {"EncryptionWantedOnPlainData", Cat({Tag(3, 0, Cat({kTitle, Zeros(10)})), audio}),
       [](Id3v2Tag& t) { t.Frames().SetWantedFlags(1, 2, 0x04); }, 0xC000},
      {"GroupingWantedWithoutGroup", Cat({Tag(3, 0, Cat({kTitle, Zeros(10)})), audio}),
       [](Id3v2Tag& t) { t.Frames().SetWantedFlags(1, 2, 0x40); }, 0xC100},
      {"LengthOfEncryptedDataUnknown",
       Cat({Tag(4, 0, Cat({Frame4("PRIV", Bytes{0x80, 9, 9, 9}, 0, 0x04), Zeros(10)})), audio}),
       [](Id3v2Tag& t) { t.Frames().SetWantedFlags(1, 2, 0x05); }, 0xC200},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const fs::path path = Put(row.File);
    Id3v2Tag tag;
    tag.LoadFromFile(path, 0);
    if (row.Change) row.Change(tag);
    EXPECT_EQ(tag.SaveToFile("=", 255, 255, -1), row.Expected);
    EXPECT_EQ(ReadAll(path), row.File);
  }
}

TEST_F(Save, DroppedRequestsAreWrittenAsTheDataIs) {
  const fs::path path = PutAndLoad(Cat({Tag(3, 0, Cat({kTitle, Zeros(10)})), FakeAudio(100)}));
  m_tag.Frames().SetWantedFlags(1, 2, 0x04 | 0x40);
  m_tag.DropUnsupported = true;
  EXPECT_EQ(m_tag.SaveToFile("=", 255, 255, -1), 0x0008);
  Id3v2Tag back;
  ASSERT_EQ(back.LoadFromFile(path, 0), 0);
  EXPECT_EQ(back.Frames().StoredFlags(1, 2), 0);
  EXPECT_EQ(back.GetTextFrame("TIT2").Text, "Song");
}

TEST_F(Save, FileChecks) {
  const Bytes file = Cat({Tag(3, 0, Cat({kTitle, Zeros(10)})), FakeAudio(100)});
  PutAndLoad(file);
  EXPECT_EQ(m_tag.SaveToFile(m_dir / "missing.mp3", 3, 0, 0), 0x0100);
  EXPECT_EQ(m_tag.SaveToFile(Put(file, "other.mp3"), 3, 0, 100000), 0x0800);
  // A hidden file is saved like any other.
  const fs::path hidden = Put(file, ".hidden.mp3");
  EXPECT_EQ(m_tag.SaveToFile(hidden, 3, 0, 0), 0);
  Id3v2Tag hiddenBack;
  ASSERT_EQ(hiddenBack.LoadFromFile(hidden, 0), 0);
  EXPECT_EQ(hiddenBack.GetTextFrame("TIT2").Text, m_tag.GetTextFrame("TIT2").Text);
  const fs::path locked = Put(file, "locked.mp3");
  fs::permissions(locked, fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_EQ(m_tag.SaveToFile(locked, 3, 0, 0), 0x0200);
  // A link is not written through, nor replaced.
  const fs::path target = Put(file, "target.mp3");
  fs::create_symlink(target, m_dir / "link.mp3");
  EXPECT_EQ(m_tag.SaveToFile(m_dir / "link.mp3", 3, 0, 0), 0x0100);
  EXPECT_TRUE(fs::is_symlink(m_dir / "link.mp3"));
  EXPECT_EQ(ReadAll(target), file);
  EXPECT_EQ(ReadAll(m_dir / "other.mp3"), file);
}

// Default settings, a smaller new tag: the padding realigns the file to 4096
// bytes and the audio moves by the difference, every byte kept.
TEST_F(Save, ShrinkRealignsAndMovesTheAudio) {
  const Bytes audio = FakeAudio(5000);
  const fs::path path = PutAndLoad(Cat({Tag(3, 0, Cat({kTitle, kArtist, Zeros(6000)})), audio}));
  ASSERT_EQ(m_tag.SetTextFrame("TPE1", ""), 255);
  ASSERT_EQ(m_tag.SaveToFile("=", 255, 255, -1), 0);
  const Bytes file = ReadAll(path);
  EXPECT_EQ(file.size() % 4096, 0u);
  EXPECT_GE(m_tag.PaddingSize(), 1u);
  EXPECT_LE(m_tag.PaddingSize(), 4096u);
  EXPECT_EQ(TagEnd(file), 10 + kTitle.size() + m_tag.PaddingSize());
  EXPECT_EQ(m_tag.TagSize(), TagEnd(file));
  EXPECT_EQ(After(file, TagEnd(file)), audio);
  EXPECT_EQ(file.size(), TagEnd(file) + audio.size());
}

TEST_F(Save, InsertsATagLargerThanTheWholeFile) {
  const Bytes audio = FakeAudio(700);
  const fs::path path = Put(audio);
  EXPECT_EQ(m_tag.LoadFromFile(path, 0), 0x1000);
  ASSERT_EQ(m_tag.SetTextFrame("TIT2", std::string(9000, 'x')), 0);
  ASSERT_EQ(m_tag.SaveToFile("=", 255, 255, -1), 0);
  const Bytes file = ReadAll(path);
  EXPECT_EQ(file.size() % 4096, 0u);
  EXPECT_EQ(After(file, TagEnd(file)), audio);
  Id3v2Tag back;
  ASSERT_EQ(back.LoadFromFile(path, 0), 0);
  EXPECT_EQ(back.GetTextFrame("TIT2").Text, std::string(9000, 'x'));
  EXPECT_EQ(back.Version(), 3);
}

TEST_F(Save, TagAtAnOffsetKeepsTheBytesBeforeIt) {
  const Bytes before = FakeAudio(123);
  const Bytes audio = FakeAudio(900);
  const fs::path path = Put(Cat({before, Tag(3, 0, Cat({kTitle, Zeros(10)})), audio}));
  ASSERT_EQ(m_tag.LoadFromFile(path, 123), 0);
  m_tag.SetTextFrame("TALB", "Album");
  ASSERT_EQ(m_tag.SaveToFile("=", 255, 255, -1), 0);
  const Bytes file = ReadAll(path);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 123), before);
  Id3v2Tag back;
  ASSERT_EQ(back.LoadFromFile(path, 123), 0);
  EXPECT_EQ(back.GetTextFrame("TALB").Text, "Album");
  const Bytes rest = After(file, 123);
  EXPECT_EQ(After(rest, TagEnd(rest)), audio);
}

TEST_F(Save, SameSizeIsWrittenInPlaceOtherwiseReplacedWithTheSamePermissions) {
  const Bytes audio = FakeAudio(3000);
  const fs::path path = PutAndLoad(Cat({Tag(3, 0, Cat({kTitle, Zeros(500)})), audio}));
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  struct stat first {};
  ASSERT_EQ(m_tag.SaveToFile("=", 255, 255, -1), 0); // realigns: the file is rebuilt
  ASSERT_EQ(::stat(path.c_str(), &first), 0);
  EXPECT_EQ(first.st_mode & 07777, 0640u);
  const std::size_t size = ReadAll(path).size();

  m_tag.SetTextFrame("TIT2", "Other song");
  ASSERT_EQ(m_tag.SaveToFile("=", 255, 255, -1), 0); // fits: same file, same size
  struct stat second {};
  ASSERT_EQ(::stat(path.c_str(), &second), 0);
  EXPECT_EQ(second.st_ino, first.st_ino);
  const Bytes file = ReadAll(path);
  EXPECT_EQ(file.size(), size);
  EXPECT_EQ(After(file, TagEnd(file)), audio);
  EXPECT_EQ(m_dir.Names().size(), 1u);
}

TEST_F(Save, PaddingModes) {
  const Bytes audio = FakeAudio(3000);
  const Bytes original = Cat({Tag(3, 0, Cat({kTitle, Zeros(500)})), audio});
  // Mode 0: the padding size as it stands.
  fs::path path = PutAndLoad(original);
  m_tag.PaddingMode = 0;
  m_tag.SetPaddingSize(77);
  ASSERT_EQ(m_tag.SaveToFile("=", 255, 255, -1), 0);
  EXPECT_EQ(ReadAll(path).size(), 10 + kTitle.size() + 77 + audio.size());
  // Mode 1 with a limit below the block: the existing space is reused.
  path = PutAndLoad(original);
  m_tag.PaddingMode = 1;
  m_tag.PaddingLimit = 0;
  m_tag.SetTextFrame("TIT2", "Longer song title");
  ASSERT_EQ(m_tag.SaveToFile("=", 255, 255, -1), 0);
  EXPECT_EQ(ReadAll(path).size(), original.size());
  EXPECT_EQ(m_tag.PaddingSize(), 500u - 13u);
  // Mode 2 with another block size.
  path = PutAndLoad(original);
  m_tag.PaddingMode = 2;
  m_tag.PaddingBlock = 1000;
  ASSERT_EQ(m_tag.SaveToFile("=", 255, 255, -1), 0);
  EXPECT_EQ(ReadAll(path).size() % 1000, 0u);
  EXPECT_EQ(After(ReadAll(path), TagEnd(ReadAll(path))), audio);
}

// A failing disk at every stage of a save that must rebuild the file: the
// original stays byte for byte, no temporary file is left, and the failure is
// reported with the right code. The new tag takes two 16 KiB blocks and the
// audio two copy runs, so every stage is reached.
TEST_F(Save, InterruptedSaveLeavesTheOriginal) {
  const Bytes audio = FakeAudio(1100000);
  const Bytes original = Cat({Tag(3, 0, Cat({kTitle, Zeros(10)})), audio});
  // 10 + 10 + 20001 bytes of header and frame; with the audio that is 1120021
  // bytes, padded to the next multiple of 4096, 1122304.
  constexpr std::uint64_t NewTag = 1122304 - 1100000;
  struct Row {
    const char* Name;
    FileStep Step;
    std::uint64_t After; // bytes written before the failure
    int Error;
    std::uint16_t Expected;
  };
  const Row rows[] = {
      {"DiskFullAtOnce", FileStep::Write, 0, ENOSPC, 0x0400},
      {"DeviceErrorInTheTag", FileStep::Write, 16384, EIO, 0x0500},
      {"DiskFullAtTheAudio", FileStep::Write, NewTag, ENOSPC, 0x0400},
      {"QuotaInTheAudio", FileStep::Write, NewTag + 1, EDQUOT, 0x0400},
      {"FlushFails", FileStep::Sync, 0, EIO, 0x0500},
      {"RenameFails", FileStep::Rename, 0, EACCES, 0x0400},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const fs::path path = PutAndLoad(original);
    ASSERT_EQ(m_tag.SetTextFrame("TIT2", std::string(20000, 'y')), 0);
    const std::uint16_t before = m_tag.LastResult();
    std::vector<std::uint64_t> asked;
    m_tag.SetFaultHook([&row, &asked](FileStep step, std::uint64_t written) {
      if (step == FileStep::Write) asked.push_back(written);
      return step == row.Step && written >= row.After ? row.Error : 0;
    });
    EXPECT_EQ(m_tag.SaveToFile("=", 255, 255, -1), row.Expected);
    EXPECT_EQ(ReadAll(path), original);
    EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"song.mp3"});
    EXPECT_EQ(m_tag.LastResult(), before);
    // The same save without the fault goes through.
    m_tag.SetFaultHook([&asked](FileStep step, std::uint64_t written) {
      if (step == FileStep::Write) asked.push_back(written);
      return 0;
    });
    asked.clear();
    ASSERT_EQ(m_tag.SaveToFile("=", 255, 255, -1), 0);
    const Bytes file = ReadAll(path);
    EXPECT_EQ(TagEnd(file), NewTag);
    EXPECT_EQ(After(file, NewTag), audio);
    // Two blocks of tag, then the audio in more than one run.
    ASSERT_GE(asked.size(), 4u);
    EXPECT_EQ(asked[0], 0u);
    EXPECT_EQ(asked[1], 16384u);
    EXPECT_EQ(asked[2], NewTag);
    m_tag.SetFaultHook({});
  }
}

// A load cut short by a read error leaves part of the frames; a save must not
// write that part over the tag it failed to read.
TEST_F(Save, ReadErrorDuringTheLoadBlocksTheSave) {
  const Bytes original =
      Cat({Tag(3, 0, Cat({Frame3("PRIV", FakeAudio(20000)), kTitle, Frame3("TXXX", FakeAudio(20000)), Zeros(10)})),
           FakeAudio(300)});
  for (const int error : {EIO, EBADF}) {
    const fs::path path = Put(original);
    int reads = 0;
    // The header, the first 16 KiB of the body, then the failure.
    m_tag.SetFaultHook(
        [&reads, error](FileStep step, std::uint64_t) { return step == FileStep::Read && ++reads == 3 ? error : 0; });
    const std::uint16_t expected = error == EIO ? 0x0500 : 0x0300;
    EXPECT_EQ(m_tag.LoadFromFile(path, 0), expected);
    EXPECT_EQ(m_tag.LastResult(), expected);
    m_tag.SetFaultHook({});
    m_tag.SetTextFrame("TIT2", "New");
    EXPECT_EQ(m_tag.SaveToFile("=", 255, 255, -1), 0xFE00);
    EXPECT_EQ(ReadAll(path), original);
  }
}

// Every load points the object at its file, also one that fails: a save to "="
// then reaches that file (and fails with it), never the one loaded before.
TEST_F(Save, SaveAfterAFailedLoadNeverReachesThePreviousFile) {
  const Bytes original = Cat({Tag(3, 0, Cat({kTitle, Zeros(10)})), FakeAudio(300)});
  const fs::path first = PutAndLoad(original);
  EXPECT_EQ(m_tag.LoadFromFile(m_dir / "gone.mp3", 0), 0x0100);
  m_tag.SetTextFrame("TIT2", "New");
  EXPECT_EQ(m_tag.SaveToFile("=", 255, 255, -1), 0x0100);
  EXPECT_EQ(ReadAll(first), original);
}

// A version-4 footer is part of the old tag: it goes with it, and the new tag,
// which has none, does not announce one.
TEST_F(Save, Version4FooterIsReplacedWithTheTag) {
  const Bytes audio = FakeAudio(500);
  const Bytes body = Cat({Frame4("TIT2", Latin1Data("Song")), Zeros(20)});
  const Bytes footer =
      Cat({tagtest::Text("3DI"), Bytes{4, 0, 0x10}, Syncsafe(static_cast<std::uint32_t>(body.size()))});
  const fs::path path = PutAndLoad(Cat({Tag(4, 0x10, body), footer, audio}));
  EXPECT_TRUE(m_tag.Footer());
  m_tag.SetTextFrame("TIT2", "A much longer title than before");
  ASSERT_EQ(m_tag.SaveToFile("=", 255, 255, -1), 0);
  const Bytes file = ReadAll(path);
  EXPECT_EQ(file[5] & 0x10, 0);
  EXPECT_EQ(After(file, TagEnd(file)), audio);
}

// In place, a write that fails is undone from the old tag kept aside.
TEST_F(Save, InterruptedInPlaceWriteIsRolledBack) {
  const Bytes audio = FakeAudio(3000);
  const fs::path path = PutAndLoad(Cat({Tag(3, 0, Cat({kTitle, Zeros(2000)})), audio}));
  m_tag.PaddingLimit = 0; // reuse the existing space
  ASSERT_EQ(m_tag.SetTextFrame("TIT2", std::string(1000, 'z')), 0);
  const Bytes original = ReadAll(path);
  const auto inode = InodeOf(path);
  int calls = 0;
  m_tag.SetFaultHook([&calls](FileStep step, std::uint64_t) {
    // The write of the new tag fails; the put-back then goes through.
    return step == FileStep::Write && calls++ == 0 ? EIO : 0;
  });
  EXPECT_EQ(m_tag.SaveToFile("=", 255, 255, -1), 0x0500);
  EXPECT_EQ(ReadAll(path), original);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(InodeOf(path), inode); // written in place, not rebuilt
}

// A tag larger than one page is never written in place, even when it keeps its
// size: a kill between two pages of the write would leave it half new, half old.
TEST_F(Save, ATagLargerThanAPageIsRebuiltNotWrittenInPlace) {
  const Bytes audio = FakeAudio(3000);
  const fs::path path = PutAndLoad(Cat({Tag(3, 0, Cat({kTitle, Zeros(40000)})), audio}));
  m_tag.PaddingLimit = 0; // reuse the existing space
  ASSERT_EQ(m_tag.SetTextFrame("TIT2", std::string(20000, 'z')), 0);
  const Bytes original = ReadAll(path);
  const auto inode = InodeOf(path);
  ASSERT_EQ(m_tag.SaveToFile("=", 255, 255, -1), 0);
  const Bytes file = ReadAll(path);
  EXPECT_EQ(file.size(), original.size()); // the same size ...
  EXPECT_NE(InodeOf(path), inode);         // ... in a new file renamed over the old
  EXPECT_EQ(After(file, TagEnd(file)), audio);
}

} // namespace
