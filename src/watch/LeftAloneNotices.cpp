/*
 * Decides which of the files the walk leaves in place earn a log line, and says each one once.
 * OtherFile sorts a name by its ending into a partial download, another audio format or a rest
 * file counted per folder, and Settling times how long an audio file has kept changing. Both go
 * through Say, whose m_said map logs a subject again only when its reason changes. RestFilesStay
 * writes a line per folder at the end of a walk and empties the counts, and ForgetGone drops
 * subjects that no longer exist so that they are said again if they return.
 */
#include "watch/LeftAloneNotices.h"

#include "platform/PathText.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Only A to Z is folded, so the result does not depend on the locale and bytes of non-ASCII names
// are left as they are.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsWithIgnoringCase(std::string_view name, std::string_view ending) {
  // Compares from the back, so ".PART" matches "song.mp3.part"; a name shorter than the ending
  // never matches.
  return name.size() >= ending.size() && std::equal(ending.rbegin(), ending.rend(), name.rbegin(),
                                                    [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
}

const QString kWaiting = QStringLiteral("waiting for the download to finish");

} // namespace

bool IsOtherAudioName(std::string_view name) {
  static constexpr std::array<std::string_view, 17> endings = {".wav", ".aif", ".aiff", ".aifc", ".ape", ".wv",
                                                               ".dsf", ".dff", ".mpc",  ".tta",  ".aac", ".ac3",
                                                               ".mka", ".mp2", ".amr",  ".shn",  ".tak"};
  return std::any_of(endings.begin(), endings.end(),
                     [name](std::string_view e) { return EndsWithIgnoringCase(name, e); });
}

bool IsPartialDownloadName(std::string_view name) {
  static constexpr std::array<std::string_view, 5> endings = {".part", ".crdownload", ".!qb", ".tmp", ".download"};
  return std::any_of(endings.begin(), endings.end(),
                     [name](std::string_view e) { return EndsWithIgnoringCase(name, e); });
}

void LeftAloneNotices::Say(const fs::path& subject, const QString& reason, const QString& message,
                           PassSummary& summary) {
  auto [at, added] = m_said.try_emplace(subject, reason);
  if (!added) {
    if (at->second == reason) return;
    at->second = reason;
  }
  m_host.WriteLog(LogState::Startup, message);
  summary.LeftAloneFor(reason);
}

void LeftAloneNotices::OtherFile(const fs::path& folder, std::string_view name, PassSummary& summary) {
  if (IsPartialDownloadName(name)) {
    // Our own temporary files end in ".tmp" too, and are no download.
    if (name.starts_with('.') && name.find(".sorvanto-") != std::string_view::npos) return;
    const fs::path file = folder / name;
    Say(file, kWaiting, QStringLiteral("Waiting for the download to finish: \"%1\".").arg(PathToText(file)), summary);
  } else if (IsOtherAudioName(name)) {
    const fs::path file = folder / name;
    Say(file, QStringLiteral("audio of a kind not filed"),
        QStringLiteral("Left alone: \"%1\" is audio of a kind Sorvanto does not file.").arg(PathToText(file)), summary);
  } else {
    ++m_restFiles[folder];
  }
}

void LeftAloneNotices::Settling(const fs::path& file, PassSummary& summary) {
  // A file copied in settles within seconds and is filed without a word; one
  // still changing a while after it was first seen is a download being written.
  const auto now = std::chrono::steady_clock::now();
  const auto [first, added] = m_settlingSince.try_emplace(file, now);
  // The first sighting only starts the clock. For example, a file first seen at 0 s is not said by
  // a tick at 4 s, but a tick at 12 s says it, since 12 s is past kSayAfter's 10 s.
  if (added || now - first->second < kSayAfter) return;
  Say(file, kWaiting, QStringLiteral("Waiting for the download to finish: \"%1\".").arg(PathToText(file)), summary);
}

void LeftAloneNotices::RestFilesStay(PassSummary& summary) {
  for (const auto& [folder, count] : m_restFiles) {
    const QString reason = QStringLiteral("rest files stay while MoveRestFiles is off");
    auto [at, added] = m_said.try_emplace(folder, reason);
    // A folder already said is skipped even if its count grew, and those files are then not added
    // to the summary.
    if (!added) continue;
    m_host.WriteLog(LogState::Startup, QStringLiteral("Rest files stay in \"%1\" (%2 file(s)): MoveRestFiles is off.")
                                           .arg(PathToText(folder))
                                           .arg(count));
    summary.LeftAlone += count;
    summary.LeftAloneWhy[reason] += count;
  }
  m_restFiles.clear();
}

void LeftAloneNotices::ForgetGone() {
  std::error_code ec;
  // This checks the entry itself, not a link's target, so a dangling link stays remembered; a path
  // that cannot be checked counts as gone.
  std::erase_if(m_said, [&ec](const auto& entry) { return !fs::exists(fs::symlink_status(entry.first, ec)); });
  std::erase_if(m_settlingSince, [&ec](const auto& entry) { return !fs::exists(fs::symlink_status(entry.first, ec)); });
  m_restFiles.clear();
}
