// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/two_factor/two_factor_controller.h"
#include "core/error.h"
#include "two_factor_test_routes.h"

namespace elvarin::api {
namespace {

using Calls = std::vector<std::string>;

// Drives the controller through the password proof that the server may demand before a sensitive
// change, using fake routes that record calls and play scripted answers. A refused operation is
// parked, the user proves the password and perhaps an authenticator code, and the operation is
// then sent again. The tests compare the exact list of calls, so an extra or missing request shows
// up. Later ones cover the ways out of that path: a wrong password, restart, cancel, close and a
// boundary change.
class TwoFactorStepUpTest : public ::testing::Test {
 protected:
  // Declared ahead of the controller because members are built in order and the controller takes
  // this pointer.
  std::shared_ptr<FakeTwoFactorRoutes> routes = std::make_shared<FakeTwoFactorRoutes>();
  // Counts runs of the proof callback, which tells a completed proof from a password that still
  // needs a code.
  int proofs = 0;
  TwoFactorController controller{routes, std::nullopt, [this] {
                                   ++proofs;
                                   // The callback may read the controller: no lock is held.
                                   EXPECT_EQ(controller.state(), TwoFactorState::idle);
                                 }};

  // Turn-off refused once for want of a fresh proof.
  void park_remove() {
    routes->status = make_status(true, false);
    controller.refresh_status();
    // A scripted answer is used up by one call, so the replay after the proof succeeds unless a
    // test adds another refusal.
    routes->remove_answers.push_back([] { throw_step_up(); });
    controller.remove();
    ASSERT_EQ(controller.state(), TwoFactorState::password);
    ASSERT_TRUE(controller.has_parked_operation());
    // Forgets the set-up calls, so the lists compared in the tests begin with the proof itself.
    routes->calls.clear();
  }
};

TEST_F(TwoFactorStepUpTest, RefusedOperationIsParkedWithoutFailure) {
  park_remove();
  // Parking drops the cached status, and remove() returns normally: the refusal shows as a state,
  // not as an exception.
  EXPECT_FALSE(controller.status());
  EXPECT_EQ(proofs, 0);
}

TEST_F(TwoFactorStepUpTest, PasswordProofReplaysTheOperationOnce) {
  park_remove();
  routes->status = make_status(false, false);
  const auto result = controller.reauthenticate("correct horse");
  EXPECT_TRUE(result.authenticated());
  // The password is followed by the parked call without a further request from the user, and the
  // status is then read again to learn the new state.
  EXPECT_EQ(routes->calls, (Calls{"reauthenticate correct horse", "remove", "status"}));
  EXPECT_EQ(controller.state(), TwoFactorState::off);
  EXPECT_FALSE(controller.has_parked_operation());
  EXPECT_EQ(proofs, 1);
  // The replay used up the parked operation, so resuming it is a local error and the count below
  // stays at one.
  expect_failure<core::RuntimeError>([&] { controller.resume(); }, "RuntimeError",
                                     "No authenticated two-factor operation is pending.");
  EXPECT_EQ(std::count(routes->calls.begin(), routes->calls.end(), "remove"), 1);
}

// A replay that is refused again gives its error to the caller. Parking it once more could ask for
// the password without end. The status is still read, so the state returns to what the server
// reports.
TEST_F(TwoFactorStepUpTest, SecondStepUpIsNotParkedAgain) {
  park_remove();
  routes->remove_answers.push_back([] { throw_step_up(); });
  routes->status = make_status(true, false);
  expect_failure<StepUpRequiredError>([&] { controller.reauthenticate("pw"); }, "StepUpRequiredError",
                                      "step_up_required (403)");
  EXPECT_EQ(routes->calls, (Calls{"reauthenticate pw", "remove", "status"}));
  EXPECT_FALSE(controller.has_parked_operation());
  EXPECT_EQ(controller.state(), TwoFactorState::on);
  expect_failure<core::RuntimeError>([&] { controller.reauthenticate("pw"); }, "RuntimeError",
                                     "No password confirmation is pending.");
}

TEST_F(TwoFactorStepUpTest, AuthenticatorCodeCompletesTheProof) {
  park_remove();
  routes->reauth_answers.push_back([] { return mfa_challenge("ch-9"); });
  const auto result = controller.reauthenticate("pw");
  // The password alone is not the full proof here: the state moves to the code step, and the
  // callback and the replay both wait.
  EXPECT_TRUE(result.mfa_required());
  EXPECT_EQ(controller.state(), TwoFactorState::mfa);
  EXPECT_EQ(proofs, 0);

  routes->mfa_answers.push_back([] { throw_code_invalid(2); });
  EXPECT_THROW(controller.complete_reauthentication_mfa("111111"), TwoFactorCodeInvalidError);
  // The challenge outlives a wrong code, which is why the second attempt below sends the same
  // ch-9.
  EXPECT_EQ(controller.state(), TwoFactorState::mfa) << "a newer code may follow";

  routes->status = make_status(false, false);
  controller.complete_reauthentication_mfa("222222");
  EXPECT_EQ(routes->calls, (Calls{"reauthenticate pw", "mfa ch-9 111111", "mfa ch-9 222222", "remove", "status"}));
  EXPECT_EQ(controller.state(), TwoFactorState::off);
  EXPECT_EQ(proofs, 1);
}

TEST_F(TwoFactorStepUpTest, DeferredReplayWaitsForResume) {
  park_remove();
  controller.reauthenticate("pw", /*defer_replay=*/true);
  EXPECT_EQ(routes->calls, Calls{"reauthenticate pw"});
  // Idle with an operation still parked means that the proof is done and the replay is waiting;
  // nothing but the password has been sent so far.
  EXPECT_EQ(controller.state(), TwoFactorState::idle);
  EXPECT_TRUE(controller.has_parked_operation());

  routes->status = make_status(false, false);
  controller.resume();
  EXPECT_EQ(routes->calls, (Calls{"reauthenticate pw", "remove", "status"}));
  EXPECT_FALSE(controller.has_parked_operation());
}

TEST_F(TwoFactorStepUpTest, ParkedVerifyReplaysItsCode) {
  // Verifying needs an open setup, and its id enr-1 turns up again in the replayed call.
  controller.start();
  routes->verify_answers.push_back([] { throw_step_up(); });
  controller.verify("123456");
  EXPECT_EQ(controller.state(), TwoFactorState::password);
  // The replay still needs the enrollment, so unlike the status it must survive the parking.
  EXPECT_TRUE(controller.secret()) << "verify keeps the setup while parked";

  routes->calls.clear();
  routes->status = make_status(true, false);
  controller.reauthenticate("pw");
  // The code typed before the proof is kept with the parked call, so the user is not asked for it
  // twice.
  EXPECT_EQ(routes->calls, (Calls{"reauthenticate pw", "verify enr-1 123456", "status"}));
  EXPECT_EQ(controller.state(), TwoFactorState::on);
}

TEST_F(TwoFactorStepUpTest, WrongPasswordKeepsTheParkedOperation) {
  park_remove();
  // The return type is spelled out because a lambda that just throws would be deduced as returning
  // void.
  routes->reauth_answers.push_back([]() -> PasswordReauthResult {
    throw InvalidRequestError("invalid_request", 400, std::string("That password didn't work."));
  });
  EXPECT_THROW(controller.reauthenticate("wrong"), InvalidRequestError);
  // State and parked operation are as they were before the attempt, so the user can simply type
  // the password again.
  EXPECT_EQ(controller.state(), TwoFactorState::password);
  EXPECT_TRUE(controller.has_parked_operation());
}

// Going back to the password step discards the challenge but not the parked operation. The last
// lines show this: a new password is accepted, which it would not be with nothing parked.
TEST_F(TwoFactorStepUpTest, RestartPasswordDropsTheChallenge) {
  park_remove();
  routes->reauth_answers.push_back([] { return mfa_challenge(); });
  controller.reauthenticate("pw");
  controller.restart_password();
  EXPECT_EQ(controller.state(), TwoFactorState::password);
  expect_failure<core::RuntimeError>([&] { controller.complete_reauthentication_mfa("123456"); }, "RuntimeError",
                                     "No authenticator confirmation is pending.");
  routes->calls.clear();
  controller.reauthenticate("pw", true);
  EXPECT_EQ(routes->calls, Calls{"reauthenticate pw"});
  EXPECT_EQ(controller.state(), TwoFactorState::idle);
}

// Cancelling at the code step drops both the challenge and the parked operation. It tells the
// server, then reads the status so that the state shows what is really in force.
TEST_F(TwoFactorStepUpTest, CancelWhileParkedDropsTheParkedOperation) {
  park_remove();
  routes->reauth_answers.push_back([] { return mfa_challenge(); });
  controller.reauthenticate("pw");
  routes->calls.clear();
  routes->status = make_status(true, false);
  controller.cancel();
  EXPECT_EQ(routes->calls, (Calls{"cancel", "status"}));
  EXPECT_FALSE(controller.has_parked_operation());
  EXPECT_EQ(controller.state(), TwoFactorState::on);
  expect_failure<core::RuntimeError>([&] { controller.complete_reauthentication_mfa("123456"); }, "RuntimeError",
                                     "No authenticator confirmation is pending.");
}

// Local refusals: each fails before anything is sent.
struct RefusalCase {
  const char* name;
  // Chooses the starting point: true parks a turn-off first, false leaves a new controller.
  bool parked;
  // Receives the controller as an argument, because the table is built before the fixture that
  // owns it exists.
  std::function<void(TwoFactorController&)> action;
  const char* message;
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

// The base fixture already derives from Test, so the parameter is added through the interface
// class; TestWithParam would bring in a second Test base.
class TwoFactorStepUpRefusalTest : public TwoFactorStepUpTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TwoFactorStepUpRefusalTest, NothingIsSent) {
  if (GetParam().parked) park_remove();
  // Taken after the parking, so the last check compares against the state the action really met.
  const auto state = controller.state();
  expect_failure<core::RuntimeError>([&] { GetParam().action(controller); }, "RuntimeError", GetParam().message);
  EXPECT_TRUE(routes->calls.empty());
  EXPECT_EQ(controller.state(), state);
}

// The cases pair a call with a state that does not allow it. A parked operation blocks start and
// remove, the password and restart need one, the code needs a challenge, and resume needs a
// finished proof: being parked is not enough for it.
INSTANTIATE_TEST_SUITE_P(
    States, TwoFactorStepUpRefusalTest,
    ::testing::Values(RefusalCase{"start_while_parked", true, [](auto& c) { c.start(); },
                                  "Finish or close the current two-factor confirmation."},
                      RefusalCase{"remove_while_parked", true, [](auto& c) { c.remove(); },
                                  "Finish or close the current two-factor confirmation."},
                      RefusalCase{"password_without_parked", false, [](auto& c) { c.reauthenticate("pw"); },
                                  "No password confirmation is pending."},
                      RefusalCase{"code_without_challenge", true, [](auto& c) { c.complete_reauthentication_mfa("1"); },
                                  "No authenticator confirmation is pending."},
                      RefusalCase{"restart_without_parked", false, [](auto& c) { c.restart_password(); },
                                  "No password confirmation is pending."},
                      RefusalCase{"resume_before_proof", true, [](auto& c) { c.resume(); },
                                  "No authenticated two-factor operation is pending."},
                      RefusalCase{"resume_without_parked", false, [](auto& c) { c.resume(); },
                                  "No authenticated two-factor operation is pending."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TwoFactorStepUpTest, BoundaryMovingDuringTheProofEndsTheFlow) {
  park_remove();
  // The hook runs while the password request is under way, so the boundary differs by the time its
  // answer arrives. That answer is then not acted on: no callback, no replay, and the parked
  // operation is gone.
  routes->during = [&](std::string_view) { routes->boundary = 8; };
  expect_flow_ended([&] { controller.reauthenticate("pw"); });
  EXPECT_EQ(routes->calls, Calls{"reauthenticate pw"});
  EXPECT_EQ(controller.state(), TwoFactorState::closed);
  EXPECT_FALSE(controller.has_parked_operation());
  EXPECT_EQ(proofs, 0);
}

TEST_F(TwoFactorStepUpTest, CloseInTheCallbackStopsTheReplay) {
  auto closing = std::make_shared<FakeTwoFactorRoutes>();
  // The callback refers to the controller being built, which works because it runs later, during
  // the proof.
  TwoFactorController flow(closing, std::nullopt, [&] { flow.close(); });
  closing->remove_answers.push_back([] { throw_step_up(); });
  flow.remove();
  expect_flow_ended([&] { flow.reauthenticate("pw"); });
  // The proof callback comes before the replay, so closing there leaves a single remove in the
  // list, the one that was refused. That first call is listed because this test does not use the
  // parking helper.
  EXPECT_EQ(closing->calls, (Calls{"remove", "reauthenticate pw"}));
}

// No failure text the controller gives carries a secret it handled.
TEST_F(TwoFactorStepUpTest, SecretsNeverReachFailureTexts) {
  const std::string secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  const std::string password = "pa55word-Zebra!";
  std::vector<std::string> texts;
  // Gathers the texts of a failure and lets the flow go on. An API error adds three and any other
  // exception adds one; the API handler has to come first or the general one would take its
  // errors.
  const auto collect = [&](const std::function<void()>& action) {
    try {
      action();
    } catch (const ElvarinAPIError& error) {
      texts.emplace_back(error.what());
      texts.push_back(error.debug_text());
      texts.push_back(error.server_message());
    } catch (const std::exception& error) {
      texts.emplace_back(error.what());
    }
  };

  // Here digits=8 makes the address unacceptable, so start fails while it holds the secret, a
  // likely moment for the secret to slip into a message.
  routes->start_answers.push_back(
      [&] { return make_enrollment("otpauth://totp/a?secret=" + secret + "&digits=8", secret); });
  collect([&] { controller.start(); });
  routes->start_answers.push_back([&] { return make_enrollment("otpauth://totp/a?secret=" + secret, secret); });
  // Not wrapped in collect, because this start must succeed to give verify a setup to work on.
  controller.start();
  routes->verify_answers.push_back([] { throw_code_invalid(1); });
  collect([&] { controller.verify("987654"); });
  routes->remove_answers.push_back([] { throw_step_up(); });
  // Parks the turn-off, which makes the next two calls fail locally: there is no challenge yet,
  // and a new start is blocked.
  controller.remove();
  collect([&] { controller.complete_reauthentication_mfa("987654"); });
  collect([&] { controller.start(); });
  // Moves the boundary before the password is sent, so the last two failures come from a flow that
  // has ended.
  routes->boundary = 8;
  collect([&] { controller.reauthenticate(password); });
  collect([&] { controller.verify("987654"); });

  // Guards against a check that passes for lack of texts. Six actions are collected: three fail
  // with API errors giving three texts each, and three with other errors giving one each.
  ASSERT_EQ(texts.size(), 12U);
  for (const auto& text : texts) {
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_EQ(text.find(password), std::string::npos) << text;
    EXPECT_EQ(text.find("987654"), std::string::npos) << text;
    EXPECT_EQ(text.find("enr-1"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace elvarin::api
