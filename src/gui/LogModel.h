#pragma once

#include "watch/LogState.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QIcon>
#include <QList>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// The activity log of the main window as a model of two columns, State and
// Message. Lines are queued as they come and handed to the view in batches: at
// the next pass of the event loop when the last batch is ~100 ms old, else when
// it is, so that a busy watch adds at most ten batches a second, each one
// insertion, and no line already shown is laid out again. The log keeps the
// newest MaxRows lines; the oldest go in blocks of a tenth of that.
class LogModel : public QAbstractTableModel {
  Q_OBJECT
public:
  // The whole message, for the tooltip and the details pane (Qt::ToolTipRole
  // gives it as well), and the pass of the watch that wrote the line, when a
  // pass was running (an unsigned 64-bit number, else invalid); for a line of
  // an earlier run shown again from the journal, that run (a QString, else
  // invalid).
  enum Role { MessageRole = Qt::UserRole, PassRole, RunRole };

  static constexpr int kDefaultMaxRows = 100000;
  static constexpr int kBatchMilliseconds = 100;

  explicit LogModel(QList<QIcon> stateIcons, QObject* parent = nullptr);

  // Queues a line; pass < 0: written outside a pass.
  void Append(LogState state, const QString& message, std::int64_t pass = -1);
  // Queues a line of an earlier run, shown again from the journal: it is drawn
  // dimmed and names its run.
  void AppendEarlier(LogState state, const QString& message, const std::string& run);
  // Hands every queued line to the view now.
  void Flush();
  // Drops every line, shown or queued.
  void Clear();
  int PendingCount() const { return static_cast<int>(m_pending.size()); }
  int MaxRows() const { return m_maxRows; }
  void SetMaxRows(int rows);

  // The line as text, "State<TAB>Message", as the headless watch prints it.
  QString LineText(int row) const;
  QString Message(int row) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
  // Around each batch: the view decides before it whether to follow the end.
  void BatchAboutToBeAdded();
  void BatchAdded();

private:
  struct Line {
    QString message;
    std::int64_t pass; // for an earlier line, its run's place in m_earlierRuns
    LogState state;
    bool earlier = false;
  };
  void Schedule();

  QList<QIcon> m_icons;
  std::deque<Line> m_lines;
  std::vector<Line> m_pending;
  std::vector<QString> m_earlierRuns;
  int m_maxRows = kDefaultMaxRows;
  QTimer m_batch;
  QElapsedTimer m_sinceBatch;
};
