/*
 * Builds the modal dialog that asks which of two copies of a song stays. The constructor lays out
 * the question, one block per copy made by CreateCopy, an optional reason and three buttons. Each
 * button calls Choose, which stores its answer and accepts the dialog. The button matching the
 * question's suggestion becomes the default, and the answer stays KeepBoth when the dialog is
 * closed without a button.
 */
#include "gui/DuplicateDialog.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Plain text, so a name holding "<b>" shows as typed; selectable, so a path can be copied;
// wrapped, so long paths do not widen the dialog.
QLabel* NewLabel(const char* name, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setWordWrap(true);
  return label;
}

} // namespace

DuplicateDialog::DuplicateDialog(const DuplicateQuestion& question, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmDuplicate"));
  setWindowTitle(QStringLiteral("The same song twice"));
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(NewLabel("lblQuestion",
                             QStringLiteral("A song arrived that the library holds already. Which copy stays?"), this));
  layout->addWidget(CreateCopy("New", QStringLiteral("New copy:"), question.NewcomerPath, question.NewcomerFacts));
  layout->addWidget(
      CreateCopy("Library", QStringLiteral("In the library:"), question.LibraryPath, question.LibraryFacts));
  // The reason line appears only when the question carries one.
  if (!question.Reason.isEmpty())
    layout->addWidget(NewLabel("lblReason", QStringLiteral("Suggested: ") + question.Reason, this));

  bKeepBoth = new QPushButton(QStringLiteral("Keep both"), this);
  bKeepBoth->setObjectName(QStringLiteral("bKeepBoth"));
  bKeepBoth->setToolTip(QStringLiteral("Both stay; the new copy is filed under a \"(Double ID)\" name."));
  bKeepNewcomer = new QPushButton(QStringLiteral("Keep the new copy"), this);
  bKeepNewcomer->setObjectName(QStringLiteral("bKeepNewcomer"));
  bKeepNewcomer->setToolTip(QStringLiteral("The new copy takes the library's place; the library's copy goes."));
  bKeepLibraryCopy = new QPushButton(QStringLiteral("Keep the library copy"), this);
  bKeepLibraryCopy->setObjectName(QStringLiteral("bKeepLibraryCopy"));
  bKeepLibraryCopy->setToolTip(QStringLiteral("The library stays as it is; the new copy goes."));
  connect(bKeepBoth, &QPushButton::clicked, this, [this] { Choose(DuplicateAnswer::KeepBoth); });
  connect(bKeepNewcomer, &QPushButton::clicked, this, [this] { Choose(DuplicateAnswer::KeepNewcomer); });
  connect(bKeepLibraryCopy, &QPushButton::clicked, this, [this] { Choose(DuplicateAnswer::KeepLibraryCopy); });
  // The suggested button answers Enter, whichever button has the focus.
  for (QPushButton* button : {bKeepBoth, bKeepNewcomer, bKeepLibraryCopy}) button->setAutoDefault(false);
  // Only the button of the suggested answer is made the default.
  switch (question.Suggested) {
  case DuplicateAnswer::KeepNewcomer: bKeepNewcomer->setDefault(true); break;
  case DuplicateAnswer::KeepLibraryCopy: bKeepLibraryCopy->setDefault(true); break;
  case DuplicateAnswer::KeepBoth: bKeepBoth->setDefault(true); break;
  }

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(bKeepBoth);
  buttons->addWidget(bKeepNewcomer);
  buttons->addWidget(bKeepLibraryCopy);
  layout->addLayout(buttons);
  // The dialog takes its layout's size and cannot be resized, so the wrapped labels always fit.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

// A block with a caption, the bold file name with the full path as tooltip, the folder and the
// facts. name sets the object names: "New" gives lblNewName, lblNewFolder and lblNewFacts.
QWidget* DuplicateDialog::CreateCopy(const char* name, const QString& caption, const QString& path,
                                     const QString& facts) {
  auto* box = new QWidget(this);
  auto* layout = new QVBoxLayout(box);
  // No margins, so the block lines up with the question label above it.
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel(caption, box));
  // The temporary byte array lives until the end of the statement, and setObjectName has copied
  // the name by then.
  QLabel* file = NewLabel(QStringLiteral("lbl%1Name").arg(QLatin1String(name)).toLatin1().constData(),
                          QFileInfo(path).fileName(), box);
  file->setToolTip(path);
  QFont bold = file->font();
  bold.setBold(true);
  file->setFont(bold);
  layout->addWidget(file);
  layout->addWidget(NewLabel(QStringLiteral("lbl%1Folder").arg(QLatin1String(name)).toLatin1().constData(),
                             QFileInfo(path).path(), box));
  layout->addWidget(NewLabel(QStringLiteral("lbl%1Facts").arg(QLatin1String(name)).toLatin1().constData(), facts, box));
  return box;
}

// The answer is stored before accept, so Answer holds it as soon as exec returns.
void DuplicateDialog::Choose(DuplicateAnswer answer) {
  m_answer = answer;
  accept();
}
