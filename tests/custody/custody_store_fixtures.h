// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "custody/custody_error.h"
#include "custody/custody_record.h"
#include "custody/custody_store.h"
#include "custody/installation_status.h"
#include "custody_fixtures.h"
#include "security/in_memory_vault.h"
#include "security/key_vault.h"
#include "support/temp_dir.h"

// Fixtures of the custody store tests: a vault that can be scripted to
// fail, and a store over a private checkpoints folder.
namespace elvarin::custody {

inline constexpr double kPromotedAt = 1767225700.5;

// The token of the CustodyError `call` raises; "none" when it raises
// nothing, "other" for anything else. The message must be the token.
template <class Call>
std::string failure_of(Call&& call) {
  try {
    call();
  } catch (const CustodyError& error) {
    EXPECT_EQ(std::string_view(error.what()), to_token(error.code()));
    return std::string(to_token(error.code()));
  } catch (const std::exception& other) {
    return std::string("other: ") + other.what();
  }
  return "none";
}

// An in-memory vault whose calls can fail on demand: every call counted,
// the n-th change (write or delete) failing, or writes to one entry failing
// (and optionally landing first, as a timed-out write that completes later
// does).
// Thread-safe.
class ScriptedVault final : public security::KeyVault {
 public:
  struct Counts {
    int reads = 0;
    int writes = 0;
    int deletes = 0;
    int calls() const { return reads + writes + deletes; }
  };

  // The change numbered `n` (1 for the next write or delete) fails with
  // `failure` and changes nothing.
  void fail_change_number(int n, std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    failing_change_ = counts_.writes + counts_.deletes + n;
    change_number_failure_ = std::move(failure);
  }
  // Every write to `name` fails; with `lands` the value is stored first.
  void fail_writes_to(std::string name, std::exception_ptr failure, bool lands = false) {
    std::lock_guard lock(mutex_);
    write_failures_[std::move(name)] = {std::move(failure), lands};
  }
  void fail_reads(std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    read_failure_ = std::move(failure);
  }
  void fail_deletes_of(std::string name, std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    delete_failures_[std::move(name)] = std::move(failure);
  }
  void heal() {
    std::lock_guard lock(mutex_);
    failing_change_ = 0;
    write_failures_.clear();
    delete_failures_.clear();
    read_failure_ = nullptr;
  }
  Counts counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
  }
  // The stored text of an entry, bypassing counts and failures.
  std::optional<std::string> text(const std::string& name) {
    std::optional<security::SecureBytes> value = store_.get_secret(name);
    return value ? std::optional<std::string>(std::string(value->text())) : std::nullopt;
  }
  void put(const std::string& name, std::string_view value) { store_.set_secret(name, value); }
  void remove(const std::string& name) { store_.delete_secret(name); }

  std::optional<security::SecureBytes> get_secret(std::string_view name) override {
    {
      std::lock_guard lock(mutex_);
      ++counts_.reads;
      if (read_failure_) std::rethrow_exception(read_failure_);
    }
    return store_.get_secret(name);
  }
  void set_secret(std::string_view name, std::string_view value) override {
    std::exception_ptr failure;
    bool lands = false;
    {
      std::lock_guard lock(mutex_);
      ++counts_.writes;
      if (failing_change_ != 0 && counts_.writes + counts_.deletes == failing_change_) failure = change_number_failure_;
      if (const auto found = write_failures_.find(std::string(name)); found != write_failures_.end()) {
        failure = found->second.failure;
        lands = found->second.lands;
      }
    }
    if (!failure || lands) store_.set_secret(name, value);
    if (failure) std::rethrow_exception(failure);
  }
  void delete_secret(std::string_view name) override {
    std::exception_ptr failure;
    {
      std::lock_guard lock(mutex_);
      ++counts_.deletes;
      if (failing_change_ != 0 && counts_.writes + counts_.deletes == failing_change_) failure = change_number_failure_;
      if (const auto found = delete_failures_.find(std::string(name)); found != delete_failures_.end()) {
        failure = found->second;
      }
    }
    if (failure) std::rethrow_exception(failure);
    store_.delete_secret(name);
  }

 private:
  struct WriteFailure {
    std::exception_ptr failure;
    bool lands = false;
  };
  mutable std::mutex mutex_;
  Counts counts_;
  int failing_change_ = 0;
  std::exception_ptr change_number_failure_;
  std::map<std::string, WriteFailure> write_failures_;
  std::map<std::string, std::exception_ptr> delete_failures_;
  std::exception_ptr read_failure_;
  security::InMemoryVault store_;
};

inline std::string entry(std::string_view prefix, const std::string& account = kAccount) {
  return std::string(prefix) + account;
}

// A "uk_only" record, as a pairing install stages it.
inline CustodyRecordFields uk_only_fields() {
  CustodyRecordFields fields;
  fields.account_id = kAccount;
  fields.state = CustodyState::UK_ONLY;
  fields.captured_at = 1767225500.0;
  fields.uk_private = uk();
  fields.uak_seed = uak();
  return fields;
}

// A copy of the fields, secrets cloned (the fields themselves only move).
inline CustodyRecordFields copy_of(const CustodyRecordFields& fields) {
  const auto clone = [](const std::optional<security::SecureBytes>& value) {
    return value ? std::optional(value->clone()) : std::nullopt;
  };
  CustodyRecordFields copy;
  copy.account_id = fields.account_id;
  copy.state = fields.state;
  copy.captured_at = fields.captured_at;
  copy.recovery_secret = clone(fields.recovery_secret);
  copy.uk_private = clone(fields.uk_private);
  copy.uak_seed = clone(fields.uak_seed);
  copy.captured_rrev = fields.captured_rrev;
  copy.captured_blob_digest = fields.captured_blob_digest;
  copy.checkpoint = fields.checkpoint;
  copy.installation = fields.installation;
  copy.ack_outbox = fields.ack_outbox;
  copy.tombstone = fields.tombstone;
  copy.ambiguity_marker = fields.ambiguity_marker;
  copy.key_id = fields.key_id;
  copy.key_epoch = fields.key_epoch;
  copy.custody_unit = clone(fields.custody_unit);
  copy.registration_blob = fields.registration_blob;
  return copy;
}

inline CustodyRecord record_of(CustodyRecordFields&& fields) { return CustodyRecord::make(std::move(fields)); }
inline CustodyRecord record_of(const CustodyRecordFields& fields) { return CustodyRecord::make(copy_of(fields)); }

// The fields with a checkpoint list of checkpoint_entry(last) for each.
inline CustodyRecordFields with_checkpoint_entries(CustodyRecordFields fields, const std::vector<int>& lasts) {
  std::vector<std::vector<std::byte>> entries;
  for (const int last : lasts) entries.push_back(checkpoint_entry(last));
  fields.checkpoint = checkpoint_list(entries);
  return fields;
}

// A record ready to stage for a session (installation staged(session)).
inline CustodyRecord staged_of(const CustodyRecordFields& fields, const std::string& session = kSession) {
  CustodyRecordFields staged = copy_of(fields);
  staged.installation = InstallationStatus::staged(session);
  return CustodyRecord::make(std::move(staged));
}

// A store over a private checkpoints folder whose active account the test
// sets, with a fixed wall clock.
class StoreFixture : public ::testing::Test {
 protected:
  std::unique_ptr<CustodyStore> make_store(CustodyStore::CrashPoint crash_point = {}) {
    CustodyStore::Options options;
    options.active_account = [this] { return active_; };
    options.checkpoints_folder = root();
    options.crash_point = std::move(crash_point);
    options.wall_clock = [] { return kPromotedAt; };
    return std::make_unique<CustodyStore>(vault_, std::move(options));
  }

  std::filesystem::path root() const { return temp_.path() / "checkpoints"; }
  std::filesystem::path folder(const std::string& account = kAccount) const { return root() / account; }

  // The names in the account's folder, sorted; empty when it is missing.
  std::vector<std::string> files(const std::string& account = kAccount) const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& item : std::filesystem::directory_iterator(folder(account), ignored)) {
      names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The container files (32 hex + ".bin") of the account.
  std::vector<std::string> containers(const std::string& account = kAccount) const {
    std::vector<std::string> found;
    for (const std::string& name : files(account)) {
      if (name.size() == 36 && name.ends_with(".bin") && name != "pending_promote.bin") found.push_back(name);
    }
    return found;
  }

  test_support::TempDir temp_;
  std::shared_ptr<ScriptedVault> vault_ = std::make_shared<ScriptedVault>();
  std::optional<std::string> active_ = kAccount;
};

}  // namespace elvarin::custody
