// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sqlite_fault_vfs.h"

#include <stdexcept>

namespace elvarin::storage {
namespace {

// Our file record; the default VFS's own record follows it in the block
// SQLite allocates (szOsFile covers both).
struct FaultFile {
  // Has to stay the first member: SQLite only knows the sqlite3_file pointer it allocated, and
  // as_fault casts that same address back to the whole record.
  sqlite3_file base;
  // Set by vfs_open, so that the file methods, which are handed no sqlite3_vfs, can still reach
  // `fault` and `skip_syncs`.
  const FaultVfs* owner;
  const char* name;  // valid until xClose, as SQLite promises; null for temporaries
  // One whole FaultFile past this one, which is exactly the offset the constructor reserves by
  // adding sizeof(FaultFile) to the default VFS's szOsFile. The two must change together, or the
  // inner record would run past SQLite's block.
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

FaultFile* as_fault(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file); }
// The method table is read from the inner record, where the default VFS's xOpen put it, so this
// may be used only on a file whose inner open set pMethods.
const sqlite3_io_methods& real_methods(sqlite3_file* file) { return *as_fault(file)->real()->pMethods; }

// Closes the inner file without asking `fault`; the block holding both records belongs to SQLite
// and is not freed here.
int file_close(sqlite3_file* file) { return real_methods(file).xClose(as_fault(file)->real()); }

int file_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  FaultFile* f = as_fault(file);
  // SQLITE_OK is 0, so any other answer leaves through this return before the real file is
  // touched. An answer of SQLITE_IOERR_READ reaches SQLite as if the disk had failed, with the
  // buffer left unfilled.
  if (const int code = f->owner->check(FileOp::kRead, f->name)) return code;
  return real_methods(file).xRead(f->real(), buffer, amount, offset);
}

int file_write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  FaultFile* f = as_fault(file);
  // A refused write changes no byte on disk: with SQLITE_FULL as the answer, SQLite sees a full
  // disk and the file keeps its former content.
  if (const int code = f->owner->check(FileOp::kWrite, f->name)) return code;
  return real_methods(file).xWrite(f->real(), buffer, amount, offset);
}

int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
  FaultFile* f = as_fault(file);
  if (const int code = f->owner->check(FileOp::kTruncate, f->name)) return code;
  return real_methods(file).xTruncate(f->real(), size);
}

int file_sync(sqlite3_file* file, int flags) {
  FaultFile* f = as_fault(file);
  // `fault` is asked before skip_syncs is looked at, so a test that skips the syncs can still
  // count them or make one fail.
  if (const int code = f->owner->check(FileOp::kSync, f->name)) return code;
  if (f->owner->skip_syncs) return SQLITE_OK;
  return real_methods(file).xSync(f->real(), flags);
}

int file_size(sqlite3_file* file, sqlite3_int64* size) {
  return real_methods(file).xFileSize(as_fault(file)->real(), size);
}
// Locks are taken on the inner record, because the default VFS keeps its lock state there;
// contention between connections therefore behaves as it does without this layer.
int file_lock(sqlite3_file* file, int level) { return real_methods(file).xLock(as_fault(file)->real(), level); }
int file_unlock(sqlite3_file* file, int level) { return real_methods(file).xUnlock(as_fault(file)->real(), level); }
int file_check_reserved(sqlite3_file* file, int* out) {
  return real_methods(file).xCheckReservedLock(as_fault(file)->real(), out);
}
int file_control(sqlite3_file* file, int op, void* arg) {
  return real_methods(file).xFileControl(as_fault(file)->real(), op, arg);
}
int file_sector_size(sqlite3_file* file) { return real_methods(file).xSectorSize(as_fault(file)->real()); }
int file_device(sqlite3_file* file) { return real_methods(file).xDeviceCharacteristics(as_fault(file)->real()); }
int file_shm_map(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  return real_methods(file).xShmMap(as_fault(file)->real(), page, size, extend, out);
}
int file_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  return real_methods(file).xShmLock(as_fault(file)->real(), offset, n, flags);
}
void file_shm_barrier(sqlite3_file* file) { real_methods(file).xShmBarrier(as_fault(file)->real()); }
int file_shm_unmap(sqlite3_file* file, int delete_flag) {
  return real_methods(file).xShmUnmap(as_fault(file)->real(), delete_flag);
}
int file_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return real_methods(file).xFetch(as_fault(file)->real(), offset, amount, out);
}
int file_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return real_methods(file).xUnfetch(as_fault(file)->real(), offset, page);
}

// Version 3, like the default unix VFS whose methods these forward to.
const sqlite3_io_methods kMethods = {
    3,
    file_close,
    file_read,
    file_write,
    file_truncate,
    file_sync,
    file_size,
    file_lock,
    file_unlock,
    file_check_reserved,
    file_control,
    file_sector_size,
    file_device,
    file_shm_map,
    file_shm_lock,
    file_shm_barrier,
    file_shm_unmap,
    file_fetch,
    file_unfetch,
};

// Undoes the constructor's `pAppData = this`; it holds only for the sqlite3_vfs that a FaultVfs
// registered.
FaultVfs& owner_of(sqlite3_vfs* vfs) { return *static_cast<FaultVfs*>(vfs->pAppData); }

int vfs_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  FaultVfs& self = owner_of(vfs);
  FaultFile* f = as_fault(file);
  // Cleared before the inner open, so that a failure which leaves no inner methods also leaves
  // none here and SQLite does not call xClose on an unopened file.
  f->base.pMethods = nullptr;
  f->owner = &self;
  f->name = name;
  // The default VFS is passed its own sqlite3_vfs, not ours, since it may read its own pAppData;
  // the forwarding functions below do the same.
  const int code = self.real()->xOpen(self.real(), name, f->real(), flags, out_flags);
  // SQLite calls xClose whenever pMethods is set, also after a failed open.
  if (f->real()->pMethods != nullptr) f->base.pMethods = &kMethods;
  // Told only after a successful open, when the file already exists, so the callback can inspect
  // it on disk. Temporary files have a null name and are not reported.
  if (code == SQLITE_OK && name != nullptr && self.opened) self.opened(name);
  return code;
}

int vfs_delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  FaultVfs& self = owner_of(vfs);
  // A removal refused by `fault` returns here, so `deleted` does not hear of it and the file
  // stays.
  if (const int code = self.check(FileOp::kDelete, name)) return code;
  // Runs before the real removal: it records what SQLite asked for, whatever result xDelete then
  // gives.
  if (self.deleted) self.deleted(name != nullptr ? std::string(name) : std::string(), sync_dir != 0);
  return self.real()->xDelete(self.real(), name, sync_dir);
}

int vfs_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return owner_of(vfs).real()->xAccess(owner_of(vfs).real(), name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return owner_of(vfs).real()->xFullPathname(owner_of(vfs).real(), name, size, out);
}
void* vfs_dl_open(sqlite3_vfs* vfs, const char* name) {
  return owner_of(vfs).real()->xDlOpen(owner_of(vfs).real(), name);
}
void vfs_dl_error(sqlite3_vfs* vfs, int size, char* out) {
  owner_of(vfs).real()->xDlError(owner_of(vfs).real(), size, out);
}
void (*vfs_dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return owner_of(vfs).real()->xDlSym(owner_of(vfs).real(), handle, symbol);
}
void vfs_dl_close(sqlite3_vfs* vfs, void* handle) { owner_of(vfs).real()->xDlClose(owner_of(vfs).real(), handle); }
int vfs_randomness(sqlite3_vfs* vfs, int size, char* out) {
  return owner_of(vfs).real()->xRandomness(owner_of(vfs).real(), size, out);
}
int vfs_sleep(sqlite3_vfs* vfs, int micros) { return owner_of(vfs).real()->xSleep(owner_of(vfs).real(), micros); }
int vfs_current_time(sqlite3_vfs* vfs, double* out) {
  return owner_of(vfs).real()->xCurrentTime(owner_of(vfs).real(), out);
}
int vfs_last_error(sqlite3_vfs* vfs, int size, char* out) {
  return owner_of(vfs).real()->xGetLastError(owner_of(vfs).real(), size, out);
}
int vfs_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return owner_of(vfs).real()->xCurrentTimeInt64(owner_of(vfs).real(), out);
}

}  // namespace

// A null name finds the current default VFS. The lookup has to come before the registration below,
// or it could not tell the underlying VFS from this one.
FaultVfs::FaultVfs() : real_(sqlite3_vfs_find(nullptr)) {
  if (real_ == nullptr) throw std::runtime_error("no default SQLite VFS");
  // Version 2 is the first with xCurrentTimeInt64 and ends there, so SQLite does not look for the
  // system-call methods of version 3, which stay null.
  vfs_.iVersion = 2;
  vfs_.szOsFile = static_cast<int>(sizeof(FaultFile)) + real_->szOsFile;
  vfs_.mxPathname = real_->mxPathname;
  vfs_.zName = "elvarin-fault-test";
  vfs_.pAppData = this;
  vfs_.xOpen = vfs_open;
  vfs_.xDelete = vfs_delete;
  vfs_.xAccess = vfs_access;
  vfs_.xFullPathname = vfs_full_pathname;
  vfs_.xDlOpen = vfs_dl_open;
  vfs_.xDlError = vfs_dl_error;
  vfs_.xDlSym = vfs_dl_sym;
  vfs_.xDlClose = vfs_dl_close;
  vfs_.xRandomness = vfs_randomness;
  vfs_.xSleep = vfs_sleep;
  vfs_.xCurrentTime = vfs_current_time;
  vfs_.xGetLastError = vfs_last_error;
  vfs_.xCurrentTimeInt64 = vfs_current_time_int64;
  // The 1 makes this the default, so connections opened without naming a VFS come through here.
  // SQLite keeps the pointer to vfs_ rather than a copy, which is why the class cannot be copied.
  sqlite3_vfs_register(&vfs_, 1);
}

// Connections must be closed by now: their file records still point at this object through
// `owner`, and SQLite at vfs_.
FaultVfs::~FaultVfs() {
  sqlite3_vfs_unregister(&vfs_);
  // Unregistering the default picks an arbitrary successor; name ours.
  sqlite3_vfs_register(real_, 1);
}

// With no callback set, each call is let through. A null name becomes an empty string, because
// building a std::string from a null pointer is undefined.
int FaultVfs::check(FileOp op, const char* file) const {
  if (!fault) return SQLITE_OK;
  return fault(op, file != nullptr ? std::string(file) : std::string());
}

}  // namespace elvarin::storage
