/*
 * Tests the names of temp files made beside a target, how such names are recognised, and the
 * folder walk that removes leftovers: a temp file still held open by a save survives, and linked
 * folders are not entered. Each test uses its own TempFolder.
 */
#include "bytes/TempFile.h"

#include <gtest/gtest.h>

#include <fstream>

#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class TempFolder {
public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "sorvanto-tempfile-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of pattern's buffer in place and returns that buffer, so m_path
    // names the created folder.
    m_path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(m_path, ec);
  }
  const fs::path& Path() const { return m_path; }

private:
  fs::path m_path;
};

TEST(TempFile, NamesAreHiddenAndRecognisable) {
  TempFolder folder;
  const TempFile temp = CreateTempFileBeside(folder.Path() / "Band - Song.mp3");
  ASSERT_GE(temp.fd, 0);
  EXPECT_EQ(temp.path.parent_path(), folder.Path());
  const std::string name = temp.path.filename().native();
  // rfind at position 0 checks a prefix: a leading dot, the target's full name, then the marker.
  EXPECT_EQ(name.rfind(".Band - Song.mp3.sorvanto-", 0), 0u) << name;
  EXPECT_TRUE(IsTempFileName(name));
  ::close(temp.fd);

  struct Case {
    const char* name;
    bool ours;
  };
  // Per these rows, a name counts only if hidden, with exactly six letters or digits after the
  // marker and a final .tmp; an empty target name is accepted.
  const Case cases[] = {
      {".a.mp3.sorvanto-Ab12Cd.tmp", true},
      {"..sorvanto-Ab12Cd.tmp", true},
      {"a.mp3.sorvanto-Ab12Cd.tmp", false},  // not hidden
      {".a.mp3.sorvanto-Ab12C.tmp", false},  // five random characters
      {".a.mp3.sorvanto-Ab1-Cd.tmp", false}, // not one of ours
      {".a.mp3.sorvanto-Ab12Cd.tmp~", false},
      {".a.mp3.XXXXXX~", false},
      {".sorvanto-Ab12Cd", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsTempFileName(c.name), c.ours) << c.name;
}

TEST(TempFile, LeftoversAreRemovedUnlessASaveStillHoldsThem) {
  TempFolder folder;
  fs::create_directories(folder.Path() / "Rock/Live");
  const fs::path stale = folder.Path() / "Rock/Live/.x.mp3.sorvanto-aB3dE9.tmp";
  std::ofstream(stale) << "half a file";
  // Ends in .bak, so its name is not a temp file's and the walk must leave it.
  const fs::path lookalike = folder.Path() / "Rock/.x.mp3.sorvanto-aB3dE9.tmp.bak";
  std::ofstream(lookalike) << "the user's";
  const fs::path music = folder.Path() / "Rock/x.mp3";
  std::ofstream(music) << "music";
  // A save in progress, in another open file description of this process: the
  // lock belongs to it, not to the folder walk.
  const TempFile running = CreateTempFileBeside(folder.Path() / "Rock/y.mp3");
  ASSERT_GE(running.fd, 0);

  EXPECT_EQ(RemoveStaleTempFiles(folder.Path()), 1u);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(lookalike));
  EXPECT_TRUE(fs::exists(music));
  EXPECT_TRUE(fs::exists(running.path));

  ::close(running.fd); // the save has ended (it was killed, say)
  EXPECT_EQ(RemoveStaleTempFiles(folder.Path()), 1u);
  EXPECT_FALSE(fs::exists(running.path));
}

TEST(TempFile, LinkedFoldersAreNotEntered) {
  TempFolder outside;
  TempFolder folder;
  const fs::path elsewhere = outside.Path() / ".x.mp3.sorvanto-aB3dE9.tmp";
  std::ofstream(elsewhere) << "not ours to judge";
  fs::create_directory_symlink(outside.Path(), folder.Path() / "link");
  EXPECT_EQ(RemoveStaleTempFiles(folder.Path()), 0u);
  EXPECT_TRUE(fs::exists(elsewhere));
}

} // namespace
