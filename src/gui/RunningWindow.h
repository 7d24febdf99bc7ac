#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// A second start of the window shows the first one instead: the running window
// listens on a local socket in the user's runtime folder (XDG_RUNTIME_DIR, which
// only the user may enter; the socket itself is the user's alone), and a second
// start that finds the lock taken asks it there to show itself. The only request
// is "show"; anything else is ignored.
class RunningWindow : public QObject {
  Q_OBJECT
public:
  explicit RunningWindow(QObject* parent = nullptr);

  // Listens; called by the holder of the instance lock only, so that a socket
  // left by a crashed run can be taken over. False when it cannot listen (no
  // runtime folder): a second start then says that Sorvanto runs, as before.
  bool Listen();
  // Asks a running window to show itself; true when it said it did. Waits at
  // most timeoutMs.
  static bool AskToShow(int timeoutMs = 2000);
  // The socket's path; empty without a runtime folder.
  static QString SocketPath();

signals:
  // A second start asked the window to show itself.
  void ShowRequested();

private:
  QLocalServer* m_server = nullptr;
};
