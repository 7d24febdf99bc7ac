// An Ogg FLAC comment save written down the way the watch writes one (the
// header pages it replaces, journaled as "ogg"), then undone: the file comes
// back byte for byte, and the start-up check tells the old pages from the new.

#include "JournalTestSupport.h"

#include "journal/Journal.h"
#include "journal/JournalDisk.h"
#include "journal/JournalUndo.h"
#include "readers/OggVorbisFile.h"

namespace fs = std::filesystem;

namespace {

TEST(OggFlacUndo, TheSavedHeaderPagesComeBackByteForByte) {
  TempFolder temp;
  ASSERT_TRUE(temp.IsValid());
  // A short title (the comment page rewritten in place) and a long album
  // artist (the header pages laid out anew, the audio pages renumbered).
  const std::pair<const char*, std::size_t> cases[] = {
      {"tagged.oga", 10}, {"tagged.oga", 70000}, {"in-ogg.ogg", 70000}};
  for (const auto& [fixture, length] : cases) {
    SCOPED_TRACE(std::string(fixture) + " " + std::to_string(length));
    const fs::path song = temp.Path() / fixture;
    fs::copy_file(fs::path(SORVANTO_FIXTURES) / "oggflac" / fixture, song, fs::copy_options::overwrite_existing);
    const std::string before = ReadBytes(song);

    Journal journal(temp.Path() / ("state-" + std::to_string(length) + fixture));
    ASSERT_FALSE(journal.Open().has_value());
    journal.BeginRun("watch", "1.0.0.0");
    const auto pages = OggVorbisFile::ReadHeaderPages(song);
    ASSERT_TRUE(pages.has_value());
    const auto hash = journal.StoreTag(pages->Bytes);
    ASSERT_TRUE(hash.has_value());
    JournalRecord tag;
    tag.Action = JournalAction::Tag;
    tag.Path = song;
    tag.Format = "ogg";
    tag.Offset = static_cast<std::uint64_t>(pages->Position);
    tag.OldHash = *hash;
    tag.OldSize = static_cast<std::int64_t>(pages->Bytes.size());
    tag.Before = FileIdentity::Of(song);
    const auto n = journal.Begin(tag);
    ASSERT_TRUE(n.has_value());
    ASSERT_FALSE(journal.Sync().has_value());
    EXPECT_TRUE(HoldsOldTag(tag));

    OggVorbisFile ogg;
    ASSERT_TRUE(ogg.ReadFromFile(song));
    ASSERT_EQ(ogg.Codec, OggCodec::Flac);
    ogg.Title = "Another Title";
    ogg.AlbumArtist = std::string(length, 'v');
    ASSERT_TRUE(ogg.SaveTag(song));
    ASSERT_NE(ReadBytes(song), before);
    EXPECT_FALSE(HoldsOldTag(tag)) << "the start-up check sees the new pages";
    journal.Done(*n, FileIdentity::Of(song));
    journal.EndRun();
    journal.Close();

    JournalUndo undo(journal);
    const auto last = undo.LastRun();
    ASSERT_TRUE(last.has_value());
    const UndoReport report = undo.Undo(*last, false);
    EXPECT_TRUE(report.Error.isEmpty()) << report.Error.toStdString();
    EXPECT_EQ(report.Undone, 1);
    ASSERT_EQ(report.Lines.size(), 1u);
    EXPECT_EQ(report.Lines[0].Result, UndoLine::Outcome::Undone) << report.Lines[0].Text.toStdString();
    EXPECT_EQ(ReadBytes(song), before);
    EXPECT_TRUE(HoldsOldTag(tag));
  }
}

} // namespace
