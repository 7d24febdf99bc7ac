#pragma once

#include <QString>

#include <cstddef>
#include <map>

// What one pass of the watch did, told in one line at its end: the files filed
// (and how many of them with an unknown artist), set aside (with the commonest
// reason), left alone (with the commonest reason) and failed.
struct PassSummary {
  std::size_t Filed = 0;
  std::size_t Unknown = 0;
  std::size_t SetAside = 0;
  std::size_t LeftAlone = 0;
  std::size_t Failed = 0;
  // Of the files filed, those that replaced the library's worse copy of
  // their song (Duplicates=better or ask).
  std::size_t Replaced = 0;
  // Reason → how many files it was given for.
  std::map<QString, std::size_t> SetAsideWhy;
  std::map<QString, std::size_t> LeftAloneWhy;

  // A file set aside: counted under its reason without the figures of the
  // file ("BitRate too low (64<96)!" counts as "BitRate too low").
  void SetAsideFor(const QString& reason);
  void LeftAloneFor(const QString& reason);
  // Whether the pass changed anything in the library or failed to.
  bool Changed() const { return Filed > 0 || SetAside > 0 || Failed > 0; }
  // "Pass done: 12 filed (2 with unknown artist), 3 set aside (mostly: BitRate
  // too low), 4 left alone (mostly: waiting for the download to finish), 1 failed."
  // Duplicates replaced follow the files filed: "3 filed, 2 duplicates replaced, ...".
  QString Line() const;
};

// A reason without what is particular to one file: the text before " (" or ": ".
QString ReasonKind(const QString& reason);
