/*
 * Lets a second start hand off to the running window over a local socket. SocketPath picks the
 * socket file, Listen serves it from the lock holder, and AskToShow is the second start's side: it
 * sends "show\n" and waits for "shown\n". The server handles one line of at most 64 bytes per
 * connection.
 */
#include "gui/RunningWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace {

const QByteArray kShow = QByteArrayLiteral("show\n");
const QByteArray kShown = QByteArrayLiteral("shown\n");

} // namespace

RunningWindow::RunningWindow(QObject* parent) : QObject(parent) {}

QString RunningWindow::SocketPath() {
  // Only XDG_RUNTIME_DIR: the temporary folder Qt falls back on is shared.
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // The path is empty unless the runtime folder is set, is a folder and belongs to this user;
  // callers then skip the socket.
  if (runtime.isEmpty() || !QFileInfo(runtime).isDir() || QFileInfo(runtime).ownerId() != ::getuid()) return QString();
  return QDir(runtime).filePath(QStringLiteral("sorvanto-window"));
}

bool RunningWindow::Listen() {
  const QString path = SocketPath();
  if (path.isEmpty()) return false;
  m_server = new QLocalServer(this);
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  // The lock is ours: a socket still there is one a crashed run left.
  QLocalServer::removeServer(path);
  if (!m_server->listen(path)) return false;
  connect(m_server, &QLocalServer::newConnection, this, [this] {
    // One newConnection signal may cover several queued peers, so all of them are taken.
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
        // A partial line waits for more data. A peer with over 64 bytes and no newline is dropped.
        if (!peer->canReadLine()) {
          if (peer->bytesAvailable() > 64) peer->abort(); // no request is that long
          return;
        }
        if (peer->readLine(64) == kShow) {
          emit ShowRequested();
          peer->write(kShown);
          peer->flush();
        }
        // Every peer is disconnected after its first line, so any reply goes out before the close,
        // and the disconnected signal then deletes the socket.
        peer->disconnectFromServer();
      });
    }
  });
  return true;
}

bool RunningWindow::AskToShow(int timeoutMs) {
  const QString path = SocketPath();
  if (path.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(kShow);
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  // The loop gives up on a timeout or on an overlong reply with no newline.
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(timeoutMs)) return false;
    if (socket.bytesAvailable() > 64) return false;
  }
  return socket.readLine(64) == kShown;
}
