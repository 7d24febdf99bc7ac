/*
 * Makes the sound fixtures once per test program. The first call to SoundFixtures builds a static
 * Fixtures, which creates a temporary folder and fills it by running make_sounds.sh. If that
 * fails, the folder path stays empty; otherwise the folder is removed at exit.
 */
#include "sound/SoundFixtures.h"

#include "support/RunProgram.h"

#include <cstdio>
#include <cstdlib>

namespace fs = std::filesystem;

namespace {

struct Fixtures {
  fs::path Folder;
  Fixtures() {
    char pattern[] = "/tmp/sorvanto-sound.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    ProgramRun run("/bin/bash", {SORVANTO_SOURCE_DIR "/tests/sound/make_sounds.sh", pattern});
    const ProgramResult result = RunProgram(run);
    if (result.exitCode != 0) {
      std::fprintf(stderr, "make_sounds.sh failed: %s %s\n", result.startError.c_str(), result.err.c_str());
      return;
    }
    Folder = pattern;
  }
  ~Fixtures() {
    std::error_code error;
    if (!Folder.empty()) fs::remove_all(Folder, error);
  }
};

} // namespace

const fs::path& SoundFixtures() {
  static const Fixtures fixtures;
  return fixtures.Folder;
}
