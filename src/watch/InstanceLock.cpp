#include "watch/InstanceLock.h"

#include "settings/Settings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

InstanceLock::InstanceLock() {
  const QString folder = QFileInfo(SettingsFilePath()).absolutePath();
  QDir().mkpath(folder);
  m_lock = std::make_unique<QLockFile>(folder + QStringLiteral("/Sorvanto.lock"));
  m_lock->setStaleLockTime(0); // only a dead owner makes the lock stale
}

bool InstanceLock::TryLock() {
  if (m_lock->tryLock(0)) return true;
  // A program killed between making the lock file and writing its owner into
  // it leaves a file that names no one; with no stale time that lock would
  // hold forever. Written in one go right after it is made, a lock that still
  // names no one some seconds later is abandoned.
  constexpr qint64 kUnnamedLockSeconds = 5;
  qint64 pid = 0;
  QString host;
  QString application;
  const QFileInfo file(m_lock->fileName());
  if (file.exists() && !m_lock->getLockInfo(&pid, &host, &application) &&
      file.lastModified().secsTo(QDateTime::currentDateTime()) > kUnnamedLockSeconds) {
    m_lock->removeStaleLockFile();
    return m_lock->tryLock(0);
  }
  return false;
}

QString InstanceLock::AlreadyRunningMessage() {
  return QStringLiteral("Sorvanto is already watching for this user; only one may run at a time.");
}

QString InstanceLock::RefusalMessage() const {
  qint64 pid = 0;
  QString host;
  QString application;
  // A lock taken on another machine (a shared home folder) names a process that
  // is not ours to look at.
  if (m_lock->getLockInfo(&pid, &host, &application) && pid > 0 && host == QSysInfo::machineHostName()) {
    QFile cgroup(QStringLiteral("/proc/%1/cgroup").arg(pid));
    if (cgroup.open(QIODevice::ReadOnly) && InServiceCgroup(cgroup.readAll())) {
      return QStringLiteral(
          "Sorvanto is already watching for this user as the user service (sorvanto.service); only one may run "
          "at a time. To watch in the window instead, stop the service: systemctl --user stop sorvanto");
    }
  }
  return AlreadyRunningMessage();
}

bool InstanceLock::InServiceCgroup(const QByteArray& cgroupText) {
  // Each line is "hierarchy-ID:controllers:path"; the path may go on below the
  // unit's own group when it delegates, so any part of it may name the unit.
  for (const QByteArray& line : cgroupText.split('\n')) {
    const qsizetype second = line.indexOf(':', line.indexOf(':') + 1);
    if (second < 0) continue;
    for (const QByteArray& part : line.mid(second + 1).split('/')) {
      if (part == "sorvanto.service") return true;
    }
  }
  return false;
}
