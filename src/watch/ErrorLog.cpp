#include "watch/ErrorLog.h"

#include "platform/FileHelpers.h"

bool ErrorLog::WriteOnce(const std::filesystem::path& subject, const QString& message) {
  // A change to the subject (its size, time or inode) or a new message logs it again.
  const std::string key = EntrySignature(subject) + '\n' + message.toStdString();
  auto found = m_logged.find(subject);
  if (found != m_logged.end() && found->second == key) return false;
  m_logged[subject] = key;
  m_host.WriteLog(LogState::Error, message);
  return true;
}

void ErrorLog::Failure(const std::filesystem::path& subject, const QString& message) {
  ++m_failures;
  if (WriteOnce(subject, message)) ++m_saidFailures;
}
