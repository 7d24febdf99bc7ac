#pragma once

#include "watch/Host.h"
#include "watch/PassSummary.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string_view>

// The files the watch sees and leaves where they are, each said once: audio of
// a kind it does not file, a file still being downloaded, the rest files of a
// folder while MoveRestFiles is off. A file or folder is said again only once
// it has gone and come back, or its reason changed; each line said is counted in
// the pass's summary.
class LeftAloneNotices {
public:
  explicit LeftAloneNotices(Host& host) : m_host(host) {}

  // A file the walk found that is no audio it files: said when it is audio of
  // another kind or a download in progress; otherwise counted as a rest file of
  // its folder.
  void OtherFile(const std::filesystem::path& folder, std::string_view name, PassSummary& summary);
  // An audio file that changed within the settle time: said once it has been
  // seen changing for kSayAfter.
  void Settling(const std::filesystem::path& file, PassSummary& summary);
  // At the end of the walk, with MoveRestFiles off: one line for each folder
  // that holds rest files; then the counts start again.
  void RestFilesStay(PassSummary& summary);
  // Forgets what is gone, so that it is said again should it come back.
  void ForgetGone();

private:
  void Say(const std::filesystem::path& subject, const QString& reason, const QString& message, PassSummary& summary);

  Host& m_host;
  // subject → the reason it was said for.
  std::map<std::filesystem::path, QString> m_said;
  static constexpr std::chrono::seconds kSayAfter{10};
  // A file seen settling → when it was first seen so.
  std::map<std::filesystem::path, std::chrono::steady_clock::time_point> m_settlingSince;
  // folder → its rest files found by this walk.
  std::map<std::filesystem::path, std::size_t> m_restFiles;
};

// Whether a file name is that of audio in a format the watch does not file
// (WAV, AIFF, APE, WavPack, DSD, Musepack, raw AAC/AC-3, Matroska audio, ...).
bool IsOtherAudioName(std::string_view name);
// Whether a file name is that of a download still in progress (".part",
// ".crdownload", ".!qB", ".tmp", ".download").
bool IsPartialDownloadName(std::string_view name);
