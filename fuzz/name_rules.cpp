// The naming rules and the clean-up on any text (the input as UTF-8, else
// Latin-1), with a small remove and fix list.
#include "engine/NameReader.h"
#include "engine/SongAnalyser.h"
#include "platform/PathText.h"
#include "platform/TextHelpers.h"

#include "FuzzSupport.h"

#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static SongAnalyser engine;
  // The lists are set once, when the first input initialises this static; every later input reuses
  // them.
  static const bool listsSet = [] {
    engine.SetCleanupLists({QStringLiteral("(Radio Edit)"), QStringLiteral("Www.")},
                           {QStringLiteral("Jay-Z"), QStringLiteral("AC/DC")});
    return true;
  }();
  (void)listsSet;
  const QString text = BytesToText(std::string_view(reinterpret_cast<const char*>(data), size));
  const QString unknown = QStringLiteral("Unknown");
  // The clean-ups run in this order (CleanName, then SpaceDashes, then FixAndClean), and their
  // result is the name that ReadName gets first.
  const QString cleaned = engine.FixAndClean(SongAnalyser::SpaceDashes(engine.CleanName(text)));
  // The lambda can use engine without capturing it because engine is static, so the reader's fix
  // step runs FixAndClean with the lists set above.
  const NameReader reader([](const QString& name) { return engine.FixAndClean(name); }, engine.Library, unknown);
  (void)reader.ReadName(cleaned);
  (void)reader.ReadName(text, nullptr, true);
  (void)NameReader::ReadFolder(text);
  QString title = text;
  (void)NameReader::TakeLeadingTrack(title);
  (void)SongAnalyser::ParseTrackText(text);
  (void)SongAnalyser::IsJunkName(text);
  (void)SongAnalyser::IsTrackNumber(text);
  (void)TrimOrSpace(text);
  (void)SplitText(text, QStringLiteral(" - "), true);
  (void)ReplaceText(text, QStringLiteral("  "), QStringLiteral(" "));
  // The raw bytes are read as a path twice, as given and joined under /in; joining an absolute
  // path replaces /in.
  const std::string path(reinterpret_cast<const char*>(data), size);
  (void)reader.ReadPath(std::filesystem::path(path), std::filesystem::path("/in"));
  (void)reader.ReadPath(std::filesystem::path("/in") / path, std::filesystem::path("/in"));
  return 0;
}
