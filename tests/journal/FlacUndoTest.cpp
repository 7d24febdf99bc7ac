// A FLAC comment save written down the way the watch writes a tag save (the
// metadata region it replaces, behind "fLaC"), then undone: the file comes back
// byte for byte, and the start-up check tells the old region from the new.

#include "JournalTestSupport.h"

#include "journal/Journal.h"
#include "journal/JournalDisk.h"
#include "journal/JournalUndo.h"
#include "readers/FlacFile.h"

namespace fs = std::filesystem;

namespace {

TEST(FlacUndo, TheSavedCommentBlockComesBackByteForByte) {
  TempFolder temp;
  ASSERT_TRUE(temp.IsValid());
  // Padding (saved in place) and none (rebuilt beside the file).
  for (const char* fixture : {"tagged.flac", "nopad.flac"}) {
    SCOPED_TRACE(fixture);
    const fs::path song = temp.Path() / fixture;
    fs::copy_file(fs::path(SORVANTO_FIXTURES) / "flac" / fixture, song, fs::copy_options::overwrite_existing);
    const std::string before = ReadBytes(song);

    Journal journal(temp.Path() / (std::string("state-") + fixture));
    ASSERT_FALSE(journal.Open().has_value());
    journal.BeginRun("watch", "1.0.0.0");
    const auto region = FlacFile::ReadMetadata(song);
    ASSERT_TRUE(region.has_value());
    const auto hash = journal.StoreTag(region->Bytes);
    ASSERT_TRUE(hash.has_value());
    JournalRecord tag;
    tag.Action = JournalAction::Tag;
    tag.Path = song;
    tag.Format = "flac";
    tag.Offset = static_cast<std::uint64_t>(region->Position);
    tag.OldHash = *hash;
    tag.OldSize = static_cast<std::int64_t>(region->Bytes.size());
    tag.Before = FileIdentity::Of(song);
    const auto n = journal.Begin(tag);
    ASSERT_TRUE(n.has_value());
    ASSERT_FALSE(journal.Sync().has_value());
    EXPECT_TRUE(HoldsOldTag(tag));

    FlacFile flac;
    ASSERT_TRUE(flac.ReadFromFile(song));
    flac.Title = "A much longer title than the file had before, to move the blocks";
    flac.Artist = "Another Band";
    ASSERT_TRUE(flac.SaveTag(song));
    ASSERT_NE(ReadBytes(song), before);
    EXPECT_FALSE(HoldsOldTag(tag)) << "the start-up check sees the new region";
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
