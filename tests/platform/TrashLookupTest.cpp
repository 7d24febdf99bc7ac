// Finding a file in the home trash by its .trashinfo when the folder it came
// from is gone: the Path= line, percent-decoded, must name the original, the
// entry must be under a name our move gives that file, and its file must be there.

#include "platform/FileHelpers.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(TrashLookup, FindsTheEntriesWhoseRecordNamesTheOriginal) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const fs::path root = temp.path().toStdString();
  const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(root.native()));
  const fs::path trash = root / "Trash";

  // The original's folder does not exist; its parent does.
  const fs::path original = root / "music/gone/a b\xe9.mp3";
  const std::string encoded = (root / "music/gone").native() + "/a%20b%E9.mp3";
  fs::create_directories(root / "music");

  struct Entry {
    std::string Name;
    std::string Path; // the Path= value
    bool WithFile;
    bool Found;
  };
  const std::vector<Entry> entries = {
      {"a b\xe9.mp3", encoded, true, true},                                      // percent-encoded, as we write it
      {"a b\xe9.2.mp3", (root / "music/gone/a b\xe9.mp3").native(), true, true}, // written unencoded
      {"a b\xe9.3.mp3", encoded, false, false},                                  // its file is gone
      {"a b\xe9.4.mp3", (root / "music/other.mp3").native(), true, false},       // names another place
      {"other.mp3", encoded, true, false},                                       // a name our move never gives it
      {"a b\xe9.5.mp3", encoded + "%E", true, false},                            // a broken escape
      {"a b\xe9.06.mp3", encoded, true, false},                                  // no number our move gives
  };
  for (const Entry& entry : entries) {
    Write(trash / "info" / (entry.Name + ".trashinfo"),
          "[Trash Info]\nPath=" + entry.Path + "\nDeletionDate=2024-05-06T07:08:09\n");
    if (entry.WithFile) Write(trash / "files" / entry.Name, "audio");
  }

  const std::vector<TrashEntry> found = TrashEntriesOf(original);
  for (const Entry& entry : entries) {
    const bool listed = std::any_of(found.begin(), found.end(), [&](const TrashEntry& e) {
      return e.File == trash / "files" / entry.Name && e.Info == trash / "info" / (entry.Name + ".trashinfo");
    });
    EXPECT_EQ(listed, entry.Found) << entry.Name;
  }
  EXPECT_EQ(found.size(), 2u);
  qputenv("XDG_DATA_HOME", oldDataHome);
}

} // namespace
