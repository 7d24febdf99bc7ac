#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

// A home of the test's own, so that nothing a test runs reads or writes the real
// one: a fresh folder as HOME with the XDG folders under it (config/, data/,
// state/, each made), set in this process's environment while the object lives
// and put back as they were after. XDG_MUSIC_DIR is unset, so the music folder
// is HOME/Music as on a fresh account (not made: the program makes it).
//
// The folder is removed by its bytes at the end, names that are not UTF-8
// included (QTemporaryDir skips those), and so is anything a test made
// read-only inside it.
class TempHome {
public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // False when the folder could not be made (the environment is then untouched).
  bool IsValid() const { return !m_root.empty(); }
  const std::filesystem::path& Root() const { return m_root; }
  std::filesystem::path Path(const std::string& relative) const { return m_root / relative; }
  std::filesystem::path Config() const { return m_root / "config"; } // XDG_CONFIG_HOME
  std::filesystem::path Data() const { return m_root / "data"; }     // XDG_DATA_HOME, the trash under it
  std::filesystem::path State() const { return m_root / "state"; }   // XDG_STATE_HOME, the journal under it

  // The variables this home sets (a value) and removes (none): what a child
  // process needs to run in it, whatever the environment it starts from.
  const std::map<std::string, std::optional<std::string>>& Environment() const { return m_environment; }

  // Lets every user enter and read the home (a program run as another user
  // must reach the files it is given); the folder is private until then.
  void OpenToOthers() const;

private:
  std::filesystem::path m_root;
  std::map<std::string, std::optional<std::string>> m_environment;
  std::map<std::string, std::optional<std::string>> m_saved; // the values before, put back at the end
};
