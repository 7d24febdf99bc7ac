/*
 * Lines enter a pending queue through Append or AppendEarlier, and Schedule arms a single-shot
 * timer whose timeout runs Flush. Flush drops the oldest shown lines if needed, then moves the
 * whole queue to the end of the shown deque as one row insertion, between BatchAboutToBeAdded and
 * BatchAdded. An earlier-run line keeps, in its pass field, the index of its run name in
 * m_earlierRuns, which data reads back for RunRole.
 */
#include "gui/LogModel.h"

#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <utility>

LogModel::LogModel(QList<QIcon> stateIcons, QObject* parent)
    : QAbstractTableModel(parent), m_icons(std::move(stateIcons)) {
  m_batch.setSingleShot(true);
  connect(&m_batch, &QTimer::timeout, this, &LogModel::Flush);
}

void LogModel::Append(LogState state, const QString& message, std::int64_t pass) {
  // More queued lines than the log keeps: the oldest of them would go at once.
  if (static_cast<int>(m_pending.size()) >= m_maxRows) m_pending.erase(m_pending.begin());
  m_pending.push_back(Line{message, pass, state});
  Schedule();
}

void LogModel::AppendEarlier(LogState state, const QString& message, const std::string& run) {
  const QString name = QString::fromStdString(run);
  // A name is added only when the run differs from the last queued earlier line's run, so
  // consecutive lines of one run share an index. A run that returns after another gets a second
  // entry.
  if (m_earlierRuns.empty() || m_earlierRuns.back() != name) m_earlierRuns.push_back(name);
  if (static_cast<int>(m_pending.size()) >= m_maxRows) m_pending.erase(m_pending.begin());
  m_pending.push_back(Line{message, static_cast<std::int64_t>(m_earlierRuns.size()) - 1, state, true});
  Schedule();
}

void LogModel::Schedule() {
  // A timer already running will deliver this line with the rest of its batch.
  if (m_batch.isActive()) return;
  // If no batch has been shown yet, this counts as a full interval. For example, if the last batch
  // was 30 ms ago, the timer waits 70 ms; if it was 100 ms or more ago, it waits 0 and fires on
  // the next event-loop pass.
  const qint64 since = m_sinceBatch.isValid() ? m_sinceBatch.elapsed() : kBatchMilliseconds;
  m_batch.start(static_cast<int>(std::max<qint64>(0, kBatchMilliseconds - since)));
}

void LogModel::Flush() {
  m_batch.stop();
  if (m_pending.empty()) return;
  // Timed from here, so that Schedule measures the gap since this batch.
  m_sinceBatch.start();
  emit BatchAboutToBeAdded();
  const int incoming = static_cast<int>(m_pending.size());
  const int rows = static_cast<int>(m_lines.size());
  if (rows + incoming > m_maxRows) {
    // The oldest go in blocks, so that the view seldom has to move its rows.
    const int block = std::max(1, m_maxRows / 10);
    const int excess = rows + incoming - m_maxRows;
    // The excess is rounded up to whole blocks, but never more than the rows shown. For example,
    // with 100000 max rows the block is 10000; 99995 shown plus 20 incoming gives an excess of 15,
    // which becomes a drop of 10000.
    const int drop = std::min(rows, (excess + block - 1) / block * block);
    beginRemoveRows(QModelIndex(), 0, drop - 1);
    m_lines.erase(m_lines.begin(), m_lines.begin() + drop);
    endRemoveRows();
  }
  const int first = static_cast<int>(m_lines.size());
  beginInsertRows(QModelIndex(), first, first + incoming - 1);
  std::move(m_pending.begin(), m_pending.end(), std::back_inserter(m_lines));
  m_pending.clear();
  endInsertRows();
  emit BatchAdded();
}

void LogModel::Clear() {
  m_batch.stop();
  m_pending.clear();
  beginResetModel();
  m_lines.clear();
  m_earlierRuns.clear();
  endResetModel();
}

void LogModel::SetMaxRows(int rows) {
  // Unlike Flush, this trims only the exact excess. Queued lines are cut down by the next Append
  // or Flush.
  m_maxRows = std::max(1, rows);
  if (static_cast<int>(m_lines.size()) > m_maxRows) {
    const int drop = static_cast<int>(m_lines.size()) - m_maxRows;
    beginRemoveRows(QModelIndex(), 0, drop - 1);
    m_lines.erase(m_lines.begin(), m_lines.begin() + drop);
    endRemoveRows();
  }
}

QString LogModel::LineText(int row) const {
  if (row < 0 || row >= rowCount()) return QString();
  const Line& line = m_lines[static_cast<std::size_t>(row)];
  return LogStateText(line.state) + QLatin1Char('\t') + line.message;
}

QString LogModel::Message(int row) const {
  if (row < 0 || row >= rowCount()) return QString();
  return m_lines[static_cast<std::size_t>(row)].message;
}

int LogModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_lines.size());
}

int LogModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant LogModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return QVariant();
  const Line& line = m_lines[static_cast<std::size_t>(index.row())];
  switch (role) {
  case Qt::DisplayRole: return index.column() == 0 ? LogStateText(line.state) : line.message;
  case Qt::DecorationRole: {
    const int state = static_cast<int>(line.state);
    // Icons are indexed by the LogState value; a state past the end of the list shows no icon.
    if (index.column() == 0 && state >= 0 && state < m_icons.size()) return m_icons[state];
    return QVariant();
  }
  case Qt::ToolTipRole:
  case MessageRole: return line.message;
  case Qt::ForegroundRole:
    if (!line.earlier) return QVariant();
    return QGuiApplication::palette().brush(QPalette::Disabled, QPalette::Text);
  case PassRole:
    // Earlier lines hold a run index in pass, so they never report a pass.
    if (line.earlier || line.pass < 0) return QVariant();
    return QVariant::fromValue(static_cast<std::uint64_t>(line.pass));
  case RunRole:
    if (!line.earlier || line.pass < 0 || line.pass >= static_cast<std::int64_t>(m_earlierRuns.size()))
      return QVariant();
    return m_earlierRuns[static_cast<std::size_t>(line.pass)];
  default: return QVariant();
  }
}

QVariant LogModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
  if (section == 0) return QStringLiteral("State");
  if (section == 1) return QStringLiteral("Message");
  return QVariant();
}
