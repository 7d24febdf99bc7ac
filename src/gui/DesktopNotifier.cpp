#include "gui/DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace {

// The freedesktop notification service: its bus name, its object and its
// interface, and the action keys of our notice.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kUndo = QStringLiteral("undo");
const QString kShow = QStringLiteral("show");
// -1: the server's own timeout for a notice.
constexpr qint32 kServerTimeout = -1;

} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

void DesktopNotifier::UseBus(const QDBusConnection& bus) {
  if (m_bus && m_listening) {
    m_bus->disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                      SLOT(ActionInvoked(uint, QString)));
    m_bus->disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                      SLOT(NotificationClosed(uint, uint)));
  }
  m_bus = bus;
  m_listening = false;
  m_id = 0;
  m_run.clear();
}

void DesktopNotifier::Listen() {
  if (m_listening) return;
  m_listening = true;
  // The signals are matched on the interface and path only: the service sends
  // them from its unique name, which is not known before it answers.
  m_bus->connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(ActionInvoked(uint, QString)));
  m_bus->connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(NotificationClosed(uint, uint)));
}

void DesktopNotifier::Notify(const QString& line, const QString& run) {
  if (!m_bus) m_bus = QDBusConnection::sessionBus();
  if (!m_bus->isConnected()) return;
  Listen();

  QStringList actions;
  if (!run.isEmpty()) actions << kUndo << QStringLiteral("Undo");
  actions << kShow << QStringLiteral("Show");
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
  call << QStringLiteral("Sorvanto") << m_id << QStringLiteral("sorvanto") << QStringLiteral("Sorvanto") << line
       << actions << QVariantMap() << kServerTimeout;
  // No autostart of a service: a desktop without one shows nothing.
  call.setAutoStartService(false);
  auto* watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, run](QDBusPendingCallWatcher* finished) { NotifyReplied(finished, run); });
}

void DesktopNotifier::NotifyReplied(QDBusPendingCallWatcher* call, const QString& run) {
  call->deleteLater();
  const QDBusPendingReply<uint> reply = *call;
  if (reply.isError()) return; // no service, or one that refused: nothing to show
  m_id = reply.value();
  m_run = run;
}

void DesktopNotifier::ActionInvoked(uint id, const QString& action) {
  if (id == 0 || id != m_id) return; // another program's notice
  if (action == kUndo && !m_run.isEmpty()) {
    emit UndoRequested(m_run);
  } else if (action == kShow) {
    emit ShowRequested(m_run);
  }
}

void DesktopNotifier::NotificationClosed(uint id, uint reason) {
  (void)reason;
  if (id == 0 || id != m_id) return;
  // Gone from the desktop: the next notice is a new one, and a late action
  // of this one no longer counts.
  m_id = 0;
  m_run.clear();
}
