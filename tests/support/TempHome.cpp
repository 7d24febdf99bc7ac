/*
 * Environment variables change only after mkdtemp succeeds, and each prior value is saved in
 * m_saved first. The destructor restores them before removing the folder, making every folder
 * below owner-writable and searchable again so remove_all can get through.
 */
#include "support/TempHome.h"

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::optional<std::string> Get(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void Put(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

// Everything under root made removable again: a test may leave a folder
// without write or search permission behind.
void MakeRemovable(const fs::path& root) {
  std::error_code ec;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // The permission is added before the iterator descends, which lets it enter a folder left
    // without search permission; links to folders are not changed.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
}

} // namespace

TempHome::TempHome() {
  std::string pattern = (fs::temp_directory_path() / "sorvanto-home-XXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr) return;
  m_root = pattern;
  for (const fs::path& folder : {Config(), Data(), State()}) fs::create_directories(folder);
  m_environment = {
      {"HOME", m_root.native()},          {"XDG_CONFIG_HOME", Config().native()},
      {"XDG_DATA_HOME", Data().native()}, {"XDG_STATE_HOME", State().native()},
      {"XDG_MUSIC_DIR", std::nullopt},
  };
  for (const auto& [name, value] : m_environment) {
    m_saved[name] = Get(name);
    Put(name, value);
  }
}

TempHome::~TempHome() {
  // m_saved is empty when mkdtemp failed, so nothing is put back then.
  for (const auto& [name, value] : m_saved) Put(name, value);
  if (m_root.empty()) return;
  MakeRemovable(m_root);
  std::error_code ec;
  fs::remove_all(m_root, ec);
}

// Adds read and search for group and others to the root only; the folders below keep their own
// modes.
void TempHome::OpenToOthers() const {
  fs::permissions(m_root,
                  fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
}
