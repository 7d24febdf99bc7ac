/*
 * Turns SIGINT and SIGTERM into a Qt signal. The handler writes one byte into one end of a socket
 * pair. A QSocketNotifier on the other end wakes the event loop, and OnReadable drains the bytes
 * and emits Terminated. g_fds is shared by every instance.
 */
#include "watch/SignalWatcher.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

namespace {

int g_fds[2] = {-1, -1};

extern "C" void OnSignal(int) {
  const char byte = 1;
  // Nothing else is safe in a signal handler; a full pipe already wakes the loop.
  [[maybe_unused]] const ssize_t n = ::write(g_fds[0], &byte, 1);
}

} // namespace

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent) {
  // If the pair cannot be made, no handler is installed and both signals keep their default
  // action. The non-blocking write keeps the handler from ever blocking on a full buffer.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0) return;
  m_notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatcher::OnReadable);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

// Puts back the default actions, so a later signal no longer writes into the pair.
SignalWatcher::~SignalWatcher() {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
}

void SignalWatcher::OnReadable() {
  char buffer[16];
  // Reads until the socket is empty, so the notifier does not fire again. Several signals yield
  // one Terminated.
  while (::read(g_fds[1], buffer, sizeof buffer) > 0) {}
  emit Terminated();
}
