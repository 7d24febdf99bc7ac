#pragma once

#include "sound/CopyFacts.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What decides between two copies of the same song, in the order the user
// gives; the first criterion on which they differ decides.
enum class RankCriterion {
  Damage,     // a whole copy over a damaged or cut-short one
  Lossless,   // lossless over lossy
  Quality,    // the higher quality of two lossy copies (CopyFacts::QualityRate)
  SampleRate, // the higher sample rate
  Tags,       // more of artist, title, album, track, year and genre filled
};

struct RankRules {
  // The default: damage, lossless, quality, samplerate, tags.
  std::vector<RankCriterion> Order{RankCriterion::Damage, RankCriterion::Lossless, RankCriterion::Quality,
                                   RankCriterion::SampleRate, RankCriterion::Tags};
  // The user's MaxErrorsPercentage: a copy with more damage is over the limit.
  double MaxErrorsPercent = 2.0;

  // The order from its text, names separated by commas or spaces ("damage,
  // lossless, quality, samplerate, tags", letter case ignored); criteria not
  // named follow in the default order. On an unknown name: nullopt, and the
  // refusal ("unknown ranking criterion \"size\"; known: ...").
  static std::optional<std::vector<RankCriterion>> ParseOrder(const QString& text, QString* refusal);
};

// "damage", "lossless", "quality", "samplerate" or "tags".
QString RankCriterionName(RankCriterion criterion);

struct RankVerdict {
  // The newcomer is the better copy (false: the present one is, or they tie,
  // and the present one stays).
  bool NewcomerBetter = false;
  // The criterion that decided; none on a full tie.
  std::optional<RankCriterion> DecidedBy;
  // One line for the log: "kept the FLAC: lossless over MP3 V0".
  QString Reason;
};

// Which of two copies of one song is kept: the one already in the library
// (present) or the one arriving (newcomer). On a full tie the present one
// stays.
RankVerdict RankCopies(const CopyFacts& present, const CopyFacts& newcomer, const RankRules& rules = {});
