#pragma once

#include "watch/Host.h"

#include <QString>

#include <filesystem>
#include <map>
#include <string>

// The Error lines of the watch that would otherwise repeat every second: an
// error about a file or folder is logged once, until that file or folder changes
// or the message does. The walk and the journal of changes share one.
class ErrorLog {
public:
  explicit ErrorLog(Host& host) : m_host(host) {}
  ErrorLog(const ErrorLog&) = delete;
  ErrorLog& operator=(const ErrorLog&) = delete;

  // Logs an Error line unless the same error was logged for the same, unchanged
  // file or folder before.
  void WriteOnce(const std::filesystem::path& subject, const QString& message);

private:
  Host& m_host;
  // subject → what it looked like when its error was logged.
  std::map<std::filesystem::path, std::string> m_logged;
};
