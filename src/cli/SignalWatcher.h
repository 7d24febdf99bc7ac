#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal on the event loop (through a
// self-pipe), so that the headless watch closes the way the window does.
class SignalWatcher : public QObject {
  Q_OBJECT
public:
  explicit SignalWatcher(QObject* parent = nullptr);
  ~SignalWatcher() override;

signals:
  void Terminated();

private:
  void OnReadable();
  QSocketNotifier* m_notifier = nullptr;
};
