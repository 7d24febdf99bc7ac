#pragma once

#include "watch/Host.h"

#include <QString>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

// The Error lines of the watch that would otherwise repeat every second: an
// error about a file or folder is logged once, until that file or folder changes
// or the message does. The walk, the disposition and the journal of changes
// share one, and it counts the failures among them: a file that could not be
// filed and a change that could not be written down (`watch --once` exits 1
// when there was one).
class ErrorLog {
public:
  explicit ErrorLog(Host& host) : m_host(host) {}
  ErrorLog(const ErrorLog&) = delete;
  ErrorLog& operator=(const ErrorLog&) = delete;

  // Logs an Error line unless the same error was logged for the same, unchanged
  // file or folder before.
  // True when it was logged now.
  bool WriteOnce(const std::filesystem::path& subject, const QString& message);
  // A failure: logged as WriteOnce logs, and counted each time, said or not.
  void Failure(const std::filesystem::path& subject, const QString& message);
  std::size_t Failures() const { return m_failures; }
  // The failures that were logged: a failure repeated on an unchanged file is
  // counted by Failures only.
  std::size_t SaidFailures() const { return m_saidFailures; }

private:
  Host& m_host;
  // subject → what it looked like when its error was logged.
  std::map<std::filesystem::path, std::string> m_logged;
  std::size_t m_failures = 0;
  std::size_t m_saidFailures = 0;
};
