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

private:
  std::unique_ptr<QLockFile> m_lock;
};
