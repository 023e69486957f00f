// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/owner_verification/polkit_answer_status.h"
#include "app/owner_verification/polkit_owner_verifier.h"
#include "app/owner_verification/polkit_subject.h"

namespace elvarin::app {
namespace {

using security::CancelFlag;
using security::DeviceAuthPurpose;
using security::DeviceAuthResult;
using Status = security::DeviceAuthStatus;

// Checks how polkit's answers and errors become device authentication statuses, without a bus. The
// mapping functions and the `/proc` stat parser are called directly with literal input, the check
// mapping through a parameter table. The verifier is then run against a scripted authority that
// records each request and answers through replaceable callbacks. An ordinary verification lists
// the actions, then sends the check; a cancel while the check is pending leads to withdrawal calls
// carrying the check's id. The tests for that run the verifier on a second thread and use promises
// to fix the order of events.
PolkitAnswer answer(bool authorized, bool challenge, std::map<std::string, std::string> details = {}) {
  return PolkitAnswer{authorized, challenge, std::move(details)};
}

struct CheckCase {
  // Also becomes the suffix of the generated test name, so it must be unique and hold only
  // letters, digits and underscores; gtest rejects the suite otherwise.
  std::string name;
  // The same variant that check_authorization returns: either an answer from the authority or the
  // name of the error that came instead.
  std::variant<PolkitAnswer, PolkitError> outcome;
  Status status;
};
// Found by gtest through argument-dependent lookup; without it a failing case would be printed as
// raw bytes.
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class PolkitCheckStatusTest : public testing::TestWithParam<CheckCase> {};

TEST_P(PolkitCheckStatusTest, MapsTheAnswer) { EXPECT_EQ(status_for_check(GetParam().outcome), GetParam().status); }

// "refused" and "dismissed" carry the same two booleans and differ only in the `polkit.dismissed`
// detail, while other details leave an authorized answer VERIFIED. Among the errors, those meaning
// that no authority could be reached give NOT_CONFIGURED, a withdrawn check gives CANCELLED, and
// the rest, an empty name included, give HELPER_ERROR.
INSTANTIATE_TEST_SUITE_P(
    Answers, PolkitCheckStatusTest,
    testing::Values(
        CheckCase{"authorized", answer(true, false), Status::VERIFIED},
        CheckCase{"authorized_with_details", answer(true, false, {{"polkit.retains_authorization", "1"}}),
                  Status::VERIFIED},
        CheckCase{"refused", answer(false, false), Status::NOT_VERIFIED},
        CheckCase{"dismissed", answer(false, false, {{"polkit.dismissed", "true"}}), Status::CANCELLED},
        CheckCase{"no_agent", answer(false, true), Status::NOT_CONFIGURED},
        CheckCase{"withdrawn", PolkitError{"org.freedesktop.PolicyKit1.Error.Cancelled"}, Status::CANCELLED},
        CheckCase{"no_owner", PolkitError{"org.freedesktop.DBus.Error.ServiceUnknown"}, Status::NOT_CONFIGURED},
        CheckCase{"no_bus", PolkitError{"org.freedesktop.DBus.Error.Disconnected"}, Status::NOT_CONFIGURED},
        CheckCase{"no_reply", PolkitError{"org.freedesktop.DBus.Error.NoReply"}, Status::NOT_CONFIGURED},
        CheckCase{"spawn_failed", PolkitError{"org.freedesktop.DBus.Error.Spawn.ChildExited"}, Status::NOT_CONFIGURED},
        CheckCase{"failed", PolkitError{"org.freedesktop.PolicyKit1.Error.Failed"}, Status::HELPER_ERROR},
        CheckCase{"not_authorized_caller", PolkitError{"org.freedesktop.PolicyKit1.Error.NotAuthorized"},
                  Status::HELPER_ERROR},
        CheckCase{"bad_reply", PolkitError{"org.freedesktop.DBus.Error.InvalidSignature"}, Status::HELPER_ERROR},
        CheckCase{"unnamed", PolkitError{""}, Status::HELPER_ERROR}),
    [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// nullopt means that nothing stands in the way and the check should go ahead; a status ends the
// verification before the user is asked.
TEST(PolkitActionsStatusTest, OurActionMustBeRegisteredWithAnAuthorityAnswering) {
  const std::string ours(kVerifyOwnerActionId);
  using Actions = std::variant<std::vector<std::string>, PolkitError>;
  EXPECT_EQ(status_for_actions(Actions{std::vector<std::string>{"org.other", ours}}, ours), std::nullopt);
  EXPECT_EQ(status_for_actions(Actions{std::vector<std::string>{"org.other"}}, ours), Status::NOT_CONFIGURED);
  EXPECT_EQ(status_for_actions(Actions{std::vector<std::string>{}}, ours), Status::NOT_CONFIGURED);
  EXPECT_EQ(status_for_actions(Actions{PolkitError{"org.freedesktop.DBus.Error.NameHasNoOwner"}}, ours),
            Status::NOT_CONFIGURED);
  // An authority that answers but fails here still gets asked the check itself.
  EXPECT_EQ(status_for_actions(Actions{PolkitError{"org.freedesktop.PolicyKit1.Error.Failed"}}, ours), std::nullopt);
}

TEST(PolkitSubjectTest, StartTimeIsField22CountedFromTheLastParenthesis) {
  // The tail starts at field 3, the state `S`. The numbers 1 to 18 are then fields 4 to 21, which
  // puts 987654321 in field 22.
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654321 20 21";
  EXPECT_EQ(start_time_from_proc_stat("42 (elvarin)" + tail), 987654321U);
  // The command name may itself hold spaces and parentheses. Counting from the first `)` would
  // start inside the name and pick the wrong field; the last one ends it.
  EXPECT_EQ(start_time_from_proc_stat("42 (a) b (c) d)" + tail), 987654321U);
  // Input that can't be trusted to hold field 22 gives nullopt and not a guess: too few fields
  // here, then no parenthesis, then a field that begins with a digit but isn't a number, then no
  // text at all.
  EXPECT_EQ(start_time_from_proc_stat("42 (elvarin) S 1 2 3"), std::nullopt);
  EXPECT_EQ(start_time_from_proc_stat("42 elvarin" + tail), std::nullopt);
  EXPECT_EQ(start_time_from_proc_stat("42 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 9x9 20"), std::nullopt);
  EXPECT_EQ(start_time_from_proc_stat(""), std::nullopt);

  // Runs against the live process, so it also covers reading the real stat file and not just
  // parsing a literal.
  const PolkitSubject self = polkit_subject_of_this_process();
  EXPECT_EQ(self.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(self.uid, static_cast<std::int32_t>(::getuid()));
  EXPECT_GT(self.start_time, 0U);
}

// A scripted authority that records what it was asked.
class FakeAuthority final : public PolkitAuthority {
 public:
  struct Check {
    PolkitSubject subject;
    std::string action_id;
    std::uint32_t flags;
    std::string cancellation_id;
  };

  // The default script is the good path: our action is registered, each check is authorized and
  // each withdrawal is accepted. Tests replace only the part they need.
  std::variant<std::vector<std::string>, PolkitError> actions =
      std::vector<std::string>{std::string(kVerifyOwnerActionId)};
  std::function<std::variant<PolkitAnswer, PolkitError>(const std::string& id)> on_check = [](const std::string&) {
    return std::variant<PolkitAnswer, PolkitError>(answer(true, false));
  };
  std::function<bool(const std::string& id)> on_cancel = [](const std::string&) { return true; };

  std::variant<std::vector<std::string>, PolkitError> enumerate_actions() override {
    std::lock_guard lock(mutex);
    ++enumerations;
    return actions;
  }
  std::variant<PolkitAnswer, PolkitError> check_authorization(const PolkitSubject& subject,
                                                              const std::string& action_id, std::uint32_t flags,
                                                              const std::string& cancellation_id) override {
    {
      // The lock covers the recording and is released before on_check runs. A scripted check may
      // block until it is withdrawn, and the withdrawal takes the same mutex to record its id, so
      // holding it here would keep the two waiting on each other.
      std::lock_guard lock(mutex);
      checks.push_back({subject, action_id, flags, cancellation_id});
    }
    return on_check(cancellation_id);
  }
  bool cancel_check_authorization(const std::string& cancellation_id) override {
    {
      std::lock_guard lock(mutex);
      cancels.push_back(cancellation_id);
    }
    return on_cancel(cancellation_id);
  }

  std::mutex mutex;
  int enumerations = 0;
  std::vector<Check> checks;
  std::vector<std::string> cancels;
};

class PolkitOwnerVerifierTest : public testing::Test {
 protected:
  const PolkitSubject subject{4242, 777, 1000};
  // Shared with the verifier, so a test can change the script after the verifier has been built.
  // It must be declared before `verifier`, because members are initialised in declaration order.
  std::shared_ptr<FakeAuthority> authority = std::make_shared<FakeAuthority>();
  PolkitOwnerVerifier verifier{authority, subject};
};

TEST_F(PolkitOwnerVerifierTest, AuthorisedCheckVerifiesOurProcessForOurAction) {
  EXPECT_EQ(verify_user_result(1, verifier), DeviceAuthResult(true));
  // A different purpose still asks for the same polkit action, as the loop below confirms for both
  // checks.
  EXPECT_EQ(verify_user_result(1, verifier, nullptr, DeviceAuthPurpose::RECOVERY_WORDS), DeviceAuthResult(true));
  ASSERT_EQ(authority->checks.size(), 2U);
  std::set<std::string> ids;
  for (const auto& check : authority->checks) {
    EXPECT_EQ(check.subject.pid, 4242U);
    EXPECT_EQ(check.subject.start_time, 777U);
    EXPECT_EQ(check.subject.uid, 1000);
    EXPECT_EQ(check.action_id, "com.elvarin.desktop.verify-owner");
    EXPECT_EQ(check.flags, 1U);
    EXPECT_FALSE(check.cancellation_id.empty());
    ids.insert(check.cancellation_id);
  }
  EXPECT_EQ(ids.size(), 2U) << "cancellation ids must not repeat";
  EXPECT_TRUE(authority->cancels.empty());
}

TEST_F(PolkitOwnerVerifierTest, AnswersBecomeClosedStatuses) {
  for (const auto& [outcome, status] : std::vector<std::pair<std::variant<PolkitAnswer, PolkitError>, Status>>{
           {answer(false, true), Status::NOT_CONFIGURED},
           {answer(false, false), Status::NOT_VERIFIED},
           {answer(false, false, {{"polkit.dismissed", "true"}}), Status::CANCELLED},
           {PolkitError{"org.freedesktop.PolicyKit1.Error.Failed"}, Status::HELPER_ERROR}}) {
    // The outcome is copied into the lambda because the authority keeps the callback after this
    // loop step, and the temporary list, are gone.
    authority->on_check = [outcome = outcome](const std::string&) { return outcome; };
    EXPECT_EQ(verify_user_result(1, verifier), DeviceAuthResult::refused(status));
  }
}

TEST_F(PolkitOwnerVerifierTest, UnregisteredActionOrNoAuthorityIsNotConfiguredWithoutAsking) {
  for (const auto& actions : std::vector<std::variant<std::vector<std::string>, PolkitError>>{
           std::vector<std::string>{"org.freedesktop.policykit.exec"},
           PolkitError{"org.freedesktop.DBus.Error.ServiceUnknown"}}) {
    authority->actions = actions;
    EXPECT_EQ(verify_user_result(1, verifier), DeviceAuthResult::refused(Status::NOT_CONFIGURED));
  }
  // Checked after both rounds: neither an unregistered action nor an absent authority leads to a
  // question.
  EXPECT_TRUE(authority->checks.empty());
}

TEST_F(PolkitOwnerVerifierTest, CancelBeforeThePromptIsCancelledWithoutAsking) {
  CancelFlag cancel;
  cancel.set();
  EXPECT_EQ(verify_user_result(1, verifier, &cancel), DeviceAuthResult::refused(Status::CANCELLED));
  // The flag is honoured before even the first call, the listing of actions, is made.
  EXPECT_EQ(authority->enumerations, 0);
  EXPECT_FALSE(verify_user(1, verifier, &cancel));
}

TEST_F(PolkitOwnerVerifierTest, AnUnknownPurposeOrAThrowingAuthorityIsAHelperError) {
  EXPECT_EQ(verify_user_result(1, verifier, nullptr, static_cast<DeviceAuthPurpose>(9)),
            DeviceAuthResult::refused(Status::HELPER_ERROR));
  EXPECT_TRUE(authority->checks.empty());
  // The return type is spelled out because a lambda that only throws would be deduced as void and
  // couldn't be stored in on_check. The exception has to end as a status and not escape
  // verify_user_result.
  authority->on_check = [](const std::string&) -> std::variant<PolkitAnswer, PolkitError> {
    throw std::runtime_error("bus gone");
  };
  EXPECT_EQ(verify_user_result(1, verifier), DeviceAuthResult::refused(Status::HELPER_ERROR));
}

TEST_F(PolkitOwnerVerifierTest, CancelDuringThePromptWithdrawsTheCheck) {
  // The authority answers the pending check once it is withdrawn, as polkit does.
  std::promise<void> prompt_up;
  std::promise<void> withdrawn;
  auto withdrawn_future = withdrawn.get_future().share();
  authority->on_check = [&](const std::string&) -> std::variant<PolkitAnswer, PolkitError> {
    prompt_up.set_value();
    // The limit keeps a withdrawal that never comes from hanging the test. The check then answers
    // as authorized, which fails the CANCELLED expectation below.
    if (withdrawn_future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return answer(true, false);
    return PolkitError{"org.freedesktop.PolicyKit1.Error.Cancelled"};
  };
  int refusals = 2;  // the first cancels arrive "too early" and are not accepted
  authority->on_cancel = [&](const std::string&) {
    // With refusals at 2, the first two calls return false and the third is accepted, hence the
    // three recorded cancels. The promise can be fulfilled only once, so the verifier must stop
    // withdrawing after an accepted call.
    if (refusals-- > 0) return false;
    withdrawn.set_value();
    return true;
  };
  CancelFlag cancel;
  auto verification = std::async(std::launch::async, [&] { return verify_user_result(1, verifier, &cancel); });
  // Waiting for the prompt makes sure the cancel lands while the check is pending; set earlier, it
  // could end the verification without any check.
  prompt_up.get_future().wait();
  cancel.set();
  EXPECT_EQ(verification.get(), DeviceAuthResult::refused(Status::CANCELLED));
  ASSERT_EQ(authority->cancels.size(), 3U);
  // Each retry must name the same check; a fresh id would match nothing at the authority.
  for (const auto& id : authority->cancels) EXPECT_EQ(id, authority->checks.front().cancellation_id);
}

TEST_F(PolkitOwnerVerifierTest, AWithdrawalNeverAcceptedEndsWithTheCheck) {
  std::promise<void> prompt_up;
  std::promise<void> cancel_tried;
  auto tried = cancel_tried.get_future().share();
  bool told = false;
  authority->on_cancel = [&](const std::string&) {
    // The withdrawal may be tried many times, but a promise can be set only once, so only the
    // first attempt signals it.
    if (!told) {
      told = true;
      cancel_tried.set_value();
    }
    return false;
  };
  authority->on_check = [&](const std::string&) -> std::variant<PolkitAnswer, PolkitError> {
    prompt_up.set_value();
    tried.wait();
    // The check ends by itself with a plain refusal after a withdrawal was tried and turned down.
    // The result is that answer's own status, NOT_VERIFIED, even though the cancel flag is set.
    return answer(false, false);
  };
  CancelFlag cancel;
  auto verification = std::async(std::launch::async, [&] { return verify_user_result(1, verifier, &cancel); });
  prompt_up.get_future().wait();
  cancel.set();
  EXPECT_EQ(verification.get(), DeviceAuthResult::refused(Status::NOT_VERIFIED));
}

}  // namespace
}  // namespace elvarin::app
