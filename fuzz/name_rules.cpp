// The naming rules and the clean-up on any text (the input as UTF-8, else
// Latin-1), with a small remove and fix list.
#include "engine/TBraskEngine.h"
#include "platform/PathText.h"
#include "platform/TextHelpers.h"

#include "FuzzSupport.h"

#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TBraskEngine engine;
  static const bool listsSet = [] {
    engine.SetCleanupLists({QStringLiteral("(Radio Edit)"), QStringLiteral("Www.")},
                           {QStringLiteral("Jay-Z"), QStringLiteral("AC/DC")});
    return true;
  }();
  (void)listsSet;
  const QString text = BytesToText(std::string_view(reinterpret_cast<const char*>(data), size));
  const QString unknown = QStringLiteral("Unknown");
  const QString cleaned = engine.FixAndClean(TBraskEngine::SpaceDashes(engine.CleanName(text)));
  (void)TBraskEngine::SplitFileName(cleaned, unknown);
  (void)TBraskEngine::SplitTitle(cleaned, unknown);
  (void)TBraskEngine::SplitTrackNumber(text);
  (void)TBraskEngine::ParseTrackText(text);
  (void)TBraskEngine::IsJunkName(text);
  (void)TBraskEngine::IsTrackNumber(text);
  (void)TrimOrSpace(text);
  (void)SplitText(text, QStringLiteral(" - "), true);
  (void)ReplaceText(text, QStringLiteral("  "), QStringLiteral(" "));
  (void)TBraskEngine::AlbumFromFolder(std::filesystem::path(std::string(reinterpret_cast<const char*>(data), size)));
  return 0;
}
