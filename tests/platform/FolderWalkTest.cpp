/*
 * Tests WalkFolders on trees built in a temporary folder. Each visit gives the visitor a folder's
 * path, depth, descriptor field and its entries with their types, and the visitor's answer decides
 * whether the walk goes on. The tests check that a folder comes before its subfolders, and that
 * hidden folders and links are listed but not entered. They also check that a folder swapped after
 * its listing is not opened, that a deep tree keeps descriptors bounded, and that a false answer
 * ends the walk.
 */
#include "platform/FolderWalk.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class FolderWalk : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    // Appending an empty element gives root a trailing separator, so it compares equal to the
    // walk's folder paths such as root / "sub/".
    root = fs::path(m_dir.path().toStdString()) / "";
  }
  static void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  // The count includes the descriptor this directory iterator holds while it lists /proc/self/fd.
  static std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
  }
  fs::path root;

private:
  QTemporaryDir m_dir;
};

TEST_F(FolderWalk, EachFolderBeforeItsSubFoldersAndLinksNeverEntered) {
  Touch(root / "b.mp3");
  Touch(root / "sub/a.mp3");
  Touch(root / "sub/deeper/c.ogg");
  Touch(root / "z/d.wma");
  Touch(root / ".hidden/x.mp3");
  fs::create_directory_symlink(root / "sub", root / "link");
  struct Visit {
    fs::path path;
    std::size_t depth;
    std::vector<std::pair<std::string, unsigned char>> entries;
  };
  std::vector<Visit> visits;
  // Entries are copied and sorted because the system's listing order is unspecified.
  ASSERT_TRUE(WalkFolders(root, [&](const WalkedFolder& f) {
    Visit v{f.Path, f.Depth, {}};
    for (const FolderEntry& e : f.Entries) v.entries.emplace_back(std::string(e.Name), e.Type);
    std::sort(v.entries.begin(), v.entries.end());
    visits.push_back(v);
    return true;
  }));
  // Root, sub, sub/deeper and z: .hidden and link appear only as entries of root.
  ASSERT_EQ(visits.size(), 4u);
  EXPECT_EQ(visits[0].path, root);
  EXPECT_EQ(visits[0].entries,
            (std::vector<std::pair<std::string, unsigned char>>{
                {".hidden", DT_DIR}, {"b.mp3", DT_REG}, {"link", DT_LNK}, {"sub", DT_DIR}, {"z", DT_DIR}}));
  // sub/deeper right after sub, whichever of sub and z the system lists first.
  const auto sub = std::find_if(visits.begin(), visits.end(), [&](const Visit& v) { return v.path == root / "sub/"; });
  ASSERT_NE(sub, visits.end());
  ASSERT_NE(sub + 1, visits.end());
  EXPECT_EQ((sub + 1)->path, root / "sub/deeper/");
  EXPECT_EQ((sub + 1)->depth, 2u);
  EXPECT_TRUE(std::any_of(visits.begin(), visits.end(), [&](const Visit& v) { return v.path == root / "z/"; }));
}

TEST_F(FolderWalk, AFolderSwappedForALinkOrAFileAfterItsListingIsNotEntered) {
  const fs::path top = root / "top/";
  Touch(top / "a/keep.txt");
  Touch(top / "b/keep.txt");
  Touch(root / "elsewhere/secret.mp3");
  std::vector<fs::path> visited;
  std::vector<int> descriptors;
  ASSERT_TRUE(WalkFolders(top, [&](const WalkedFolder& f) {
    // The swap happens during root's visit, after its listing was read but before its children are
    // opened.
    if (f.Depth == 0) {
      // Listed as folders; by the time they are opened one is a link, one a file.
      fs::remove_all(top / "a");
      fs::create_directory_symlink(root / "elsewhere", top / "a");
      fs::remove_all(top / "b");
      Touch(top / "b");
    }
    visited.push_back(f.Path);
    descriptors.push_back(f.Fd);
    for (const FolderEntry& e : f.Entries) EXPECT_NE(e.Name, "secret.mp3");
    return true;
  }));
  ASSERT_EQ(visited.size(), 3u);
  // a and b are still visited, but with no descriptor, and a never shows the entries of the folder
  // it now points to.
  for (std::size_t i = 1; i < visited.size(); ++i) EXPECT_EQ(descriptors[i], -1) << visited[i];
}

TEST_F(FolderWalk, AVeryDeepTreeIsWalkedWithTwoDescriptorsOpen) {
  // A walk that held a descriptor per level would hold 100 at the bottom.
  constexpr std::size_t kDepth = 100;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Each level is made and opened relative to the previous one, so setup holds one descriptor at a
  // time.
  for (std::size_t i = 0; i < kDepth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  const int file = ::openat(fd, "bottom.mp3", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ::close(file);
  ::close(fd);
  const std::size_t before = OpenDescriptors();
  std::size_t deepest = 0;
  std::size_t mostOpen = 0;
  bool bottomSeen = false;
  ASSERT_TRUE(WalkFolders(root, [&](const WalkedFolder& f) {
    deepest = std::max(deepest, f.Depth);
    mostOpen = std::max(mostOpen, OpenDescriptors());
    for (const FolderEntry& e : f.Entries) bottomSeen = bottomSeen || e.Name == "bottom.mp3";
    return true;
  }));
  EXPECT_EQ(deepest, kDepth);
  EXPECT_TRUE(bottomSeen);
  // Two of the walk's own, one of the directory iterator that counts them.
  EXPECT_LE(mostOpen, before + 2);
}

TEST_F(FolderWalk, TheVisitorEndsTheWalk) {
  Touch(root / "a/x");
  Touch(root / "b/y");
  std::size_t visits = 0;
  // The first call returns true (1 < 2) and the second false, so the walk stops after two visits
  // and still reports success.
  ASSERT_TRUE(WalkFolders(root, [&](const WalkedFolder&) { return ++visits < 2; }));
  EXPECT_EQ(visits, 2u);
  // A start folder that does not exist makes the walk fail.
  EXPECT_FALSE(WalkFolders(root / "missing", [](const WalkedFolder&) { return true; }));
}

} // namespace
