#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

// One watching Sorvanto (the window or `sorvanto watch`) per user: a lock file
// beside the settings file. A lock left by a crashed run is taken over.
class InstanceLock {
public:
  InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // True when this process now holds the lock.
  bool TryLock();
  // The message for a second instance.
  static QString AlreadyRunningMessage();
  // The message for a refused TryLock: when the holder runs as the systemd user
  // service, it says so and how to stop it, since a user who started the window
  // may not know that a service is watching.
  QString RefusalMessage() const;
  // Whether the text of /proc/PID/cgroup puts that process in the user
  // service's unit, sorvanto.service (cgroup v2 or the v1 systemd hierarchy).
  static bool InServiceCgroup(const QByteArray& cgroupText);

private:
  std::unique_ptr<QLockFile> m_lock;
};
