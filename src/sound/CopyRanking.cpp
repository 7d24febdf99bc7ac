/*
 * Decides which of two copies of one song stays. RankCopies walks RankRules::Order and calls
 * Compare with the newcomer first. The first non-zero result decides, and Reason turns it into a
 * log line that names the kept copy. ParseOrder builds the order from the user's text and always
 * completes it to all five criteria. On a full tie, the copy already present stays.
 */
#include "sound/CopyRanking.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// Every criterion in the default order. ParseOrder looks names up here and appends, in this order,
// those the user left out.
constexpr RankCriterion kAll[] = {RankCriterion::Damage, RankCriterion::Lossless, RankCriterion::Quality,
                                  RankCriterion::SampleRate, RankCriterion::Tags};

// Two lossy copies whose quality rates differ by less than this share are
// equal in quality (two V0 files, a 128 kbit/s CBR file and one of 127.6).
constexpr double kQualityTolerance = 0.05;

// Fewer decimals as the value grows: 0.456 gives "0.46 %", 2.34 gives "2.3 %", 12.7 gives "13 %".
QString Percent(double value) {
  return QStringLiteral("%1 %").arg(QString::number(value, 'f', value >= 10 ? 0 : (value >= 1 ? 1 : 2)));
}

QString DamageText(const CopyFacts& f) {
  if (f.Incomplete) return QStringLiteral("cut short");
  return QStringLiteral("damaged (%1 errors)").arg(Percent(f.DamagePercent));
}

// How bad the damage is, for comparing: 2 over the limit (or cut short), 1
// damaged within it, 0 whole.
int DamageGrade(const CopyFacts& f, double limit) {
  // A cut-short copy grades as over the limit whatever its percentage.
  if (f.Incomplete || f.DamagePercent > limit) return 2;
  return f.DamagePercent > 0 ? 1 : 0;
}

QString QualityText(const CopyFacts& f) {
  if (!f.Preset.isEmpty() && f.BitRate > 0) return QStringLiteral("%1, %2 kbit/s").arg(f.Preset).arg(f.BitRate);
  if (f.BitRate > 0) return QStringLiteral("%1 kbit/s").arg(f.BitRate);
  return f.Preset;
}

// Positive: a is better by the criterion; negative: b is; 0 equal.
int Compare(RankCriterion criterion, const CopyFacts& a, const CopyFacts& b, const RankRules& rules) {
  switch (criterion) {
  case RankCriterion::Damage: {
    const int ga = DamageGrade(a, rules.MaxErrorsPercent);
    const int gb = DamageGrade(b, rules.MaxErrorsPercent);
    // A lower grade wins; gb - ga is positive when a is less damaged.
    if (ga != gb) return gb - ga;
    // Within one grade, two whole copies tie, and a copy that is only over the limit beats a
    // cut-short one. Otherwise the lower percentage wins, and differences under 0.01 points count
    // as a tie.
    if (ga == 0 || a.Incomplete != b.Incomplete) return a.Incomplete == b.Incomplete ? 0 : (a.Incomplete ? -1 : 1);
    if (std::fabs(a.DamagePercent - b.DamagePercent) < 0.01) return 0;
    return a.DamagePercent < b.DamagePercent ? 1 : -1;
  }
  case RankCriterion::Lossless: return (a.Lossless ? 1 : 0) - (b.Lossless ? 1 : 0);
  case RankCriterion::Quality: {
    // Lossy pairs only. When either copy is lossless, the result is left to the Lossless criterion
    // and the later ones.
    if (a.Lossless || b.Lossless) return 0;
    const int qa = a.QualityRate();
    const int qb = b.QualityRate();
    // 245 against 235 differs by 10, within 0.05 × 245 = 12.25, so it is a tie. 245 against 192
    // differs by 53, so 245 wins.
    if (std::abs(qa - qb) <= kQualityTolerance * std::max(qa, qb)) return 0;
    return qa > qb ? 1 : -1;
  }
  // Comparing booleans gives +1, 0 or -1 without overflow.
  case RankCriterion::SampleRate: return (a.SampleRate > b.SampleRate) - (a.SampleRate < b.SampleRate);
  case RankCriterion::Tags: return (a.TagsFilled > b.TagsFilled) - (a.TagsFilled < b.TagsFilled);
  }
  return 0;
}

QString Reason(RankCriterion criterion, const CopyFacts& kept, const CopyFacts& other, const RankRules& rules) {
  const QString keptLabel = kept.Label();
  // When both labels read the same, the other copy is called "the other" so that the line does not
  // read "kept the MP3 V0 over MP3 V0".
  const QString otherLabel = other.Label() == keptLabel ? QStringLiteral("the other") : other.Label();
  switch (criterion) {
  case RankCriterion::Damage:
    // A whole kept copy means the other was the damaged one, so only the other's damage is
    // described.
    if (DamageGrade(kept, rules.MaxErrorsPercent) == 0)
      return QStringLiteral("kept the whole copy: the other is %1").arg(DamageText(other));
    return QStringLiteral("kept the less damaged copy: %1 errors against %2")
        .arg(Percent(kept.DamagePercent), other.Incomplete ? QStringLiteral("a cut-short copy")
                                                           : Percent(other.DamagePercent) + QStringLiteral(" errors"));
  case RankCriterion::Lossless: return QStringLiteral("kept the %1: lossless over %2").arg(keptLabel, other.Label());
  case RankCriterion::Quality:
    return QStringLiteral("kept the %1: higher quality (%2) over %3").arg(keptLabel, QualityText(kept), otherLabel);
  case RankCriterion::SampleRate:
    return QStringLiteral("kept the %1: higher sample rate (%2 Hz) over %3 (%4 Hz)")
        .arg(keptLabel)
        .arg(kept.SampleRate)
        .arg(otherLabel)
        .arg(other.SampleRate);
  case RankCriterion::Tags:
    return QStringLiteral("kept the %1: more tags filled (%2 of %3) over %4 (%5 of %3)")
        .arg(keptLabel)
        .arg(kept.TagsFilled)
        .arg(sound::kCountedTags)
        .arg(otherLabel)
        .arg(other.TagsFilled);
  }
  return {};
}

} // namespace

QString RankCriterionName(RankCriterion criterion) {
  switch (criterion) {
  case RankCriterion::Damage: return QStringLiteral("damage");
  case RankCriterion::Lossless: return QStringLiteral("lossless");
  case RankCriterion::Quality: return QStringLiteral("quality");
  case RankCriterion::SampleRate: return QStringLiteral("samplerate");
  case RankCriterion::Tags: return QStringLiteral("tags");
  }
  return {};
}

// Splits on runs of commas and whitespace, so empty text yields the default order. Repeated names
// keep their first position, and the refusal is written only when a pointer is given.
std::optional<std::vector<RankCriterion>> RankRules::ParseOrder(const QString& text, QString* refusal) {
  std::vector<RankCriterion> order;
  const QStringList names = text.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
  for (const QString& name : names) {
    const auto found = std::find_if(std::begin(kAll), std::end(kAll), [&](RankCriterion c) {
      return RankCriterionName(c).compare(name, Qt::CaseInsensitive) == 0;
    });
    if (found == std::end(kAll)) {
      if (refusal != nullptr)
        *refusal =
            QStringLiteral("unknown ranking criterion \"%1\"; known: damage, lossless, quality, samplerate, tags")
                .arg(name);
      return std::nullopt;
    }
    if (std::find(order.begin(), order.end(), *found) == order.end()) order.push_back(*found);
  }
  for (const RankCriterion c : kAll)
    if (std::find(order.begin(), order.end(), c) == order.end()) order.push_back(c);
  return order;
}

// The newcomer is passed as the first argument to Compare, so a positive result means the newcomer
// is better. If no criterion decides, DecidedBy stays empty and NewcomerBetter stays false.
RankVerdict RankCopies(const CopyFacts& present, const CopyFacts& newcomer, const RankRules& rules) {
  RankVerdict verdict;
  for (const RankCriterion criterion : rules.Order) {
    const int c = Compare(criterion, newcomer, present, rules);
    if (c == 0) continue;
    verdict.NewcomerBetter = c > 0;
    verdict.DecidedBy = criterion;
    verdict.Reason = verdict.NewcomerBetter ? Reason(criterion, newcomer, present, rules)
                                            : Reason(criterion, present, newcomer, rules);
    return verdict;
  }
  verdict.Reason = QStringLiteral("kept the copy already in the library: the two are equal in every criterion");
  return verdict;
}
