#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

class QDBusPendingCallWatcher;

// The desktop notification at the end of a pass that changed anything: its line
// under the title "Sorvanto", with "Undo" (the pass's run) and "Show" (the
// window). It speaks the freedesktop.org Desktop Notifications protocol
// (org.freedesktop.Notifications on the session bus) and replaces its previous
// notice, so that a busy evening leaves one, not a pile. Every call is
// asynchronous: where there is no session bus or no notification service,
// nothing is shown, nothing waits and nothing is said.
class DesktopNotifier : public QObject {
  Q_OBJECT
public:
  explicit DesktopNotifier(QObject* parent = nullptr);

  // The bus the notices go to; without this, the session bus, taken at the
  // first notice (so that a window never waits for a bus it does not use).
  void UseBus(const QDBusConnection& bus);

  // Shows line as the newest notice. run is the journal run of the pass; "Undo"
  // is offered only when there is one.
  void Notify(const QString& line, const QString& run);

  // The notice shown now, as the service numbered it (0: none).
  uint ShownId() const { return m_id; }

signals:
  // The user chose "Undo" or "Show" on the notice of the pass that wrote run.
  void UndoRequested(const QString& run);
  void ShowRequested(const QString& run);

private slots:
  void ActionInvoked(uint id, const QString& action);
  void NotificationClosed(uint id, uint reason);

private:
  void NotifyReplied(QDBusPendingCallWatcher* call, const QString& run);
  // Connects the two signals of the service once per bus.
  void Listen();

  std::optional<QDBusConnection> m_bus;
  bool m_listening = false;
  // The notice shown now and the run its "Undo" takes back.
  uint m_id = 0;
  QString m_run;
};
