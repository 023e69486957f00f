// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <sqlite3.h>

#include <functional>
#include <string>

namespace elvarin::storage {

enum class FileOp { kRead, kWrite, kTruncate, kSync, kDelete };

// An SQLite VFS over the default one, made the default for the object's
// life, so every connection the store opens goes through it. Before each
// read, write, truncate, sync and file removal it asks `fault`; an answer
// other than SQLITE_OK is returned to SQLite instead of doing the call
// (SQLITE_IOERR_READ, SQLITE_FULL, SQLITE_IOERR_NOMEM...). `opened` hears
// the name of every named file SQLite opens (databases and journals).
// Set the callbacks while no connection is open; one object at a time.
class FaultVfs {
 public:
  using Fault = std::function<int(FileOp op, const std::string& file)>;

  FaultVfs();
  ~FaultVfs();
  FaultVfs(const FaultVfs&) = delete;
  FaultVfs& operator=(const FaultVfs&) = delete;

  Fault fault;
  std::function<void(const std::string& file)> opened;
  // `deleted` hears every removal SQLite makes, with whether it asked for
  // the folder to be synced after it.
  std::function<void(const std::string& file, bool sync_folder)> deleted;
  // A kill, unlike a power cut, loses nothing the kernel already holds, so
  // tests of kills may skip the (slow) syncs after asking `fault`.
  bool skip_syncs = false;

  // Internal: the answer of `fault` for one call.
  int check(FileOp op, const char* file) const;
  sqlite3_vfs* real() const noexcept { return real_; }

 private:
  sqlite3_vfs* real_;
  sqlite3_vfs vfs_{};
};

}  // namespace elvarin::storage
