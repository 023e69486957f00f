// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A transient failure while opening is not damage: the open fails, nothing
// is moved aside, and the next open reads every meeting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "sqlite_fault_vfs.h"
#include "store_test_support.h"
#include "support/child_process.h"
#include "support/fd_exhaustion.h"

namespace elvarin::storage {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kIds{"m1", "m2", "m3"};

class OpenFaultTest : public ::testing::Test {
 protected:
  // A healthy database with three meetings and a folder, in `folder`.
  void build_database(const fs::path& folder, bool older_receipt_table = false) {
    {
      EncryptedMeetingStore store(vault_, folder, fixture_.environment());
      for (const std::string& id : kIds) store.save(make_meeting(id));
      store.save_folder(core::Folder{"f1", "Projects", "2026-01-01T00:00:00+00:00", std::nullopt, std::nullopt});
    }
    if (older_receipt_table) {
      // Opening then has to add the wipe_pending column: a write.
      sqlite::Connection connection(folder / EncryptedMeetingStore::kDatabaseFileName, sqlite::OpenMode::kReadWrite);
      connection.exec("DROP TABLE cache_migration");
      connection.exec(
          "CREATE TABLE cache_migration (id TEXT PRIMARY KEY CHECK (id = 'legacy-to-v2'), nonce BLOB NOT NULL, "
          "payload BLOB NOT NULL, retirement_pending INTEGER NOT NULL)");
    }
  }

  // Nothing was moved aside and a healthy open reads everything.
  void expect_intact(const fs::path& folder) {
    EXPECT_TRUE(files_containing(folder, ".corrupt-").empty());
    EncryptedMeetingStore store(vault_, folder, fixture_.environment());
    EXPECT_FALSE(store.consume_cache_reset());
    EXPECT_EQ(store.quarantined_database_path(), std::nullopt);
    EXPECT_EQ(store.meeting_ids(), kIds);
    for (const std::string& id : kIds) EXPECT_EQ(id_of(store.get(id)), id);
    EXPECT_EQ(store.folder_ids(), std::vector<std::string>{"f1"});
  }

  // The open either fails or succeeds without a quarantine.
  void open_once(const fs::path& folder, StoreEnvironment environment) {
    try {
      EncryptedMeetingStore store(vault_, folder, environment);
      EXPECT_FALSE(store.consume_cache_reset());
      EXPECT_EQ(store.quarantined_database_path(), std::nullopt);
    } catch (const std::exception&) {
    }
  }

  StoreFixture fixture_;
  security::InMemoryVault vault_;
};

// Another process in the middle of a write transaction on the database,
// until release(): it then ends without committing, as if killed, leaving
// its journal hot.
class TransactionHolder {
 public:
  TransactionHolder(const fs::path& db, std::string_view begin) {
    if (::pipe(locked_) != 0 || ::pipe(release_) != 0) throw std::runtime_error("pipe");
    pid_ = test_support::start_child([&] {
      ::close(locked_[0]);
      ::close(release_[1]);
      sqlite::Connection connection(db, sqlite::OpenMode::kReadWrite);
      connection.exec(begin);
      connection.exec("UPDATE meetings SET flagged = 1");
      char byte = 1;
      if (::write(locked_[1], &byte, 1) != 1) return 2;
      [[maybe_unused]] const ssize_t ended = ::read(release_[0], &byte, 1);  // until the parent closes its end
      ::_exit(0);                                                            // no rollback, no close
    });
    ::close(locked_[1]);
    ::close(release_[0]);
    char byte = 0;
    if (pid_ <= 0 || ::read(locked_[0], &byte, 1) != 1) throw std::runtime_error("no transaction");
  }
  ~TransactionHolder() { release(); }

  int release() {
    if (pid_ <= 0) return status_;
    ::close(release_[1]);
    ::close(locked_[0]);
    status_ = test_support::wait_child(pid_);
    pid_ = -1;
    return status_;
  }

 private:
  int locked_[2]{-1, -1};
  int release_[2]{-1, -1};
  pid_t pid_ = -1;
  int status_ = -1;
};

TEST_F(OpenFaultTest, AnotherProcessHoldingTheWriteLockFailsTheOpenAndMovesNothing) {
  const fs::path folder = fixture_.path("data");
  build_database(folder);
  TransactionHolder holder(folder / EncryptedMeetingStore::kDatabaseFileName, "BEGIN EXCLUSIVE");
  StoreEnvironment environment = fixture_.environment();
  environment.busy_timeout = std::chrono::milliseconds(20);
  try {
    EncryptedMeetingStore store(vault_, folder, environment);
    ADD_FAILURE() << "opened a database another process holds locked";
  } catch (const sqlite::DatabaseError& failure) {
    EXPECT_EQ(failure.code() & 0xFF, SQLITE_BUSY);
  }
  EXPECT_TRUE(files_containing(folder, ".corrupt-").empty());
  EXPECT_EQ(holder.release(), 0);
  expect_intact(folder);
}

// An interrupted wipe that cannot erase the rows yet (another process is
// writing) must leave that process's journal beside the database: without
// it, the database the intent lives in could not be rolled back.
TEST_F(OpenFaultTest, AWipeThatCannotEraseTheRowsLeavesTheLiveJournalAlone) {
  const fs::path folder = fixture_.path("data");
  build_database(folder);
  const fs::path db = folder / EncryptedMeetingStore::kDatabaseFileName;
  sqlite::Connection(db, sqlite::OpenMode::kReadWrite)
      .exec(
          "INSERT INTO cache_migration (id, nonce, payload, retirement_pending, wipe_pending) "
          "VALUES ('legacy-to-v2', x'', x'', 0, 1)");
  TransactionHolder writer(db, "BEGIN IMMEDIATE");
  ASSERT_TRUE(fs::exists(with_suffix(db, "-journal")));
  StoreEnvironment environment = fixture_.environment();
  environment.busy_timeout = std::chrono::milliseconds(20);
  EXPECT_THROW(EncryptedMeetingStore(vault_, folder, environment), sqlite::DatabaseError);
  EXPECT_TRUE(fs::exists(with_suffix(db, "-journal")));
  EXPECT_TRUE(fs::exists(db));

  EXPECT_EQ(writer.release(), 0);  // leaves its journal hot
  EncryptedMeetingStore store(vault_, folder, fixture_.environment());
  EXPECT_TRUE(store.consume_cache_reset());
  EXPECT_TRUE(store.meeting_ids().empty());
  EXPECT_TRUE(files_containing(folder, ".corrupt-").empty());
}

// UBSan's vptr check needs a pipe the first time it meets a type, which a
// process without descriptors cannot make: meet the failure types first.
void meet_failure_types() {
  try {
    core::raise_os_error("warm-up", EMFILE);
  } catch (const core::OSError& failure) {
    EXPECT_EQ(failure.errno_value(), EMFILE);
  }
  try {
    sqlite::raise(SQLITE_CANTOPEN);
  } catch (const sqlite::DatabaseError& failure) {
    EXPECT_FALSE(failure.reports_damage());
  }
}

TEST_F(OpenFaultTest, RunningOutOfFileDescriptorsFailsTheOpenAndMovesNothing) {
  build_database(fixture_.path("template"));
  meet_failure_types();
  // With a few descriptors left the open gets further each time, until it
  // has all it needs.
  for (int spare = 0; spare <= 8; ++spare) {
    SCOPED_TRACE(spare);
    const fs::path folder = fixture_.path("data-" + std::to_string(spare));
    copy_folder(fixture_.path("template"), folder);
    {
      test_support::FdExhaustion exhausted(spare);
      open_once(folder, fixture_.environment());
    }
    expect_intact(folder);
  }
}

struct InjectedFault {
  std::string name;
  FileOp op;
  int code;
};

void PrintTo(const InjectedFault& value, std::ostream* out) { *out << value.name; }

class InjectedFaultTest : public OpenFaultTest, public ::testing::WithParamInterface<InjectedFault> {};

// One failing call at every point of the open in turn.
TEST_P(InjectedFaultTest, AtAnyCallOfTheOpenMovesNothing) {
  const InjectedFault& injected = GetParam();
  build_database(fixture_.path("template"), true);
  int calls = 0;
  int fail_at = 0;
  FaultVfs vfs;
  vfs.fault = [&](FileOp op, const std::string&) {
    return op == injected.op && ++calls == fail_at ? injected.code : SQLITE_OK;
  };
  {
    copy_folder(fixture_.path("template"), fixture_.path("count"));
    EncryptedMeetingStore counting(vault_, fixture_.path("count"), fixture_.environment());
  }
  const int total = calls;
  ASSERT_GT(total, 0);
  for (fail_at = 1; fail_at <= total; ++fail_at) {
    SCOPED_TRACE(fail_at);
    const fs::path folder = fixture_.path("data-" + std::to_string(fail_at));
    copy_folder(fixture_.path("template"), folder);
    calls = 0;
    open_once(folder, fixture_.environment());
    calls = -1'000'000;  // no further faults
    expect_intact(folder);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, InjectedFaultTest,
                         ::testing::Values(InjectedFault{"ReadIoError", FileOp::kRead, SQLITE_IOERR_READ},
                                           InjectedFault{"ReadOutOfMemory", FileOp::kRead, SQLITE_IOERR_NOMEM},
                                           InjectedFault{"WriteDiskFull", FileOp::kWrite, SQLITE_FULL},
                                           InjectedFault{"WriteIoError", FileOp::kWrite, SQLITE_IOERR_WRITE},
                                           InjectedFault{"SyncIoError", FileOp::kSync, SQLITE_IOERR_FSYNC}),
                         [](const auto& info) { return info.param.name; });

// A companion belongs to its database: both move aside together, or neither
// does. (SQLite itself consumes a rollback journal or a log whose header is
// garbage before the damage shows, so the shared-memory file stands in.)
TEST_F(OpenFaultTest, QuarantineMovesCompanionsWithTheirDatabaseOrNothing) {
  struct Case {
    std::string name;
    int companion_rename_errno;
  };
  for (const Case& c : {Case{"moved", 0}, Case{"companion rename fails", EIO}}) {
    SCOPED_TRACE(c.name);
    const fs::path folder = fixture_.path(c.name);
    fs::create_directories(folder);
    const fs::path db = folder / EncryptedMeetingStore::kDatabaseFileName;
    write_file_bytes(db, std::string(4096, '\x5a'));
    write_file_bytes(with_suffix(db, "-shm"), std::string(512, '\x01'));
    struct CompanionRenameFails final : DatabaseFileSystem {
      int error = 0;
      void rename(const fs::path& from, const fs::path& to) override {
        if (error != 0 && from.string().ends_with("-shm")) core::raise_os_error("injected", error);
        DatabaseFileSystem::rename(from, to);
      }
    } files;
    files.error = c.companion_rename_errno;
    StoreEnvironment environment = fixture_.environment();
    environment.files = &files;
    const std::string suffix = ".corrupt-20260405T070809Z";
    if (c.companion_rename_errno == 0) {
      EncryptedMeetingStore store(vault_, folder, environment);
      EXPECT_EQ(read_file_bytes(with_suffix(db, suffix)), std::string(4096, '\x5a'));
      EXPECT_EQ(read_file_bytes(with_suffix(db, "-shm" + suffix)), std::string(512, '\x01'));
      EXPECT_FALSE(fs::exists(with_suffix(db, "-shm")));
    } else {
      EXPECT_THROW(EncryptedMeetingStore(vault_, folder, environment), sqlite::DatabaseError);
      EXPECT_EQ(read_file_bytes(db), std::string(4096, '\x5a'));
      EXPECT_EQ(read_file_bytes(with_suffix(db, "-shm")), std::string(512, '\x01'));
      EXPECT_TRUE(files_containing(folder, ".corrupt-").empty());
    }
  }
}

}  // namespace
}  // namespace elvarin::storage
