#include "platform/FileHelpers.h"
#include "platform/PathText.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class FileHelpers : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    root = fs::path(m_dir.path().toStdString()) / "";
  }
  static void Touch(const fs::path& p, const std::string& content = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
  }
  fs::path root;

private:
  QTemporaryDir m_dir;
};

TEST_F(FileHelpers, FindFilesListsFilesBeforeSubFolders) {
  Touch(root / "sub/a.mp3");
  Touch(root / "b.mp3");
  PathList list;
  ASSERT_TRUE(FindFiles(root, "*.*", true, list));
  EXPECT_EQ(list, (PathList{root / "b.mp3", root / "sub/a.mp3"}));
  ASSERT_TRUE(FindFiles(root, "*.*", false, list));
  EXPECT_EQ(list, (PathList{root / "b.mp3"}));
}

TEST_F(FileHelpers, MaskComparesTheLastFourCharactersIgnoringCase) {
  Touch(root / "a.MP3");
  Touch(root / "b.ogg");
  PathList list;
  ASSERT_TRUE(FindFiles(root, ".mp3", false, list));
  EXPECT_EQ(list, (PathList{root / "a.MP3"}));
}

TEST_F(FileHelpers, HiddenFoldersAndLinkedFoldersAreNotEntered) {
  Touch(root / ".hidden/x.mp3");
  Touch(root / "real/y.mp3");
  Touch(root / ".dotfile");
  fs::create_directory_symlink(root / "real", root / "link");
  fs::create_directory_symlink(root, root / "real/loop"); // a loop back to the top
  PathList files;
  ASSERT_TRUE(FindFiles(root, "*.*", true, files));
  // Hidden files count; the links are listed as themselves, never followed.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (PathList{root / ".dotfile", root / "link", root / "real/loop", root / "real/y.mp3"}));
  PathList dirs;
  ASSERT_TRUE(FindDirs(root, dirs));
  EXPECT_EQ(dirs, (PathList{root / "real/"}));
  EXPECT_EQ(CountFiles(root / "real/"), 2u);
  EXPECT_EQ(CountFiles(root / ".hidden/"), 1u);
}

TEST_F(FileHelpers, FindDirsIsPreOrder) {
  fs::create_directories(root / "a/b");
  fs::create_directories(root / "c");
  PathList dirs;
  ASSERT_TRUE(FindDirs(root, dirs));
  ASSERT_EQ(dirs.size(), 3u);
  // a and c come in enumeration order, but b always right after a.
  const auto a = std::find(dirs.begin(), dirs.end(), root / "a/");
  ASSERT_NE(a, dirs.end());
  EXPECT_EQ(*(a + 1), root / "a/b/");
  EXPECT_FALSE(FindDirs(root / "c/", dirs));
  EXPECT_TRUE(dirs.empty());
}

TEST_F(FileHelpers, NamesThatAreNotUtf8AreKeptAsBytes) {
  // Two Latin-1 names that a text conversion would collapse into one.
  const fs::path n1 = root / std::string("caf\xe9.mp3");
  const fs::path n2 = root / std::string("caf\xe8.mp3");
  Touch(n1, "1");
  Touch(n2, "2");
  PathList list;
  ASSERT_TRUE(FindFiles(root, "*.*", false, list));
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (PathList{n2, n1}));
  EXPECT_EQ(PathToText(n1.filename()), QString::fromUtf8("café.mp3"));
  EXPECT_EQ(PathToText(fs::path("Сплин.mp3")), QString::fromUtf8("Сплин.mp3"));
}

TEST_F(FileHelpers, GetFileSizeAndVersion) {
  Touch(root / "f", std::string(1234, 'x'));
  EXPECT_EQ(GetFileSize(root / "f"), 1234);
  EXPECT_THROW(GetFileSize(root / "missing"), FileOpenError);
  EXPECT_EQ(GetFileVersionText(root / "f"), QStringLiteral("0"));
  EXPECT_EQ(GetFileVersionText(root / "missing"), QStringLiteral("0"));
  const QString own = GetFileVersionText(fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(own.split(QLatin1Char('.')).size(), 4) << own.toStdString();
}

TEST_F(FileHelpers, MoveNeverReplacesAnExistingTarget) {
  Touch(root / "src.txt", "new");
  Touch(root / "dst.txt", "old");
  EXPECT_TRUE(MoveFileNoReplace(root / "src.txt", root / "dst.txt").has_value());
  EXPECT_TRUE(fs::exists(root / "src.txt"));
  std::ifstream in(root / "dst.txt");
  std::string content;
  in >> content;
  EXPECT_EQ(content, "old");
  EXPECT_FALSE(MoveFileNoReplace(root / "src.txt", root / "free.txt").has_value());
  EXPECT_FALSE(fs::exists(root / "src.txt"));
  EXPECT_TRUE(fs::exists(root / "free.txt"));
}

TEST_F(FileHelpers, MoveAcrossFileSystemsCopiesThenRemoves) {
  struct stat a {
  }, b{};
  if (::stat("/dev/shm", &b) != 0 || ::stat(root.c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system here";
  QTemporaryDir other(QStringLiteral("/dev/shm/sorvanto-test-XXXXXX"));
  ASSERT_TRUE(other.isValid());
  const fs::path target = fs::path(other.path().toStdString()) / "moved.bin";
  Touch(root / "big.bin", std::string(3 << 20, 'q'));
  ::chmod((root / "big.bin").c_str(), 0640);
  ASSERT_FALSE(MoveFileNoReplace(root / "big.bin", target).has_value());
  EXPECT_FALSE(fs::exists(root / "big.bin"));
  EXPECT_EQ(fs::file_size(target), 3u << 20);
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
  // Nothing half-written is left in the target folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
  // A taken name is refused across file systems too, and the source stays.
  Touch(root / "again.bin", "z");
  EXPECT_TRUE(MoveFileNoReplace(root / "again.bin", target).has_value());
  EXPECT_TRUE(fs::exists(root / "again.bin"));
}

class Trash : public FileHelpers {
protected:
  void SetUp() override {
    FileHelpers::SetUp();
    // A data folder that does not exist yet: the trash must be made, not guessed.
    m_oldDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((root / "data/share").native()));
  }
  void TearDown() override { qputenv("XDG_DATA_HOME", m_oldDataHome); }
  fs::path TrashFolder() const { return root / "data/share/Trash"; }

private:
  QByteArray m_oldDataHome;
};

TEST_F(Trash, MovesIntoTheHomeTrashWithItsRecord) {
  Touch(root / "in/song.mp3", "audio");
  ASSERT_FALSE(DeleteToRecycleBin(root / "in/song.mp3").has_value());
  EXPECT_FALSE(fs::exists(root / "in/song.mp3"));
  EXPECT_TRUE(fs::exists(TrashFolder() / "files/song.mp3"));
  std::ifstream info(TrashFolder() / "info/song.mp3.trashinfo");
  std::string header, path;
  std::getline(info, header);
  std::getline(info, path);
  EXPECT_EQ(header, "[Trash Info]");
  EXPECT_EQ(path, "Path=" + (root / "in/song.mp3").native());

  // A second file of the same name takes a free name and keeps the first.
  Touch(root / "in/song.mp3", "other");
  ASSERT_FALSE(DeleteToRecycleBin(root / "in/song.mp3").has_value());
  EXPECT_TRUE(fs::exists(TrashFolder() / "files/song.2.mp3"));
  EXPECT_TRUE(fs::exists(TrashFolder() / "info/song.2.mp3.trashinfo"));
  EXPECT_EQ(fs::file_size(TrashFolder() / "files/song.mp3"), 5u);
}

TEST_F(Trash, NamesAreRecordedPercentEncoded) {
  Touch(root / std::string("in/a b\xe9.txt"));
  ASSERT_FALSE(DeleteToRecycleBin(root / std::string("in/a b\xe9.txt")).has_value());
  std::ifstream info(TrashFolder() / std::string("info/a b\xe9.txt.trashinfo"));
  std::string line;
  std::getline(info, line);
  std::getline(info, line);
  EXPECT_EQ(line, "Path=" + (root / "in").native() + "/a%20b%E9.txt");
}

TEST_F(Trash, AMissingFileIsAFailureNotASuccess) {
  EXPECT_TRUE(DeleteToRecycleBin(root / "nothing-here.mp3").has_value());
}

TEST_F(Trash, AFileOnAnotherMountGoesToThatMountsTrash) {
  struct stat a {
  }, b{};
  if (::stat("/dev/shm", &b) != 0 || ::stat(root.c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system here";
  QTemporaryDir other(QStringLiteral("/dev/shm/sorvanto-test-XXXXXX"));
  ASSERT_TRUE(other.isValid());
  const fs::path file = fs::path(other.path().toStdString()) / "far.mp3";
  Touch(file);
  const auto error = DeleteToRecycleBin(file);
  // Either that mount's own trash took it, or the answer is a clear failure and
  // the file stays; it never lands in the home trash by a copy.
  if (error) {
    EXPECT_TRUE(fs::exists(file));
  } else {
    EXPECT_FALSE(fs::exists(file));
    const fs::path trash = fs::path("/dev/shm") / (".Trash-" + std::to_string(::getuid()));
    EXPECT_TRUE(fs::exists(trash / "files/far.mp3"));
    fs::remove(trash / "files/far.mp3");
    fs::remove(trash / "info/far.mp3.trashinfo");
  }
  EXPECT_FALSE(fs::exists(TrashFolder() / "files/far.mp3"));
}

} // namespace

// On a read-only file system the trash must answer at once with a failure, and
// the file must stay. Run in a child with a mount namespace of its own, where a
// small tmpfs is mounted read-only; skipped where mounting is not allowed.
namespace {

enum ChildResult { kFailedAndKept = 0, kWronglySucceeded = 1, kFileLost = 2, kNoNamespace = 77 };

int TrashOnReadOnlyMount(const fs::path& mountPoint) {
  if (::unshare(CLONE_NEWNS) != 0) return kNoNamespace;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kNoNamespace;
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0) return kNoNamespace;
  std::ofstream(mountPoint / "song.mp3") << "audio";
  if (::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return kNoNamespace;
  // The data folder lies on the read-only mount too and does not exist.
  ::setenv("XDG_DATA_HOME", (mountPoint / "home/.local/share").c_str(), 1);
  ::alarm(20); // a hang ends the child with SIGALRM
  const auto error = DeleteToRecycleBin(mountPoint / "song.mp3");
  if (!error) return kWronglySucceeded;
  return fs::exists(mountPoint / "song.mp3") ? kFailedAndKept : kFileLost;
}

TEST_F(FileHelpers, TrashOnAReadOnlyFileSystemFailsAtOnce) {
  const fs::path mountPoint = root / "ro";
  fs::create_directories(mountPoint);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(TrashOnReadOnlyMount(mountPoint));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the trash hung or crashed on a read-only file system";
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "mounting is not allowed here";
  EXPECT_EQ(WEXITSTATUS(status), kFailedAndKept);
}

} // namespace
