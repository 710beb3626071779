// Advisory locks that keep two processes from computing the same thing at once: a `run` holds the
// lock of its batch folder (DIR/batch.lock) for as long as it works, and each asteroid is computed
// under the lock of its folder (DIR/asteroids/KEY/worker.lock), which is what Slurm tasks rely on.
// The locks are flock(2) locks: they are released when the process holding them ends, however it
// ends, so a killed run never leaves a batch locked. The lock files stay (removing one while
// another process opens it would let two processes lock different files of one name).
#pragma once
#include <string>

#include "batch/error.h"

// The lock is held by another process; the message names the folder and that process.
class LockBusy : public BatchError {
 public:
  using BatchError::BatchError;
};

class FileLock {
 public:
  // Takes the lock of the file (created when missing) without waiting and records this process's
  // id in it. Throws LockBusy when another process holds it ("<what>: <holder> is running (process
  // N)"), BatchError when the file cannot be opened.
  FileLock(const std::string& file, const std::string& what, const std::string& holder);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // True when some process holds the lock of the file now (false when it is missing).
  static bool held(const std::string& file);

 private:
  int fd_ = -1;
};
