/*
 * Copies a program and its module folder into a fresh mkdtemp folder, keeping the module folder's
 * path relative to the program, and opens every entry to reading and search by all users. A failed
 * mkdtemp or copy step is recorded in Error(). Program() is set only on success, and the
 * destructor removes the whole folder.
 */
#include "support/ProgramCopy.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

ProgramCopy::ProgramCopy(const fs::path& program, const fs::path& moduleFolder) {
  std::string pattern = (fs::temp_directory_path() / "sorvanto-program-XXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr) {
    m_error = "no temporary folder";
    return;
  }
  m_root = pattern;
  constexpr fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
  std::error_code ec;
  // The program in bin/ (deeper when the modules lie further up), the modules
  // where the program looks for them from there.
  const fs::path relative = moduleFolder.lexically_proximate(program.parent_path());
  int ups = 0;
  for (const fs::path& part : relative) ups += part == ".." ? 1 : 0;
  fs::path bin = m_root;
  // The program sits one bin/ level deep for each ".." in the relative path, and at least one:
  // "../lib/mods" gives root/bin and root/lib/mods, while "mods" gives root/bin and root/bin/mods.
  for (int level = 0; level < std::max(ups, 1); ++level) bin /= "bin";
  const fs::path modules = (bin / relative).lexically_normal();
  fs::create_directories(bin, ec);
  if (!ec) fs::create_directories(modules, ec);
  if (!ec) fs::copy(moduleFolder, modules, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::copy_file(program, bin / program.filename(), fs::copy_options::overwrite_existing, ec);
  for (auto it = fs::recursive_directory_iterator(m_root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    fs::permissions(it->path(), open, ec);
  if (!ec) fs::permissions(m_root, open, ec);
  if (ec) {
    m_error = "cannot copy " + program.native() + ": " + ec.message();
    return;
  }
  m_program = bin / program.filename();
}

ProgramCopy::~ProgramCopy() {
  std::error_code ec;
  if (!m_root.empty()) fs::remove_all(m_root, ec);
}
