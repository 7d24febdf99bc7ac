#include "watch/InstanceLock.h"

#include "settings/Settings.h"

#include <QDir>
#include <QFileInfo>

InstanceLock::InstanceLock() {
  const QString folder = QFileInfo(SettingsFilePath()).absolutePath();
  QDir().mkpath(folder);
  m_lock = std::make_unique<QLockFile>(folder + QStringLiteral("/Sorvanto.lock"));
  m_lock->setStaleLockTime(0); // only a dead owner makes the lock stale
}

bool InstanceLock::TryLock() { return m_lock->tryLock(0); }

QString InstanceLock::AlreadyRunningMessage() {
  return QStringLiteral("Sorvanto is already watching for this user; only one may run at a time.");
}
