#pragma once

#include <QTreeView>

// The log's view: a flat list of rows of one height, laid out without asking
// every row for its size. Ctrl+C (the platform's copy keys) asks for the
// selected lines to be copied whole rather than the current cell's shown text.
class LogView : public QTreeView {
  Q_OBJECT
public:
  explicit LogView(QWidget* parent = nullptr);

  // The selected rows, in order; the current row when none is selected.
  QList<int> SelectedRows() const;

signals:
  void CopyRequested();

protected:
  void keyPressEvent(QKeyEvent* event) override;
};
