// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sealing/first_run_protection.h"
#include "support/fault_vault.h"

namespace elvarin::sealing {

// In-memory fakes through which tests steer custody, sealing and the recovery copy by setting
// public members. FakeFirstRunServices acts as a small state machine: enrol() makes the words
// PENDING, confirm() makes them FULL, and the sealing actions move the stage from MIGRATING
// through SEALED to V2_READY. Logged calls are recorded before an injected failure is thrown, so a
// call that fails is still counted.
inline constexpr const char* kFirstRunAccount = "0190b5a8-7b1e-7c3d-9f00-000000000001";
// A second account to sign in while a model still belongs to the first one.
inline constexpr const char* kFirstRunOther = "0190b5a8-7b1e-7c3d-9f00-000000000002";

// Keeps its own copy of the id, so the view it returns stays valid as long as the handle lives.
class TestEnrolmentHandle final : public EnrolmentHandle {
 public:
  explicit TestEnrolmentHandle(std::string account) : account_(std::move(account)) {}
  std::string_view account_id() const override { return account_; }

 private:
  std::string account_;
};

// The host's custody and sealing services in memory: a stage that the
// sealing actions move on, words custody and its acknowledgement, and a
// log of every call. Every member can be made to fail through `fail`.
class FakeFirstRunServices final : public FirstRunServices {
 public:
  std::recursive_mutex* action_lock() override { return &lock; }
  LocalCustody local() override {
    call("local");
    return local_custody;
  }
  std::optional<LocalVerdict> local_verdict() override {
    call("local_verdict");
    return verdict;
  }
  bool org_blocked() override { return organisation_blocked; }
  // Only logs. The stage changes through the sealing actions or by a test setting it.
  void refresh() override { call("refresh"); }
  // Needs both the stage and the flag, so a test can show UNAVAILABLE without the service having
  // said so.
  bool sealing_unavailable() override { return current_stage == StageKind::UNAVAILABLE && heard_unavailable; }
  StageKind stage() override {
    call("stage");
    return current_stage;
  }
  std::optional<custody::BackupAck> backup_ack(std::string_view) override {
    call("backup_ack");
    return ack;
  }
  WordsCustody words_custody(std::string_view) override {
    call("words_custody");
    return words;
  }
  // Refuses custody without a key id, as the real services do; ack_storable adds a refusal even
  // when the custody is complete.
  bool record_backup_ack(std::string_view account, const std::optional<WordsCustody>& custody) override {
    call("record_backup_ack");
    if (!ack_storable || !custody || !custody->key_id) return false;
    ack = custody::BackupAck{std::string(account), custody->key_id, custody->rrev, std::nullopt};
    return true;
  }
  // Hands back a handle each time, never a finished outcome. Only the words change: local() keeps
  // its old answer until confirm().
  EnrolResult enrol(std::string_view account) override {
    call("enrol");
    words = WordsCustody{WordsCustodyKind::PENDING};
    return std::make_shared<TestEnrolmentHandle>(std::string(account));
  }
  custody::EnrolmentOutcome confirm(const EnrolmentHandle&) override {
    call("confirm");
    // FULL updates the words and the local custody together, with the key current. Another outcome
    // changes neither, so the words stay PENDING.
    if (confirmation == custody::EnrolmentOutcome::FULL) {
      words = full_words();
      local_custody = {custody::CustodyState::FULL, true};
    }
    return confirmation;
  }
  SealingActions start_sealing(bool, bool, bool) override {
    call("start_sealing");
    // A preset result is returned with the stage left where it was, as when the server declines to
    // start.
    if (start_result) return *start_result;
    current_stage = StageKind::MIGRATING;
    return {};
  }
  SealingActions seal_account() override {
    call("seal_account");
    // A custom run takes precedence over seal_refused and has to move the stage itself if the test
    // needs it moved.
    if (seal_run) return seal_run();
    if (seal_refused) return {};  // the server keeps the account migrating
    current_stage = StageKind::SEALED;
    return {};
  }
  SealingActions mark_sealed_v2_ready() override {
    call("mark_sealed_v2_ready");
    // Acts only on a SEALED account: after a refused sealing the stage stays at MIGRATING, though
    // the call is still logged.
    if (current_stage == StageKind::SEALED) current_stage = StageKind::V2_READY;
    return {};
  }

  // Names the first account whatever account was enrolled.
  static WordsCustody full_words(std::string key = "key-1", std::int64_t rrev = 2) {
    return WordsCustody{WordsCustodyKind::FULL, std::move(key), true, kFirstRunAccount, rrev};
  }
  // Takes the log's mutex, so it can be called while another thread is still making calls.
  std::size_t count(std::string_view name) const {
    std::lock_guard guard(log_mutex);
    std::size_t n = 0;
    for (const std::string& entry : log) n += entry == name ? 1 : 0;
    return n;
  }

  std::recursive_mutex lock;
  LocalCustody local_custody{custody::CustodyState::NONE, false};
  bool heard_unavailable = true;  // false: the stage shown is a fresh binding's, not the service's answer
  std::optional<LocalVerdict> verdict;
  bool organisation_blocked = false;
  StageKind current_stage = StageKind::NOT_STARTED;
  std::optional<custody::BackupAck> ack;
  WordsCustody words{WordsCustodyKind::NONE};
  bool ack_storable = true;
  custody::EnrolmentOutcome confirmation = custody::EnrolmentOutcome::FULL;
  std::optional<SealingActions> start_result;
  bool seal_refused = false;
  std::function<SealingActions()> seal_run;
  // The member named here raises when called.
  std::string fail;

 private:
  // Logs first and throws afterwards, outside the inner scope, so the log's mutex is already
  // released when the exception leaves.
  void call(const std::string& name) {
    {
      std::lock_guard guard(log_mutex);
      log.push_back(name);
    }
    if (name == fail) throw core::RuntimeError("injected");
  }
  // Mutable because count() is const and still has to lock it.
  mutable std::mutex log_mutex;
  std::vector<std::string> log;
};

// The two answers are independent: turning the copy on does not alter what status() reports, so a
// test that needs them to agree sets both.
class FakeRecoveryCopy final : public RecoveryCopyService {
 public:
  custody::SpareKeyOutcome turn_on(std::string_view) override {
    calls.push_back("turn_on");
    if (raises) throw core::RuntimeError("injected");
    return {turn_on_state};
  }
  custody::SpareKeyOutcome status(std::string_view) override {
    calls.push_back("status");
    if (raises) throw core::RuntimeError("injected");
    return {status_state};
  }
  custody::SpareKeyState turn_on_state = custody::SpareKeyState::ACTIVE;
  custody::SpareKeyState status_state = custody::SpareKeyState::ABSENT;
  bool raises = false;
  // Has no mutex, unlike the services' log, so calls must come from one thread at a time.
  std::vector<std::string> calls;
};

}  // namespace elvarin::sealing
