// A tag save of an MP4 file in the journal: undone byte for byte, and a save
// cut short before it was made is told from one made.

#include "JournalTestSupport.h"

#include "journal/Journal.h"
#include "journal/JournalDisk.h"
#include "journal/JournalUndo.h"
#include "readers/Mp4File.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

struct Layout {
  const char* fixture;
  const char* title;
};

class JournalMp4 : public ::testing::TestWithParam<Layout> {};

// Writes the save down as the watch does (the old region stored and synced),
// then makes it.
std::string SaveTitle(const fs::path& state, const fs::path& song, const char* title, bool cutShort) {
  Journal journal(state);
  EXPECT_FALSE(journal.Open().has_value());
  journal.BeginRun("watch", "1.0.0.0");
  const auto region = Mp4File::ReadRegion(song);
  EXPECT_TRUE(region.has_value());
  const auto hash = journal.StoreTag(region->Bytes);
  EXPECT_TRUE(hash.has_value());
  JournalRecord tag;
  tag.Action = JournalAction::Tag;
  tag.Path = song;
  tag.Format = "mp4";
  tag.Offset = static_cast<std::uint64_t>(region->Position);
  tag.OldHash = *hash;
  tag.OldSize = static_cast<std::int64_t>(region->Bytes.size());
  tag.Before = FileIdentity::Of(song);
  const auto n = journal.Begin(tag);
  EXPECT_TRUE(n.has_value());
  EXPECT_FALSE(journal.Sync().has_value());
  const std::string run = journal.CurrentRun();
  if (cutShort) return run; // killed before the save: no Done, no end of the run
  Mp4File mp4;
  EXPECT_TRUE(mp4.ReadFromFile(song));
  mp4.Title = title;
  std::string why;
  EXPECT_TRUE(mp4.SaveTag(song, &why)) << why;
  journal.Done(*n, FileIdentity::Of(song));
  journal.EndRun();
  return run;
}

TEST_P(JournalMp4, UndoPutsTheOldMoovBackByteForByte) {
  TempFolder temp;
  const fs::path song = temp.Path() / "song.m4a";
  fs::copy_file(fs::path(SORVANTO_FIXTURES) / "mp4" / GetParam().fixture, song);
  const std::string before = ReadBytes(song);
  const std::string run = SaveTitle(temp.Path() / "state", song, GetParam().title, false);
  ASSERT_NE(ReadBytes(song), before);

  Journal journal(temp.Path() / "state");
  JournalUndo undo(journal);
  const UndoReport report = undo.Undo(run, false);
  ASSERT_EQ(report.Lines.size(), 1u);
  EXPECT_EQ(report.Lines[0].Result, UndoLine::Outcome::Undone) << report.Lines[0].Text.toStdString();
  EXPECT_TRUE(ReadBytes(song) == before);
}

// The cut-short check of a save: the old region there (not made) or the new one (made).
TEST_P(JournalMp4, ACutShortSaveIsToldByTheRegionThere) {
  TempFolder temp;
  const fs::path song = temp.Path() / "song.m4a";
  fs::copy_file(fs::path(SORVANTO_FIXTURES) / "mp4" / GetParam().fixture, song);
  const auto region = Mp4File::ReadRegion(song);
  ASSERT_TRUE(region.has_value());
  JournalActionState action;
  action.Begin.Action = JournalAction::Tag;
  action.Begin.Path = song;
  action.Begin.Format = "mp4";
  action.Begin.Offset = static_cast<std::uint64_t>(region->Position);
  action.Begin.OldHash = Journal::HashOf(region->Bytes);
  const CutShortVerdict notMade = CheckCutShort(action);
  EXPECT_FALSE(notMade.Done);
  EXPECT_EQ(notMade.Text.toStdString(), "the file still holds its old tag");
  Mp4File mp4;
  ASSERT_TRUE(mp4.ReadFromFile(song));
  mp4.Title = GetParam().title;
  ASSERT_TRUE(mp4.SaveTag(song));
  EXPECT_TRUE(CheckCutShort(action).Done);
}

INSTANTIATE_TEST_SUITE_P(Layouts, JournalMp4,
                         ::testing::Values(Layout{"aac-faststart.m4a", "A much longer title that moves the audio"},
                                           Layout{"aac-faststart.m4a", "Short"},
                                           Layout{"aac-tagged.m4a", "A much longer title behind the audio"}));

} // namespace
