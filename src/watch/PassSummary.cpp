/*
 * Builds the one line told at the end of a pass. Each reason given for a file set aside or left
 * alone is cut down to its kind before it is counted, so files that differ only in their figures
 * share one tally. Line then joins the counts that are above zero, and each tally is shown with
 * its commonest reason.
 */
#include "watch/PassSummary.h"

#include <QStringList>

#include <algorithm>

namespace {

// max_element keeps the first of equal maxima, so on a tie the reason that sorts first in the map
// wins. An empty map gives an empty reason.
QString Commonest(const std::map<QString, std::size_t>& reasons) {
  const auto most = std::max_element(reasons.begin(), reasons.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  return most == reasons.end() ? QString() : most->first;
}

QString CountWithReason(std::size_t count, const char* what, const std::map<QString, std::size_t>& reasons) {
  QString text = QStringLiteral("%1 %2").arg(count).arg(QLatin1String(what));
  const QString reason = Commonest(reasons);
  if (!reason.isEmpty()) {
    // A single reason kind is shown as "(A)" and several as "(mostly: A)". For example, {A: 2, B:
    // 1} with 3 set aside gives "3 set aside (mostly: A)".
    text += reasons.size() == 1 ? QStringLiteral(" (%1)").arg(reason) : QStringLiteral(" (mostly: %1)").arg(reason);
  }
  return text;
}

} // namespace

QString ReasonKind(const QString& reason) {
  qsizetype end = reason.size();
  for (const QString& stop : {QStringLiteral(" ("), QStringLiteral(": ")}) {
    const qsizetype at = reason.indexOf(stop);
    // A stop at position 0 is ignored, so the kind is never cut to nothing. "BitRate too low
    // (64<96)!" ends before " (" and gives "BitRate too low".
    if (at > 0) end = std::min(end, at);
  }
  QString kind = reason.left(end).trimmed();
  while (kind.endsWith(QLatin1Char('!'))) kind.chop(1);
  return kind;
}

void PassSummary::SetAsideFor(const QString& reason) {
  ++SetAside;
  ++SetAsideWhy[ReasonKind(reason)];
}

void PassSummary::LeftAloneFor(const QString& reason) {
  ++LeftAlone;
  ++LeftAloneWhy[ReasonKind(reason)];
}

QString PassSummary::Line() const {
  QStringList parts;
  // "0 filed" is still written when nothing was set aside or failed, so the line is never bare.
  // For example, Filed 0 with LeftAlone 4 gives "Pass done: 0 filed, 4 left alone (…)."
  if (Filed > 0 || (SetAside == 0 && Failed == 0)) {
    QString filed = QStringLiteral("%1 filed").arg(Filed);
    if (Unknown > 0) filed += QStringLiteral(" (%1 with unknown artist)").arg(Unknown);
    parts << filed;
  }
  if (Replaced > 0)
    parts << (Replaced == 1 ? QStringLiteral("1 duplicate replaced")
                            : QStringLiteral("%1 duplicates replaced").arg(Replaced));
  if (SetAside > 0) parts << CountWithReason(SetAside, "set aside", SetAsideWhy);
  if (LeftAlone > 0) parts << CountWithReason(LeftAlone, "left alone", LeftAloneWhy);
  if (Failed > 0) parts << QStringLiteral("%1 failed").arg(Failed);
  return QStringLiteral("Pass done: ") + parts.join(QStringLiteral(", ")) + QLatin1Char('.');
}
