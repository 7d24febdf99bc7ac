#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal on the event loop (through a
// self-pipe), so that both the window and the headless watch close the usual way
// and write their totals.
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
