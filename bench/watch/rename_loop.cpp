// The peer of rest_move.sh: what one watch tick does to a tree of rest files,
// done by a plain loop in one process. The tree is listed, every target folder
// is made first, then rename(2) moves each file by its path, and the emptied
// folders are removed, deepest first.
//
//   rename_loop IN OUT

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: rename_loop IN OUT\n");
    return 2;
  }
  const std::string in = std::string(argv[1]) + '/';
  const std::string out = std::string(argv[2]) + '/';
  // Folders below IN ("" for IN itself, else "a/b/"), each before its own, and
  // the files as (folder, name).
  std::vector<std::string> folders{""};
  std::vector<std::pair<std::size_t, std::string>> files;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    DIR* dir = ::opendir((in + folders[i]).c_str());
    if (!dir) continue;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (e->d_type == DT_DIR) {
        folders.push_back(folders[i] + name + '/');
      } else {
        files.emplace_back(i, name);
      }
    }
    ::closedir(dir);
  }
  int status = 0;
  for (const std::string& folder : folders) {
    if (::mkdir((out + folder).c_str(), 0755) != 0 && errno != EEXIST) status = 1;
  }
  for (const auto& [folder, name] : files) {
    const std::string& sub = folders[folder];
    if (::rename((in + sub + name).c_str(), (out + sub + name).c_str()) != 0) status = 1;
  }
  for (std::size_t i = folders.size(); i-- > 1;) {
    if (::rmdir((in + folders[i]).c_str()) != 0) status = 1;
  }
  return status;
}
