// The watch's finder of songs the library holds already (watch/SameSongFinder.h),
// made of the sound index of the library; built into the sound module, whose
// factory the watch calls through samesong::FromModule.

#include "engine/SongAnalyser.h"
#include "engine/SongRecord.h"
#include "sound/SoundIndex.h"
#include "watch/SameSongFinder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

namespace fs = std::filesystem;

namespace {

class IndexFinder : public SameSongFinder {
public:
  IndexFinder(const fs::path& library, double maxErrorsPercent) : m_index(library) {
    m_rules.MaxErrorsPercent = maxErrorsPercent;
    // The copies the watch set aside are no longer the library's.
    m_index.SkippedFolders = {"Deleted"};
    // Synced once at the end rather than at each song filed.
    m_index.SyncEachLine = false;
  }
  ~IndexFinder() override { (void)m_index.Sync(); }

  std::optional<QString> Open() { return m_index.Open(); }

  std::optional<QString> Prepare(const Progress& progress) override {
    (void)m_index.Refresh(m_engine, progress);
    return std::nullopt;
  }

  std::optional<SameSong> Find(const fs::path& newcomer, const SongRecord& song) override {
    m_last.reset();
    const LameFacts lame = song.Kind == SongKind::Mp3 ? ReadLameFacts(newcomer) : LameFacts{};
    const SongNames names = SongNames::Of(song);
    // Decoding is nearly all of the cost: a newcomer that no copy of its
    // length and names in the library could be is indexed without its print,
    // and printed when a later newcomer proposes it.
    if (song.Duration > 0 && !m_index.AnyProposed(song.Duration, names)) {
      m_last = Measured{newcomer, SoundPrint{}, CopyFacts::Of(song, SoundPrint{}, lame), names, song.Duration};
      return std::nullopt;
    }
    SoundPrint print = sound::TakeSoundPrint(newcomer);
    if (!print.Ok()) return std::nullopt;
    const CopyFacts facts = CopyFacts::Of(song, print, lame);
    const std::optional<SameSongFound> found = m_index.FindSameSong(newcomer, print, facts, m_rules, &names, &m_engine);
    const double seconds = print.Duration;
    m_last = Measured{newcomer, std::move(print), facts, names, seconds};
    if (!found) return std::nullopt;
    const IndexedCopy* present = m_index.Find(found->File);
    SameSong same;
    same.LibraryCopy = found->File;
    same.NewcomerFacts = facts.Text(m_last->Print.Duration > 0 ? m_last->Print.Duration : song.Duration);
    same.LibraryFacts = found->Facts.Text(present ? present->Duration : 0.0);
    same.NewcomerBetter = found->Verdict.NewcomerBetter;
    same.Reason = found->Verdict.Reason;
    return same;
  }

  void Filed(const fs::path& newcomer, const fs::path& file) override {
    if (m_last && m_last->File == newcomer)
      (void)m_index.Add(file, m_last->Print, m_last->Facts, m_last->Names, m_last->Seconds);
    m_last.reset();
  }
  void Removed(const fs::path& file) override { (void)m_index.Remove(file); }
  void Renamed(const fs::path& from, const fs::path& to) override { (void)m_index.Rename(from, to); }

private:
  struct Measured {
    fs::path File;
    SoundPrint Print; // no items: not printed
    CopyFacts Facts;
    SongNames Names;
    double Seconds = 0.0;
  };
  SoundIndex m_index;
  SongAnalyser m_engine;
  RankRules m_rules;
  std::optional<Measured> m_last;
};

} // namespace

extern "C" __attribute__((visibility("default"))) SameSongFinder* SorvantoMakeSameSongFinder(const char* library,
                                                                                             double maxErrorsPercent,
                                                                                             char** error) {
  static_assert(std::is_same_v<decltype(SorvantoMakeSameSongFinder), samesong::FactoryFunction>);
  auto finder = std::make_unique<IndexFinder>(fs::path(library), maxErrorsPercent);
  if (const auto failure = finder->Open()) {
    if (error) *error = ::strdup(failure->toUtf8().constData());
    return nullptr;
  }
  return finder.release();
}
