// UndoRename.sh: its header, one line per file with the names quoted for sh,
// lines taken back when their files are undone; and run with sh in a real
// folder, it renames the files back, whatever their names hold, and nothing else.

#include "JournalTestSupport.h"

#include "journal/UndoScript.h"

#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const QString kCaption = QStringLiteral("Sorvanto Version 1.0.0.0");

const std::string kCdLine = "cd -- \"$(dirname -- \"$0\")\" || exit 1\n";

// The header as scripts were written before they changed into their own folder.
const std::string kOldHeader =
    "#!/bin/sh\n"
    "echo 'This is the undo file to recreate the filenames before'\n"
    "echo 'processing these songs with Sorvanto Version 1.0.0.0'\n"
    "echo '========================================================='\n"
    "echo\n"
    "echo '--== Download Sorvanto at https://github.com/kelmor/sorvanto ==--'\n"
    "echo\n"
    "echo '========================================================='\n"
    "echo\n"
    "echo 'If you'\\''re sure to recreate the filenames, then press any key...'\n"
    "echo 'Or press Ctrl+C to abort!'\n"
    "read -r answer\n";

const std::string kHeader = "#!/bin/sh\n" + kCdLine + kOldHeader.substr(10);

// Runs `sh script` in folder with nothing on its input (the script's "read"
// gets end of file) and its output into a file; gives the exit status.
int RunSh(const fs::path& folder, const std::string& script, const fs::path& output) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || ::chdir(folder.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::execlp("sh", "sh", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = -1;
  ::waitpid(pid, &status, 0);
  return status;
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().native());
  return names;
}

int ModeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST(UndoScript, IsMadeWithItsHeaderAndRunnableMode) {
  TempFolder temp;
  ASSERT_TRUE(temp.IsValid());
  EXPECT_EQ(UndoScript::Header(kCaption), kHeader);
  const mode_t umask = ::umask(077);
  { UndoScript script(temp.Path(), kCaption); }
  ::umask(umask);
  const fs::path path = temp.Path() / "UndoRename.sh";
  EXPECT_EQ(ReadBytes(path), kHeader);
  EXPECT_EQ(ModeOf(path), 0755) << "whatever the umask";
  // Opened again, it is appended to: the header stays the only one.
  { UndoScript(temp.Path(), kCaption).AppendMove("B.mp3", "b.mp3"); }
  EXPECT_EQ(ReadBytes(path), kHeader + "mv -n -- 'B.mp3' 'b.mp3'\n");
}

// ---- Names quoted for sh ----------------------------------------------------------

struct QuoteCase {
  const char* name;
  std::string bytes;
  std::string quoted;
  friend void PrintTo(const QuoteCase& c, std::ostream* out) { *out << c.name; }
};

const std::vector<QuoteCase> kQuoteCases{
    {"Plain", "01 - Band - Song.mp3", "'01 - Band - Song.mp3'"},
    {"Empty", "", "''"},
    {"Quote", "it's", "'it'\\''s'"},
    {"OnlyQuotes", "''", "''\\'''\\'''"},
    {"LineBreak", "line\nbreak", "'line\nbreak'"},
    {"NotUtf8", "Caf\xe9 \xe0 la plage", "'Caf\xe9 \xe0 la plage'"},
    {"Dash", "-n", "'-n'"},
    {"ShellWords", "$(touch x) `touch y` $HOME \\ * ; \"z\" !", "'$(touch x) `touch y` $HOME \\ * ; \"z\" !'"},
};

class ShellQuote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(ShellQuote, IsTheLiteralSingleQuotedWord) {
  EXPECT_EQ(UndoScript::ShellQuote(GetParam().bytes), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(UndoScript, ShellQuote, ::testing::ValuesIn(kQuoteCases),
                         [](const auto& test) { return std::string(test.param.name); });

// sh itself reads every quoted name back as its bytes, nothing expanded.
TEST(UndoScript, ShReadsEveryQuotedNameBackAsItsBytes) {
  TempFolder temp;
  ASSERT_TRUE(temp.IsValid());
  std::string script;
  for (const QuoteCase& c : kQuoteCases) script += "printf '%s\\0' " + UndoScript::ShellQuote(c.bytes) + '\n';
  WriteBytes(temp.Path() / "check.sh", script);
  ASSERT_EQ(RunSh(temp.Path(), "check.sh", temp.Path() / "output"), 0);
  const std::string output = ReadBytes(temp.Path() / "output");
  std::vector<std::string> words;
  for (std::size_t at = 0, nul; (nul = output.find('\0', at)) != std::string::npos; at = nul + 1)
    words.push_back(output.substr(at, nul - at));
  ASSERT_EQ(words.size(), kQuoteCases.size());
  for (std::size_t i = 0; i < words.size(); ++i) EXPECT_EQ(words[i], kQuoteCases[i].bytes) << kQuoteCases[i].name;
  EXPECT_EQ(Names(temp.Path()), (std::set<std::string>{"check.sh", "output"}));
}

// Run in the folder, the script renames every file back and runs nothing else;
// a name already taken is never overwritten.
TEST(UndoScript, RunWithShRenamesTheFilesBack) {
  TempFolder temp;
  ASSERT_TRUE(temp.IsValid());
  const fs::path folder = temp.Path() / "Band";
  const std::vector<std::pair<std::string, std::string>> moves{
      {"Band - Quote.mp3", "it's \"quoted\".mp3"},         {"Band - Line.mp3", "line\nbreak.mp3"},
      {"Band - Caf\xe9.mp3", "Caf\xe9 \xe0 la plage.mp3"}, {"-n - Dash.mp3", "-f old.mp3"},
      {"$(touch made) - x.mp3", "`touch made2` ; y.mp3"},  {"Band - Kept.mp3", "taken.mp3"},
  };
  fs::create_directories(folder);
  WriteBytes(folder / "taken.mp3", "a file the user has there");
  {
    UndoScript script(folder, kCaption);
    for (const auto& [now, before] : moves) {
      WriteBytes(folder / now, "the song " + now);
      script.AppendMove(now, before);
    }
  }
  // Run from the folder above: the script changes into its own folder.
  ASSERT_EQ(RunSh(temp.Path(), "Band/UndoRename.sh", temp.Path() / "output"), 0);

  std::set<std::string> expected{"UndoRename.sh", "Band - Kept.mp3", "taken.mp3"};
  for (const auto& [now, before] : moves) {
    if (before == "taken.mp3") continue;
    expected.insert(before);
    EXPECT_EQ(ReadBytes(folder / before), "the song " + now);
  }
  EXPECT_EQ(Names(folder), expected);
  EXPECT_EQ(ReadBytes(folder / "taken.mp3"), "a file the user has there");
  EXPECT_EQ(ReadBytes(folder / "Band - Kept.mp3"), "the song Band - Kept.mp3");
  EXPECT_EQ(Names(temp.Path()), (std::set<std::string>{"Band", "output"}));
}

// ---- Lines taken back ------------------------------------------------------------

// An undone file's line goes (the last one that names it), a Double ID rename
// is followed, and a script with nothing left but its header goes too.
TEST(UndoScript, LinesAreTakenBackAndFollowedByName) {
  TempFolder temp;
  ASSERT_TRUE(temp.IsValid());
  const fs::path folder = temp.Path();
  const fs::path path = folder / "UndoRename.sh";
  const std::string a = "mv -n -- 'A.mp3' 'a.mp3'\n";
  const std::string b = "mv -n -- 'B\n.mp3' 'b'\\''.mp3'\n";
  const std::string c = "mv -n -- 'C.mp3' 'c.mp3'\n";
  UndoScript script(folder, kCaption);
  script.AppendMove("A.mp3", "a.mp3");
  script.AppendMove("B\n.mp3", "b'.mp3");
  script.AppendMove("C.mp3", "c.mp3");
  script.AppendMove("A.mp3", "a.mp3");
  ASSERT_EQ(ReadBytes(path), kHeader + a + b + c + a);

  EXPECT_TRUE(UndoScript::RemoveMove(folder, "A.mp3", "a.mp3"));
  EXPECT_EQ(ReadBytes(path), kHeader + a + b + c);
  EXPECT_TRUE(UndoScript::RemoveMove(folder, "B\n.mp3", "b'.mp3"));
  EXPECT_EQ(ReadBytes(path), kHeader + a + c);
  EXPECT_FALSE(UndoScript::RemoveMove(folder, "B\n.mp3", "b'.mp3"));
  EXPECT_FALSE(UndoScript::RemoveMove(folder, "A.mp3", "c.mp3"));
  EXPECT_EQ(ReadBytes(path), kHeader + a + c);

  EXPECT_TRUE(UndoScript::FollowRename(folder, "C.mp3", "C (Double ID1).mp3"));
  script.Reopen();
  script.AppendMove("C.mp3", "c2.mp3");
  EXPECT_EQ(ReadBytes(path), kHeader + a + "mv -n -- 'C (Double ID1).mp3' 'c.mp3'\n" + "mv -n -- 'C.mp3' 'c2.mp3'\n");
  EXPECT_EQ(ModeOf(path), 0755) << "a rewritten script stays runnable";
  EXPECT_FALSE(UndoScript::FollowRename(folder, "D.mp3", "D (Double ID1).mp3"));

  EXPECT_FALSE(UndoScript::RemoveIfOnlyHeader(folder));
  EXPECT_TRUE(UndoScript::RemoveMove(folder, "A.mp3", "a.mp3"));
  EXPECT_TRUE(UndoScript::RemoveMove(folder, "C (Double ID1).mp3", "c.mp3"));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(UndoScript::RemoveMove(folder, "C.mp3", "c2.mp3"));
  EXPECT_FALSE(fs::exists(path)) << "only its header was left";
  EXPECT_TRUE(UndoScript::RemoveIfOnlyHeader(folder));
  EXPECT_FALSE(UndoScript::RemoveMove(folder, "A.mp3", "a.mp3"));
}

// A line a kill left without its end, perhaps inside a quoted name, goes before
// the next one is written: sh would pair the quotes the wrong way.
TEST(UndoScript, ATornLastLineGoesBeforeTheNextLine) {
  TempFolder temp;
  ASSERT_TRUE(temp.IsValid());
  const fs::path path = temp.Path() / "UndoRename.sh";
  const std::string a = "mv -n -- 'A.mp3' 'a.mp3'\n";
  WriteBytes(path, kHeader + a + "mv -n -- 'torn; rm -rf x");
  { UndoScript(temp.Path(), kCaption).AppendMove("C.mp3", "c.mp3"); }
  EXPECT_EQ(ReadBytes(path), kHeader + a + "mv -n -- 'C.mp3' 'c.mp3'\n");

  WriteBytes(path, kHeader);
  EXPECT_TRUE(UndoScript::RemoveIfOnlyHeader(temp.Path()));
  EXPECT_FALSE(fs::exists(path));
  // A script written before the header changed into its folder counts too.
  WriteBytes(path, kOldHeader);
  EXPECT_TRUE(UndoScript::RemoveIfOnlyHeader(temp.Path()));
  EXPECT_FALSE(fs::exists(path));
}

} // namespace

// Many changes to one script in one rewrite leave it as the same changes made
// one at a time do: each finds the line the one before it left, and the script
// goes once only its header is left.
TEST(UndoScript, ChangesInOneRewriteEqualThemOneByOne) {
  using Change = UndoScript::Change;
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"A.mp3", "a.mp3"}, {"B\n.mp3", "b'.mp3"}, {"C.mp3", "c.mp3"}, {"A.mp3", "a.mp3"}, {"C.mp3", "c2.mp3"}};
  struct Case {
    const char* what;
    std::vector<Change> changes;
  };
  const std::vector<Case> cases = {
      {"the newest lines first, as an undo takes them",
       {{false, "C.mp3", "c2.mp3"}, {false, "A.mp3", "a.mp3"}, {false, "C.mp3", "c.mp3"}}},
      {"a line renamed, then taken by its new name",
       {{true, "C.mp3", "C (Double ID1).mp3"}, {false, "C (Double ID1).mp3", "c2.mp3"}, {false, "C.mp3", "c.mp3"}}},
      {"changes that find no line", {{false, "A.mp3", "c.mp3"}, {true, "D.mp3", "D (Double ID2).mp3"}}},
      {"a line taken twice: its twin goes next",
       {{false, "A.mp3", "a.mp3"}, {false, "A.mp3", "a.mp3"}, {false, "A.mp3", "a.mp3"}}},
      {"every line, so the script goes",
       {{false, "C.mp3", "c2.mp3"},
        {false, "A.mp3", "a.mp3"},
        {false, "C.mp3", "c.mp3"},
        {false, "B\n.mp3", "b'.mp3"},
        {false, "A.mp3", "a.mp3"}}},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    ASSERT_TRUE(temp.IsValid());
    const fs::path one = temp.Path() / "one";
    const fs::path all = temp.Path() / "all";
    for (const fs::path& folder : {one, all}) {
      fs::create_directories(folder);
      UndoScript script(folder, kCaption);
      for (const auto& [newName, oldName] : lines) script.AppendMove(newName, oldName);
    }
    for (const Change& change : c.changes) {
      if (change.Renamed) {
        UndoScript::FollowRename(one, change.First, change.Second);
      } else {
        UndoScript::RemoveMove(one, change.First, change.Second);
      }
    }
    UndoScript::Apply(all, c.changes);
    const fs::path oneScript = one / UndoScript::FileName;
    const fs::path allScript = all / UndoScript::FileName;
    ASSERT_EQ(fs::exists(allScript), fs::exists(oneScript)) << c.what;
    if (fs::exists(oneScript)) {
      EXPECT_EQ(ReadBytes(allScript), ReadBytes(oneScript)) << c.what;
      EXPECT_EQ(ModeOf(allScript), 0755) << c.what;
    }
  }
}
