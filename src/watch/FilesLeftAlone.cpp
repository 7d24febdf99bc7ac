/*
 * Remembers each file left alone with its signature at that time; Holds compares it with a fresh
 * signature and lets a changed file go, and ForgetGone drops entries whose signature now comes
 * back empty.
 */
#include "watch/FilesLeftAlone.h"

#include "platform/FileHelpers.h"

#include <utility>

void FilesLeftAlone::Leave(const std::filesystem::path& file) { m_files[file] = EntrySignature(file); }

void FilesLeftAlone::Leave(const std::filesystem::path& file, std::string signature) {
  m_files[file] = std::move(signature);
}

bool FilesLeftAlone::Holds(const std::filesystem::path& file) {
  const auto found = m_files.find(file);
  if (found == m_files.end()) return false;
  if (found->second == EntrySignature(file)) return true;
  // Erasing here means a later Holds on the same path stays false until Leave records it again.
  m_files.erase(found);
  return false;
}

void FilesLeftAlone::ForgetGone() {
  std::erase_if(m_files, [](const auto& entry) { return EntrySignature(entry.first).empty(); });
}
