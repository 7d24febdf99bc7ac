#pragma once

#include <QHash>
#include <QString>

#include <filesystem>

// The artist names the library already holds, as they were written in the tags
// of what was filed before (and the user's fix list). They settle a name that
// can be read two ways ("jay-z-99_problems": "Jay-Z" is one name) and give a name
// written all in lower case its capitals back.
//
// Kept as a plain text file beside the journal, one name per line, appended as
// new names are filed; it holds each name once, so it stays small.
class KnownNames {
public:
  // The file's name; it lives in the journal's folder.
  static constexpr const char* kFileName = "artists.txt";

  // The longest name kept; longer texts are no artist names.
  static constexpr qsizetype kLongestName = 120;

  // Adds a name (trimmed; empty, over-long or multi-line names are ignored).
  // True when it was new.
  bool Add(const QString& name);

  // The name as the library writes it, when it holds one equal to name with
  // letter case ignored; nullptr otherwise.
  const QString* Find(const QString& name) const;

  bool IsEmpty() const { return m_byFolded.isEmpty(); }
  qsizetype Count() const { return m_byFolded.size(); }

  // Reads the names of a file written by Append; a missing file is an empty
  // library. Lines that are not valid UTF-8 are skipped.
  void Load(const std::filesystem::path& file);

  // Adds name and, when it is new, appends it to file (made with its folder when
  // missing). False when the file could not be written; the name is known for
  // this run all the same.
  bool Learn(const QString& name, const std::filesystem::path& file);

private:
  QHash<QString, QString> m_byFolded;
};
