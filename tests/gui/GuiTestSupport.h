#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>

// Answers the modal message boxes that open while it lives: records the text and
// icon of each and presses the given button. Message boxes run their own event
// loop, so the answer comes from a timer that looks for the active modal window.
class MessageBoxAnswerer {
public:
  explicit MessageBoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok) : m_answer(answer) {
    m_poll.setInterval(5);
    QObject::connect(&m_poll, &QTimer::timeout, [this] { Poll(); });
    m_poll.start();
  }

  QStringList texts;
  QList<QMessageBox::Icon> icons;
  QStringList titles;
  // Escape instead of a button (closing the box).
  bool pressEscape = false;

private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box->property("answered").toBool()) {
      return;
    }
    box->setProperty("answered", true);
    texts.append(box->text());
    icons.append(box->icon());
    titles.append(box->windowTitle());
    if (pressEscape) {
      box->reject();
    } else if (QAbstractButton* button = box->button(m_answer)) {
      button->click();
    } else {
      box->reject();
    }
  }

  QMessageBox::StandardButton m_answer;
  QTimer m_poll;
};

// Runs the action once the next modal dialog's event loop is running.
inline void WhenModal(std::function<void()> action) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, action] {
    if (QApplication::activeModalWidget() && !qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      action();
    }
  });
  timer->start();
}
