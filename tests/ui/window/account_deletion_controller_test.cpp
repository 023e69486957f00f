// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The deletion procedure against a scripted window: the order of its steps,
// that every erasure step runs on the erasure's own thread, which answers of
// the server erase the device, and what one failing step leaves behind.
#include "ui/window/account/account_deletion_controller.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api_errors/api_error.h"
#include "api_errors/client_refusals.h"
#include "core/error.h"
#include "ui/window/account/account_deletion_host.h"

namespace elvarin::ui {
namespace {

// Runs the deletion controller against a host that writes its steps into one ordered list, so a
// whole deletion is checked as a comparison of string vectors. A Case fills the host's scripted
// fields, delete_account() is called once, and the host then plays server, disk and clean-up
// thread. Steps that belong to the erasure go through erasure_step(), which also notes when one
// runs on the asking thread. Both ways of saving share one counter, so a scripted save failure is
// placed by its position in the whole run and not by the path that saves.
enum class Answer { kDeleted, kRefused, kSessionChanged, kServerError, kTimeout, kCancelled, kNotSent };

class ScriptedHost final : public AccountDeletionHost {
 public:
  core::AppConfig& config() override { return config_; }
  bool save_config(const core::AppConfig&) override {
    calls.push_back("save");
    // The counter goes up before the comparison, so fail_save_at counts from 1: with 2, the first
    // save passes and the second throws. Zero matches no save, because the counter is at least 1
    // here. The step is logged before the throw, so a failed save still appears in the expected
    // calls.
    if (++saves == fail_save_at) throw core::OSError("Read-only file system", 30);
    return true;
  }
  std::function<bool(const core::AppConfig&)> save_in_place() override {
    // The callable keeps a pointer to the host, which therefore has to outlive it. Going through
    // erasure_step() makes a save on the asking thread a test failure, a check that save_config()
    // does not make.
    return [this](const core::AppConfig& record) {
      erasure_step("save");
      // Stored before the possible throw, so after a failed save this holds a record that did not
      // reach the disk. The test compares it with the window's record only when no save was told
      // to fail.
      saved_record = record;
      if (++saves == fail_save_at) throw core::OSError("Read-only file system", 30);
      return true;
    };
  }
  void set_cache_boundary_pending(bool pending) override { boundary_pending = pending; }
  std::recursive_mutex& account_data_lock() override { return lock_; }
  std::optional<AccountActionResult> request_account_deletion(const QString&) override {
    calls.push_back("request");
    // An empty optional means that no request went out, which differs from a refusal, where a
    // result with an error comes back. The attempt is already logged, so the NotSent row still
    // lists "request".
    if (answer == Answer::kNotSent) return std::nullopt;
    // Starts as completed without an error, which is already the confirmed deletion. The other
    // answers either add an exception to the outcome or, for a cancel, clear the completed flag.
    AccountActionResult result{true, {}};
    switch (answer) {
      case Answer::kDeleted:
        break;
      case Answer::kRefused:
        result.outcome.error = std::make_exception_ptr(api::ElvarinAPIError("forbidden", 403));
        break;
      // The answer was dropped because the session ended meanwhile: the
      // request went out, so it is no refusal.
      case Answer::kSessionChanged:
        result.outcome.error = std::make_exception_ptr(api::stale_session_refusal());
        break;
      case Answer::kServerError:
        result.outcome.error = std::make_exception_ptr(api::ElvarinAPIError("internal", 500));
        break;
      case Answer::kTimeout:
        result.outcome.error = std::make_exception_ptr(core::TimeoutError("The request deadline elapsed."));
        break;
      case Answer::kCancelled:
        result.completed = false;
        break;
      case Answer::kNotSent:
        break;
    }
    return result;
  }
  // The steps on a thread of their own, as the window's clean-up runs them.
  void run_erasure(const QString&, std::function<void()> steps) override {
    // Thrown before the worker exists, so no erasure step is logged and the rows with this flag go
    // straight from "request" to "publish".
    if (erasure_refused) throw core::RuntimeError("Another local cleanup is still running.");
    std::exception_ptr raised;
    // An exception that left the thread's function would end the process through std::terminate.
    // It is therefore kept in raised and thrown again on the asking thread, as if the steps had
    // run there.
    std::thread worker([&] {
      try {
        steps();
      } catch (...) {
        raised = std::current_exception();
      }
    });
    // The join makes the write to raised visible here and keeps the locals captured by reference
    // alive until the worker has ended.
    worker.join();
    if (raised) std::rethrow_exception(raised);
  }
  void wipe_local_content(core::AppConfig& record) override {
    erasure_step("wipe");
    // The wipe must get a record with the window's owner and with the clean-up mark still set. A
    // mismatch adds an entry that no expected list contains, so the comparison of calls fails and
    // shows where it happened.
    if (record.cache_owner_id != config_.cache_owner_id || !record.cache_cleanup_pending) {
      calls.push_back("wipe of another record");
    }
    if (wipe_fails) throw core::OSError("Directory not empty", 39);
  }
  void wipe_store() override { erasure_step("store"); }
  void erase_note_style_cache(const core::AppConfig&) override { erasure_step("styles"); }
  void empty_vocabulary_cache(const core::AppConfig&) override { erasure_step("vocabulary"); }
  void clear_device_credential() override { erasure_step("credential"); }
  void clear_tokens() override { erasure_step("tokens"); }
  void clear_policy_marker() override { erasure_step("policy marker"); }
  void publish_record() override { calls.push_back("publish"); }
  void drop_client() override { calls.push_back("drop client"); }
  void sync_auth_state() override { calls.push_back("auth state"); }
  void clear_account_content() override { calls.push_back("scrub"); }
  void refresh_views() override { calls.push_back("refresh"); }
  void warning(const QString& title, const QString& text) override {
    // A later warning or toast replaces an earlier one, and an empty message means that nothing
    // was shown, as the NotSent row expects.
    message = title.toStdString();
    message_text = text.toStdString();
  }
  void toast(const QString& text) override { message = text.toStdString(); }

  // A step of the erasure, which must never run on the thread that asked.
  void erasure_step(const char* name) {
    calls.push_back(name);
    // The thread is only noted here and judged by the test at the end, so one run reports all
    // misplaced steps together.
    if (std::this_thread::get_id() == asking_thread) steps_on_asking_thread.emplace_back(name);
  }

  core::AppConfig config_;
  std::recursive_mutex lock_;
  Answer answer = Answer::kDeleted;
  bool wipe_fails = false;
  bool erasure_refused = false;
  // Taken when the host is built, so the host must be created on the thread that calls
  // delete_account().
  std::thread::id asking_thread = std::this_thread::get_id();
  std::vector<std::string> steps_on_asking_thread;
  std::optional<core::AppConfig> saved_record;
  int fail_save_at = 0;
  int saves = 0;
  bool boundary_pending = false;
  std::vector<std::string> calls;
  std::string message;
  std::string message_text;
};

struct Case {
  const char* name;
  Answer answer;
  bool wipe_fails;
  bool erasure_refused;
  int fail_save_at;
  std::vector<std::string> calls;
  std::string message;
  bool pending_after;
  // GoogleTest finds this friend by argument-dependent lookup and prints the row's name instead of
  // a dump of its bytes.
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

// The order matters: the marker is saved before the request, the second save follows the removal
// of content, credential and tokens, and the policy marker goes only after that save.
const std::vector<std::string> kErased = {"save",        "request",    "wipe",  "styles",        "vocabulary",
                                          "credential",  "tokens",     "save",  "policy marker", "publish",
                                          "drop client", "auth state", "scrub", "refresh"};
// The same run with a failing last save: "policy marker" is absent, while the window's own steps
// from "publish" on still happen.
const std::vector<std::string> kErasedUnsaved = {"save",       "request", "wipe",   "styles",  "vocabulary",
                                                 "credential", "tokens",  "save",   "publish", "drop client",
                                                 "auth state", "scrub",   "refresh"};

class AccountDeletionControllerTest : public ::testing::TestWithParam<Case> {};

TEST_P(AccountDeletionControllerTest, RunsItsStepsInOrderAndReportsWhatDidNotFinish) {
  const Case& c = GetParam();
  ScriptedHost host;
  // Only auth_email is set here, so the cache_owner_email expected after an unfinished erasure has
  // to be filled in by the controller.
  host.config_.auth_email = "ada@example.com";
  host.config_.cache_owner_id = "acct-1";
  host.answer = c.answer;
  host.wipe_fails = c.wipe_fails;
  host.erasure_refused = c.erasure_refused;
  host.fail_save_at = c.fail_save_at;
  AccountDeletionController(host).delete_account();

  EXPECT_EQ(host.calls, c.calls);
  EXPECT_EQ(host.steps_on_asking_thread, std::vector<std::string>{});
  // What reached the disk is what the window's record became.
  if (host.saved_record && c.fail_save_at == 0) {
    EXPECT_EQ(host.saved_record->cache_cleanup_pending, host.config_.cache_cleanup_pending);
    EXPECT_EQ(host.saved_record->cache_owner_id, host.config_.cache_owner_id);
    EXPECT_EQ(host.saved_record->auth_email, host.config_.auth_email);
  }
  EXPECT_EQ(host.message, c.message);
  EXPECT_EQ(host.config_.cache_cleanup_pending, c.pending_after);
  // The flag in the record and the one told to the window must agree, or content could be shown
  // while a clean-up is still due.
  EXPECT_EQ(host.boundary_pending, c.pending_after);
  if (c.pending_after && std::string(c.name) != "FinalSaveFails") {
    // An unfinished erasure keeps who owned the cache (a failed last save
    // leaves that to the marker saved first).
    EXPECT_EQ(host.config_.cache_owner_id, "acct-1");
    EXPECT_EQ(host.config_.cache_owner_email, "ada@example.com");
  }
  if (c.message == "Account Cleanup Required") {
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the text begins with this prefix. Found later in the text or not at all, it gives npos.
    EXPECT_EQ(host.message_text.rfind(c.answer == Answer::kDeleted ? "The server confirmed account deletion. "
                                                                   : "Elvarin could not confirm whether",
                                      0),
              0u);
  }
}

// After the name, a row gives the answer, wipe_fails, erasure_refused, fail_save_at, the calls,
// the message and the pending flag. FinalSaveFails, for example, has fail_save_at 2: the marker is
// save 1 and passes, the request times out, the erasure runs, and save 2 throws, so the mark
// stays. WipeFails is the row where "store" follows "wipe". Refused and NotSent expect the same
// calls and differ in the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountDeletionControllerTest,
    ::testing::Values(
        Case{"Deleted", Answer::kDeleted, false, false, 0, kErased, "Account deleted", false},
        Case{"SessionChanged", Answer::kSessionChanged, false, false, 0, kErased,
             "Local Data Removed; Deletion Unconfirmed", false},
        Case{"ServerError", Answer::kServerError, false, false, 0, kErased, "Local Data Removed; Deletion Unconfirmed",
             false},
        Case{"Timeout", Answer::kTimeout, false, false, 0, kErased, "Local Data Removed; Deletion Unconfirmed", false},
        Case{"Cancelled", Answer::kCancelled, false, false, 0, kErased, "Local Data Removed; Deletion Unconfirmed",
             false},
        Case{"Refused",
             Answer::kRefused,
             false,
             false,
             0,
             {"save", "request", "save", "auth state", "refresh"},
             "Couldn't Delete Your Account",
             false},
        Case{"WipeFails",
             Answer::kDeleted,
             true,
             false,
             0,
             {"save", "request", "wipe", "store", "styles", "vocabulary", "credential", "tokens", "save", "publish",
              "drop client", "auth state", "scrub", "refresh"},
             "Account Cleanup Required",
             true},
        Case{"FinalSaveFails", Answer::kTimeout, false, false, 2, kErasedUnsaved, "Account Cleanup Required", true},
        // Another account action still ran: nothing left, nothing changes.
        Case{"NotSent",
             Answer::kNotSent,
             false,
             false,
             0,
             {"save", "request", "save", "auth state", "refresh"},
             "",
             false},
        Case{"MarkerSaveFails",
             Answer::kDeleted,
             false,
             false,
             1,
             {"save"},
             "Couldn't Begin Secure Account Deletion",
             false},
        // The restored marker cannot be saved: it stands, content stays hidden.
        Case{"RefusedAndRestoreUnsaved",
             Answer::kRefused,
             false,
             false,
             2,
             {"save", "request", "save", "auth state", "refresh"},
             "Couldn't Delete Your Account",
             true},
        // Another clean-up still ran: nothing was erased, so the marker and
        // its owner stay and content stays hidden.
        Case{"ErasureRefused",
             Answer::kDeleted,
             false,
             true,
             0,
             {"save", "request", "publish", "drop client", "auth state", "scrub", "refresh"},
             "Account Cleanup Required",
             true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::ui
