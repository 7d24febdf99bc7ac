#pragma once

#include "watch/Host.h"

#include <QDialog>

class QLabel;
class QPushButton;

// Duplicates=ask: a song arrived that the library holds already. The dialog
// shows both files (name, folder as a tooltip, facts) and why one of them is
// suggested, and asks which stays: both, the new copy, or the library's. The
// suggested button is the default; closing the dialog (Escape, the title
// bar's button) keeps both, which changes nothing that cannot be changed later.
class DuplicateDialog : public QDialog {
  Q_OBJECT
public:
  explicit DuplicateDialog(const DuplicateQuestion& question, QWidget* parent = nullptr);

  // The choice made; KeepBoth until a button other than "Keep both" is pressed.
  DuplicateAnswer Answer() const { return m_answer; }

private:
  QWidget* CreateCopy(const char* name, const QString& caption, const QString& path, const QString& facts);
  void Choose(DuplicateAnswer answer);

  DuplicateAnswer m_answer = DuplicateAnswer::KeepBoth;
  QPushButton* bKeepBoth = nullptr;
  QPushButton* bKeepNewcomer = nullptr;
  QPushButton* bKeepLibraryCopy = nullptr;
};
