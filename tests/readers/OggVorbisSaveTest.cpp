#include "readers/OggVorbisFile.h"

#include "readers/OggTestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

namespace {

using namespace oggtest;

// ogginfo's complaints about a file: its WARNING and ERROR lines (the comments
// it lists can be long, so nothing else is kept).
std::string OggInfoComplaints(const fs::path& path) {
  const RunResult r = Run("/usr/bin/ogginfo " + Quoted(path));
  std::string complaints;
  std::size_t start = 0;
  while (start < r.Output.size()) {
    std::size_t end = r.Output.find('\n', start);
    if (end == std::string::npos) end = r.Output.size();
    const std::string line = r.Output.substr(start, end - start);
    if (line.find("WARNING") != std::string::npos || line.find("ERROR") != std::string::npos)
      complaints += line.substr(0, 200) + "\n";
    start = end + 1;
  }
  if (r.Status != 0 && complaints.empty()) complaints = "exit status " + std::to_string(r.Status);
  return complaints;
}

// The audio of a rewritten file against the original: the same packets with the
// same granule positions, on pages whose checksums hold and whose sequence
// numbers run without a gap. Where the header pages kept their number, every
// page behind them is byte for byte the old one.
void ExpectAudioUnchanged(const Bytes& before, const Bytes& after) {
  const auto oldPages = Pages(before);
  const auto newPages = Pages(after);
  ASSERT_FALSE(newPages.empty());
  const Page& last = newPages.back();
  EXPECT_EQ(last.Offset + 27 + last.Lacing.size() + last.Body.size(), after.size()) << "bytes that are no page";
  for (std::size_t i = 0; i < newPages.size(); ++i) {
    EXPECT_TRUE(CrcHolds(after, newPages[i])) << "page " << i;
    EXPECT_EQ(newPages[i].Sequence, i) << "page " << i;
    EXPECT_EQ(newPages[i].Serial, oldPages.front().Serial);
  }
  const auto oldPackets = Packets(oldPages);
  const auto newPackets = Packets(newPages);
  ASSERT_EQ(oldPackets.size(), newPackets.size());
  ASSERT_GE(oldPackets.size(), 3u);
  EXPECT_EQ(newPackets[0].Data, oldPackets[0].Data); // identification
  EXPECT_EQ(newPackets[2].Data, oldPackets[2].Data); // setup
  for (std::size_t i = 3; i < oldPackets.size(); ++i) {
    EXPECT_EQ(newPackets[i].Data, oldPackets[i].Data) << "audio packet " << i;
    EXPECT_EQ(newPackets[i].Granule, oldPackets[i].Granule) << "audio packet " << i;
  }
  // The audio pages: the same but for sequence number and checksum.
  const auto firstAudio = [](const std::vector<Page>& pages) {
    return std::find_if(pages.begin(), pages.end(), [](const Page& p) { return p.Granule > 0; });
  };
  auto o = firstAudio(oldPages);
  auto n = firstAudio(newPages);
  ASSERT_EQ(oldPages.end() - o, newPages.end() - n);
  for (; o != oldPages.end(); ++o, ++n) {
    EXPECT_EQ(n->Lacing, o->Lacing);
    EXPECT_EQ(n->Body, o->Body);
    EXPECT_EQ(n->Granule, o->Granule);
    EXPECT_EQ(n->Type, o->Type);
  }
}

// The comment packet of a file, by the test's own page walker.
Bytes CommentPacket(const Bytes& file) { return Packets(Pages(file)).at(1).Data; }

void ExpectIndependentReadersAgree(const fs::path& path, const std::vector<std::string>& comments) {
  if (HaveOggInfo()) {
    EXPECT_EQ(OggInfoComplaints(path), "");
  }
  if (HaveMutagen()) {
    const auto read = MutagenComments(path);
    ASSERT_EQ(read.size(), comments.size());
    for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i].substr(0, 300), comments[i].substr(0, 300)) << i;
  }
}

// The changed values take the places of the comments they replace (under the
// name as spelt there; an emptied one goes); every other comment stays as it was.
TEST(OggVorbisSave, ChangedFieldsInTheirPlacesAndEveryOtherCommentAsItWas) {
  ScratchDir dir;
  const auto path = dir.Copy("tagged.ogg");
  const Bytes before = ReadAll(path);
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(path));
  ogg.Title = "  New Title ";
  ogg.Artist = "Новый артист 🎸";
  ogg.Album = "";
  ogg.Track = 9;
  ASSERT_TRUE(ogg.SaveTag(path));
  EXPECT_EQ(dir.FileCount(), 1u) << "a temporary file was left behind";

  const std::vector<std::string> expected{"COMMENT=a comment",
                                          "REPLAYGAIN_TRACK_GAIN=-3.21 dB",
                                          "MUSICBRAINZ_TRACKID=5b1e4a0c-2d3f-4e5a-8b6c-7d8e9f0a1b2c",
                                          "title=New Title",
                                          "artist=Новый артист 🎸",
                                          "genre=Rock",
                                          "date=2003",
                                          "tracknumber=9"};
  ExpectIndependentReadersAgree(path, expected);

  const Bytes after = ReadAll(path);
  // Only the second page changed: the file grew by the change of the packet.
  const Bytes oldPacket = CommentPacket(before);
  const Bytes newPacket = CommentPacket(after);
  EXPECT_EQ(after.size() - before.size(), newPacket.size() - oldPacket.size());
  EXPECT_EQ(newPacket.back(), 1) << "framing bit";
  const auto oldPages = Pages(before);
  const auto newPages = Pages(after);
  ASSERT_EQ(newPages.size(), oldPages.size());
  EXPECT_TRUE(std::equal(after.begin() + static_cast<std::ptrdiff_t>(newPages[2].Offset), after.end(),
                         before.begin() + static_cast<std::ptrdiff_t>(oldPages[2].Offset), before.end()));
  ExpectAudioUnchanged(before, after);

  OggVorbisFile fresh;
  ASSERT_TRUE(fresh.ReadFromFile(path));
  EXPECT_EQ(fresh.Title, "New Title");
  EXPECT_EQ(fresh.Artist, "Новый артист 🎸");
  EXPECT_EQ(fresh.Album, "");
  EXPECT_EQ(fresh.Track, 9);
  EXPECT_EQ(fresh.Vendor, ogg.Vendor);
}

// A packet growing from 200 to 300 bytes takes lacing values 255, 45 in place of 200.
TEST(OggVorbisSave, PacketGrowingPastOneLacingValue) {
  ScratchDir dir;
  const auto path = dir.Copy("mono22k.ogg");
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(path));
  // marker 7, vendor length 4 + 52, count 4, entry length 4 + "TITLE=" + value, framing 1
  ASSERT_EQ(ogg.Vendor.size(), 52u);
  ogg.Title = std::string(122, 't');
  ASSERT_TRUE(ogg.SaveTag(path));
  const Bytes at200 = ReadAll(path);
  ASSERT_EQ(CommentPacket(at200).size(), 200u);
  EXPECT_EQ(Pages(at200)[1].Lacing.front(), 200);

  ogg.Title = std::string(222, 't');
  ASSERT_TRUE(ogg.SaveTag(path));
  const Bytes at300 = ReadAll(path);
  // 100 more bytes of packet and one more lacing value.
  EXPECT_EQ(CommentPacket(at300).size(), 300u);
  EXPECT_EQ(at300.size(), at200.size() + 100 + 1);
  const Page second = Pages(at300)[1];
  ASSERT_GE(second.Lacing.size(), 2u);
  EXPECT_EQ(second.Lacing[0], 255);
  EXPECT_EQ(second.Lacing[1], 45);
  EXPECT_EQ(second.Lacing.size(), Pages(at200)[1].Lacing.size() + 1);
  EXPECT_TRUE(CrcHolds(at300, second));
  ExpectAudioUnchanged(at200, at300);
  ExpectIndependentReadersAgree(path, {"TITLE=" + std::string(222, 't')});
}

// PERFORMER and DESCRIPTION stand in for a missing ARTIST and COMMENT when read;
// a save that keeps those values keeps them where the person wrote them, and a
// changed artist goes into an ARTIST of its own beside the PERFORMER.
TEST(OggVorbisSave, PerformerAndDescriptionAreKept) {
  ScratchDir dir;
  const auto path = dir.Copy("performer.ogg");
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(path));
  ASSERT_EQ(ogg.Artist, "The Performer");
  ASSERT_TRUE(ogg.SaveTag(path));
  ExpectIndependentReadersAgree(path, {"PERFORMER=The Performer", "DESCRIPTION=described", "title=Only Performer"});
  OggVorbisFile fresh;
  ASSERT_TRUE(fresh.ReadFromFile(path));
  EXPECT_EQ(fresh.Artist, "The Performer");
  EXPECT_EQ(fresh.Comment, "described");

  fresh.Artist = "The Band";
  ASSERT_TRUE(fresh.SaveTag(path));
  ExpectIndependentReadersAgree(
      path, {"PERFORMER=The Performer", "DESCRIPTION=described", "title=Only Performer", "ARTIST=The Band"});
  OggVorbisFile again;
  ASSERT_TRUE(again.ReadFromFile(path));
  EXPECT_EQ(again.Artist, "The Band");
}

TEST(OggVorbisSave, LongValuesAreWrittenBackWhole) {
  ScratchDir dir;
  const auto path = dir.Copy("longvalue.ogg");
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(path));
  ASSERT_TRUE(ogg.SaveTag(path));
  ExpectIndependentReadersAgree(
      path, {"COMMENT=" + std::string(300, 'c'), "LYRICS=" + std::string(1000, 'l'), "title=Long", "tracknumber=x"});
  OggVorbisFile fresh;
  ASSERT_TRUE(fresh.ReadFromFile(path));
  EXPECT_EQ(fresh.Comment, std::string(300, 'c'));
}

// Cover art makes the comment packet span pages: the header pages are written
// anew and the pages behind them renumbered; the picture survives byte for byte.
TEST(OggVorbisSave, CommentPacketSpanningPagesIsLaidOutAnew) {
  ScratchDir dir;
  const auto path = dir.Copy("cover.ogg");
  const Bytes before = ReadAll(path);
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(path));
  ogg.Title = "With Cover";
  ASSERT_TRUE(ogg.SaveTag(path));
  EXPECT_EQ(dir.FileCount(), 1u);
  const Bytes after = ReadAll(path);
  ExpectAudioUnchanged(before, after);
  EXPECT_LT(Pages(after).size(), Pages(before).size()); // fuller pages than mutagen's

  // The picture comment is the same bytes as before.
  const auto find = [](const Bytes& packet) {
    const std::string text(packet.begin(), packet.end());
    const auto at = text.find("METADATA_BLOCK_PICTURE=");
    return text.substr(at, text.find('\0', at) - at); // up to the framing area
  };
  EXPECT_EQ(find(CommentPacket(after)).substr(0, 70000), find(CommentPacket(before)).substr(0, 70000));
  if (HaveOggInfo()) {
    EXPECT_EQ(OggInfoComplaints(path), "");
  }
  if (HaveMutagen()) {
    const auto original = MutagenComments(Fixture("cover.ogg"));
    const auto saved = MutagenComments(path);
    ASSERT_EQ(saved.size(), original.size());
    EXPECT_EQ(saved.at(3), "title=With Cover");
    EXPECT_EQ(saved.back(), original.back()); // the whole picture
    EXPECT_EQ(saved.back().rfind("METADATA_BLOCK_PICTURE=", 0), 0u);
  }
  OggVorbisFile fresh;
  ASSERT_TRUE(fresh.ReadFromFile(path));
  EXPECT_EQ(fresh.Title, "With Cover");
  EXPECT_EQ(fresh.Samples, 44100);
}

// A new packet needing more than 255 lacing values, then shrinking back.
TEST(OggVorbisSave, PacketOutgrowingItsPageAndShrinkingBack) {
  ScratchDir dir;
  const auto path = dir.Copy("tagged.ogg");
  const Bytes before = ReadAll(path);
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(path));
  ogg.Comment = std::string(70000, 'x');
  ASSERT_TRUE(ogg.SaveTag(path));
  const Bytes grown = ReadAll(path);
  EXPECT_GT(Pages(grown).size(), Pages(before).size());
  ExpectAudioUnchanged(before, grown);
  ExpectIndependentReadersAgree(path, {"COMMENT=" + std::string(70000, 'x'), "REPLAYGAIN_TRACK_GAIN=-3.21 dB",
                                       "MUSICBRAINZ_TRACKID=5b1e4a0c-2d3f-4e5a-8b6c-7d8e9f0a1b2c", "title=Song Title",
                                       "artist=Band", "genre=Rock", "date=2003", "album=Album", "tracknumber=5/12"});

  OggVorbisFile again;
  ASSERT_TRUE(again.ReadFromFile(path));
  EXPECT_EQ(again.Comment.size(), 70000u);
  again.Comment = "short";
  ASSERT_TRUE(again.SaveTag(path));
  const Bytes shrunk = ReadAll(path);
  EXPECT_EQ(Pages(shrunk).size(), Pages(before).size());
  ExpectAudioUnchanged(before, shrunk);
  if (HaveOggInfo()) {
    EXPECT_EQ(OggInfoComplaints(path), "");
  }
}

// Damaged comment headers come out as sound ones.
TEST(OggVorbisSave, DamagedCommentHeadersAreWrittenSound) {
  for (const std::string name : {"no-framing.ogg", "count-too-large.ogg"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    const auto path = dir.Copy(name);
    const Bytes before = ReadAll(path);
    if (HaveOggInfo()) {
      EXPECT_NE(OggInfoComplaints(path), "") << "the damage the save must mend";
    }
    OggVorbisFile ogg;
    ASSERT_TRUE(ogg.ReadFromFile(path));
    ASSERT_TRUE(ogg.SaveTag(path));
    ExpectAudioUnchanged(before, ReadAll(path));
    ExpectIndependentReadersAgree(path, {"COMMENT=a comment", "REPLAYGAIN_TRACK_GAIN=-3.21 dB",
                                         "MUSICBRAINZ_TRACKID=5b1e4a0c-2d3f-4e5a-8b6c-7d8e9f0a1b2c", "title=Song Title",
                                         "artist=Band", "genre=Rock", "date=2003", "album=Album", "tracknumber=5/12"});
  }
}

// A value in Latin-1 (not the UTF-8 the format requires) keeps its text and
// place, written as UTF-8.
TEST(OggVorbisSave, Latin1ValueIsWrittenBackAsUtf8) {
  ScratchDir dir;
  const auto path = dir.Copy("latin1.ogg");
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(path));
  ASSERT_TRUE(ogg.SaveTag(path));
  ExpectIndependentReadersAgree(path, {"COMMENT=a comment", "REPLAYGAIN_TRACK_GAIN=-3.21 dB",
                                       "MUSICBRAINZ_TRACKID=5b1e4a0c-2d3f-4e5a-8b6c-7d8e9f0a1b2c", "title=Song Title",
                                       "artist=Band", "genre=Röck", "date=2003", "album=Album", "tracknumber=5/12"});
}

TEST(OggVorbisSave, Id3v2TagInFrontIsKept) {
  ScratchDir dir;
  const auto path = dir.Copy("id3front.ogg");
  const Bytes before = ReadAll(path);
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(path));
  ogg.Title = "Behind a tag";
  ASSERT_TRUE(ogg.SaveTag(path));
  const Bytes after = ReadAll(path);
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 2058, after.begin()));
  OggVorbisFile fresh;
  ASSERT_TRUE(fresh.ReadFromFile(path));
  EXPECT_EQ(fresh.Title, "Behind a tag");
  EXPECT_EQ(fresh.ID3v2Size, 2058);
}

TEST(OggVorbisSave, PermissionsAreKeptAndTheFileBecomesWritable) {
  ScratchDir dir;
  const auto path = dir.Copy("tagged.ogg");
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(path));
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(ogg.SaveTag(path));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(ogg.SaveTag(path));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// Whatever refuses a save leaves the file byte for byte and no temporary file.
TEST(OggVorbisSave, RefusedSavesLeaveTheFileAsItWas) {
  ScratchDir dir;
  const Bytes cover = ReadAll(Fixture("cover.ogg"));
  struct Row {
    const char* name;
    Bytes data;
  };
  const std::vector<Row> rows{
      {"not-ogg.ogg", Bytes(3000, 0x55)},
      // Cut inside the comment packet, which spans pages: it cannot be laid out anew.
      {"cut-in-comment.ogg", Bytes(cover.begin(), cover.begin() + 30000)},
      // Cut behind the comment packet but inside the setup packet.
      {"cut-in-setup.ogg", Bytes(cover.begin(), cover.begin() + (cover.size() - 3000))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto path = dir.Path() / row.name;
    WriteAll(path, row.data);
    OggVorbisFile ogg;
    (void)ogg.ReadFromFile(path);
    ogg.Title = "never written";
    EXPECT_FALSE(ogg.SaveTag(path));
    EXPECT_EQ(ReadAll(path), row.data);
  }
  EXPECT_EQ(dir.FileCount(), rows.size());

  // A symbolic link is not written through (nor replaced by a file).
  const auto target = dir.Copy("tagged.ogg");
  const auto link = dir.Path() / "link.ogg";
  fs::create_symlink(target, link);
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(link));
  ogg.Title = "never written";
  EXPECT_FALSE(ogg.SaveTag(link));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadAll(target), ReadAll(Fixture("tagged.ogg")));
  EXPECT_THROW(ogg.SaveTag(dir.Path() / "missing.ogg"), fs::filesystem_error);
}

// Saves to files cut at many lengths: refused with the file untouched, or done
// with every byte behind the comment header kept.
TEST(OggVorbisSave, TruncatedFiles) {
  ScratchDir dir;
  const Bytes whole = ReadAll(Fixture("tagged.ogg"));
  const auto path = dir.Path() / "cut.ogg";
  const std::size_t oldHeaderEnd =
      Pages(whole)[1].Offset + 27 + Pages(whole)[1].Lacing.size() + Pages(whole)[1].Body.size();
  for (std::size_t length = 0; length < whole.size(); length += 53) {
    SCOPED_TRACE(length);
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    WriteAll(path, cut);
    OggVorbisFile ogg;
    (void)ogg.ReadFromFile(path);
    ogg.Title = "Cut";
    if (ogg.SaveTag(path)) {
      ASSERT_GT(length, oldHeaderEnd);
      const Bytes after = ReadAll(path);
      const auto pages = Pages(after);
      ASSERT_GE(pages.size(), 2u);
      const std::size_t newHeaderEnd = pages[1].Offset + 27 + pages[1].Lacing.size() + pages[1].Body.size();
      EXPECT_TRUE(std::equal(after.begin() + static_cast<std::ptrdiff_t>(newHeaderEnd), after.end(),
                             cut.begin() + static_cast<std::ptrdiff_t>(oldHeaderEnd), cut.end()));
    } else {
      EXPECT_EQ(ReadAll(path), cut);
    }
    EXPECT_EQ(dir.FileCount(), 1u);
  }
}

} // namespace
