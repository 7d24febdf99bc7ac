/*
 * Sets up a flat list of uniform-height rows. The platform's copy keys become a CopyRequested
 * signal instead of the tree view's own handling.
 */
#include "gui/LogView.h"

#include <QKeyEvent>

#include <algorithm>

LogView::LogView(QWidget* parent) : QTreeView(parent) {
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
}

QList<int> LogView::SelectedRows() const {
  QList<int> rows;
  if (const QItemSelectionModel* selection = selectionModel()) {
    for (const QModelIndex& index : selection->selectedRows()) rows.append(index.row());
  }
  // With nothing selected, the current row stands in, so a copy still has one line to take.
  if (rows.isEmpty() && currentIndex().isValid()) rows.append(currentIndex().row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

void LogView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    emit CopyRequested();
    event->accept();
    return;
  }
  QTreeView::keyPressEvent(event);
}
