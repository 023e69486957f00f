// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/two_factor/two_factor_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "two_factor_test_routes.h"

namespace elvarin::api {
namespace {

using Calls = std::vector<std::string>;

// Drives the two-factor controller against fake routes that log calls, replay queued answers and
// can run a hook during a request. The controller captures the credential boundary, 7 here, when
// it is built; once the client's boundary differs, the flow ends and late results are dropped.
// After most changes it reads the status again and takes its state from that answer. The routes
// member must come before the controller, which is built from it. The helper starts an enrolment
// and then empties the call log, so a test sees only its own requests.
class TwoFactorControllerTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeTwoFactorRoutes> routes = std::make_shared<FakeTwoFactorRoutes>();
  TwoFactorController controller{routes};

  // Every request went out under the captured boundary.
  void TearDown() override {
    // Tests that swap in another client have to check that client's boundaries themselves, because
    // this loop reads only the fixture's routes.
    for (const auto sent : routes->boundaries) EXPECT_EQ(sent, 7U);
  }

  void start_with_material() {
    controller.start();
    ASSERT_EQ(controller.state(), TwoFactorState::scan);
    routes->calls.clear();
  }
};

// --- status to state

struct StatusCase {
  const char* name;
  TwoFactorStatus status;
  TwoFactorState state;
};
// Test output shows the case name in place of the status fields.
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

// The fixture already derives from Test, so WithParamInterface adds just the parameter and avoids
// a second Test base.
class TwoFactorStatusStateTest : public TwoFactorControllerTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(TwoFactorStatusStateTest, StateFollowsTheStatus) {
  routes->status = GetParam().status;
  // The status is both returned and kept, and the state is worked out from it with a single
  // request.
  EXPECT_EQ(controller.refresh_status(), GetParam().status);
  EXPECT_EQ(controller.state(), GetParam().state);
  EXPECT_EQ(controller.status(), GetParam().status);
  EXPECT_EQ(routes->calls, Calls{"status"});
}

// A false third argument gives unavailable whatever the first two say, so it outranks both enabled
// and pending. Pending appears only because no setup material is held here; the same status with
// material gives scan.
INSTANTIATE_TEST_SUITE_P(
    Statuses, TwoFactorStatusStateTest,
    ::testing::Values(StatusCase{"off", make_status(false, false), TwoFactorState::off},
                      StatusCase{"on", make_status(true, false), TwoFactorState::on},
                      StatusCase{"pending_without_material", make_status(false, true), TwoFactorState::pending},
                      StatusCase{"unavailable_beats_enabled", make_status(true, false, false),
                                 TwoFactorState::unavailable},
                      StatusCase{"unavailable", make_status(false, true, false), TwoFactorState::unavailable}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TwoFactorControllerTest, StartsIdle) {
  EXPECT_EQ(controller.state(), TwoFactorState::idle);
  EXPECT_EQ(to_token(controller.state()), "idle");
  EXPECT_FALSE(controller.status());
  // The boundary is taken at construction, before a request has been made.
  EXPECT_EQ(controller.captured_credential_boundary(), 7U);
}

TEST_F(TwoFactorControllerTest, PendingWithMaterialHeldIsScan) {
  start_with_material();
  // The server reports the enrolment as pending, and since the controller still has its secret the
  // user can go on scanning.
  routes->status = make_status(false, true);
  controller.refresh_status();
  EXPECT_EQ(controller.state(), TwoFactorState::scan);
  EXPECT_TRUE(controller.secret());
}

TEST_F(TwoFactorControllerTest, StatusWithNothingPendingDropsTheMaterial) {
  // The third status still has its pending flag set, but unavailable wins and the material goes
  // too. Starting again in each round gives the next status something to drop.
  for (const auto& status : {make_status(false, false), make_status(true, false), make_status(false, true, false)}) {
    start_with_material();
    routes->status = status;
    controller.refresh_status();
    EXPECT_NE(controller.state(), TwoFactorState::scan);
    EXPECT_FALSE(controller.secret());
    EXPECT_FALSE(controller.otpauth_uri());
    EXPECT_FALSE(controller.qr_code());
  }
}

TEST_F(TwoFactorControllerTest, FailedStatusReadLeavesIdleAndPassesTheFailureOn) {
  start_with_material();
  // The return type is spelled out because a lambda that only throws would be deduced as void and
  // wouldn't fit a queue of status answers.
  routes->status_answers.push_back([]() -> TwoFactorStatus { throw_offline(); });
  expect_failure<ConnectionError>([&] { controller.refresh_status(); }, "ConnectionError", "Couldn't reach Elvarin.");
  // After a failed read the server's side is unknown, so the controller drops what it held and
  // goes back to idle instead of staying in scan.
  EXPECT_EQ(controller.state(), TwoFactorState::idle);
  EXPECT_FALSE(controller.status());
  EXPECT_FALSE(controller.secret());
}

// --- start

TEST_F(TwoFactorControllerTest, StartHoldsTheCheckedSetupMaterial) {
  // Reading a status first gives start something to clear, which the check on status below relies
  // on.
  routes->status = make_status(false, true);
  controller.refresh_status();
  controller.start();
  // The outer parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(routes->calls, (Calls{"status", "start"}));
  EXPECT_EQ(controller.state(), TwoFactorState::scan);
  EXPECT_FALSE(controller.status()) << "start clears the status it read before";
  // Stops the test here if there is no secret, since the next line dereferences it.
  ASSERT_TRUE(controller.secret());
  EXPECT_EQ(controller.secret()->text(), kTestSecret);
  EXPECT_EQ(controller.otpauth_uri()->text(), kTestUri);

  // The image is drawn from the checked address, whatever the server sent.
  const auto qr = controller.qr_code();
  ASSERT_TRUE(qr);
  // The expected code is encoded from the same address, and the loops compare it module by module.
  const QrCode expected = QrCode::encode(kTestUri);
  ASSERT_EQ(qr->size(), expected.size());
  for (int r = 0; r < qr->size(); ++r) {
    for (int c = 0; c < qr->size(); ++c) ASSERT_EQ(qr->dark(r, c), expected.dark(r, c));
  }
}

TEST_F(TwoFactorControllerTest, ServerImageIsNeverShown) {
  auto answer = make_enrollment();
  // The server's image is just the PNG signature with no picture behind it, so a usable code can
  // only have been drawn locally.
  answer.qr_png = std::vector<std::uint8_t>(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end());
  routes->start_answers.push_back([answer] { return answer; });
  controller.start();
  const auto qr = controller.qr_code();
  ASSERT_TRUE(qr);
  EXPECT_EQ(qr->size(), QrCode::encode(kTestUri).size());
}

struct BadSetupCase {
  const char* name;
  // The address and the secret arrive as separate fields, so a case can make them disagree.
  std::string uri;
  std::string secret;
};
void PrintTo(const BadSetupCase& c, std::ostream* out) { *out << c.name; }

class TwoFactorBadSetupTest : public TwoFactorControllerTest, public ::testing::WithParamInterface<BadSetupCase> {};

TEST_P(TwoFactorBadSetupTest, MismatchIsCancelledOnTheServerAndNeverHeld) {
  const auto& bad = GetParam();
  // The lambda captures a copy of the case, so the queued answer doesn't depend on the local
  // reference.
  routes->start_answers.push_back([bad] { return make_enrollment(bad.uri, bad.secret); });
  routes->status = make_status(false, false);
  try {
    controller.start();
    FAIL() << "accepted " << bad.uri;
  } catch (const core::ValueError& error) {
    EXPECT_EQ(error.type_token(), "ValueError");
    EXPECT_STREQ(error.what(), "Invalid authenticator setup response.");
    // The fixed message must not repeat the secret from the refused answer.
    EXPECT_EQ(std::string(error.what()).find(bad.secret), std::string::npos);
  }
  // The server already holds an enrolment when the mismatch is noticed, so it is cancelled there,
  // and the status read afterwards settles the state as off.
  EXPECT_EQ(routes->calls, (Calls{"start", "cancel", "status"}));
  EXPECT_EQ(controller.state(), TwoFactorState::off);
  EXPECT_FALSE(controller.secret());
  EXPECT_FALSE(controller.otpauth_uri());
  EXPECT_FALSE(controller.qr_code());
}

// Supplies a valid type and label, so a case built with it is wrong only in its query or its
// secret.
std::string uri_with(const std::string& query) { return "otpauth://totp/Elvarin:ada?" + query; }

// Most cases break one thing in an otherwise good address. The repeated secret is refused even
// though both copies match. The short secret has 15 characters, not a multiple of 8, and is the
// same in both fields, so its length is what fails. In the last case both secrets are well formed
// but differ from each other.
INSTANTIATE_TEST_SUITE_P(
    Answers, TwoFactorBadSetupTest,
    ::testing::Values(BadSetupCase{"digits_8", uri_with("secret=JBFHX9CSUMMI2IFV&digits=8"), "JBFHX9CSUMMI2IFV"},
                      BadSetupCase{"period_60", uri_with("secret=JBFHX9CSUMMI2IFV&period=60"), "JBFHX9CSUMMI2IFV"},
                      BadSetupCase{"sha256", uri_with("secret=JBFHX9CSUMMI2IFV&algorithm=SHA256"), "JBFHX9CSUMMI2IFV"},
                      BadSetupCase{"second_secret", uri_with("secret=JBFHX9CSUMMI2IFV&secret=JBFHX9CSUMMI2IFV"),
                                   "JBFHX9CSUMMI2IFV"},
                      BadSetupCase{"hotp", "otpauth://hotp/Elvarin?secret=JBFHX9CSUMMI2IFV", "JBFHX9CSUMMI2IFV"},
                      BadSetupCase{"empty_label", "otpauth://totp/?secret=JBFHX9CSUMMI2IFV", "JBFHX9CSUMMI2IFV"},
                      BadSetupCase{"fragment", uri_with("secret=JBFHX9CSUMMI2IFV#x"), "JBFHX9CSUMMI2IFV"},
                      BadSetupCase{"unpadded_base32", uri_with("secret=JBSWY3DPEHPK3PX"), "JBSWY3DPEHPK3PX"},
                      BadSetupCase{"other_secret", uri_with("secret=JBFHX9CSUMMI2IFV"), "KRSXG5CTMVRXEZLU"}),
    [](const auto& info) { return std::string(info.param.name); });

// The caller sees the failed cancel and not the mismatch, because the enrolment is still open on
// the server. The state follows the status read and shows pending.
TEST_F(TwoFactorControllerTest, MismatchWhoseCancelFailsReportsTheCancelFailure) {
  routes->start_answers.push_back([] { return make_enrollment(uri_with("secret=JBFHX9CSUMMI2IFV&digits=8")); });
  routes->cancel_answers.push_back([] { throw_offline(); });
  routes->status = make_status(false, true);
  expect_failure<ConnectionError>([&] { controller.start(); }, "ConnectionError", "Couldn't reach Elvarin.");
  EXPECT_EQ(routes->calls, (Calls{"start", "cancel", "status"}));
  EXPECT_EQ(controller.state(), TwoFactorState::pending);
  EXPECT_FALSE(controller.secret());
}

TEST_F(TwoFactorControllerTest, FailedStartReconciles) {
  routes->start_answers.push_back(
      []() -> TwoFactorEnrollment { throw TwoFactorUnavailableError("two_factor_unavailable", 403); });
  routes->status = make_status(false, false, false);
  expect_failure<TwoFactorUnavailableError>([&] { controller.start(); }, "TwoFactorUnavailableError",
                                            "two_factor_unavailable (403)");
  // No cancel is sent, because the failed start returned no enrolment to undo.
  EXPECT_EQ(routes->calls, (Calls{"start", "status"}));
  EXPECT_EQ(controller.state(), TwoFactorState::unavailable);
}

TEST_F(TwoFactorControllerTest, FailureWhoseStatusAlsoFailsStaysIdle) {
  start_with_material();
  routes->verify_answers.push_back([] { throw TwoFactorEnrollmentExpiredError("two_factor_enrollment_expired", 410); });
  // The follow-up status read fails as well, but the caller must get the first error, the expired
  // enrolment. Without a status to go by, the state falls back to idle.
  routes->status_answers.push_back([]() -> TwoFactorStatus { throw_offline(); });
  expect_failure<TwoFactorEnrollmentExpiredError>(
      [&] { controller.verify("123456"); }, "TwoFactorEnrollmentExpiredError", "two_factor_enrollment_expired (410)");
  // The logged verify call holds the enrolment id from the setup answer and the typed code.
  EXPECT_EQ(routes->calls, (Calls{"verify enr-1 123456", "status"}));
  EXPECT_EQ(controller.state(), TwoFactorState::idle);
  EXPECT_FALSE(controller.secret());
}

// --- verify, cancel, remove

TEST_F(TwoFactorControllerTest, VerifyTurnsItOn) {
  start_with_material();
  // The state becomes on because of this status answer, read after the code is accepted, and not
  // because of the verify call alone.
  routes->status = make_status(true, false);
  controller.verify("123456");
  EXPECT_EQ(routes->calls, (Calls{"verify enr-1 123456", "status"}));
  EXPECT_EQ(controller.state(), TwoFactorState::on);
  EXPECT_FALSE(controller.secret());
}

TEST_F(TwoFactorControllerTest, RejectedCodeKeepsTheSetup) {
  start_with_material();
  routes->verify_answers.push_back([] { throw_code_invalid(4); });
  try {
    controller.verify("000000");
    FAIL();
  } catch (const TwoFactorCodeInvalidError& error) {
    EXPECT_EQ(error.attempts_remaining(), 4);
  }
  // A wrong code is the one failure here that triggers no status read: the enrolment is still
  // good, so the secret stays and the user can try again.
  EXPECT_EQ(routes->calls, Calls{"verify enr-1 000000"});
  EXPECT_EQ(controller.state(), TwoFactorState::scan);
  EXPECT_EQ(controller.secret()->text(), kTestSecret);

  routes->status = make_status(true, false);
  // The queued rejection is used up, so the second attempt goes through with the same setup.
  controller.verify("123456");
  EXPECT_EQ(controller.state(), TwoFactorState::on);
}

TEST_F(TwoFactorControllerTest, VerifyWithoutSetupSendsNothing) {
  // With no enrolment held there is nothing to verify against, so the error comes before a request
  // is made.
  expect_failure<core::RuntimeError>([&] { controller.verify("123456"); }, "RuntimeError",
                                     "No authenticator setup is pending.");
  EXPECT_TRUE(routes->calls.empty());
}

TEST_F(TwoFactorControllerTest, CancelAndRemoveSettleByTheStatus) {
  start_with_material();
  // Cancelling drops the secret and reads the status again, whose answer gives off.
  controller.cancel();
  EXPECT_EQ(routes->calls, (Calls{"cancel", "status"}));
  EXPECT_EQ(controller.state(), TwoFactorState::off);
  EXPECT_FALSE(controller.secret());

  routes->calls.clear();
  routes->status = make_status(true, false);
  controller.refresh_status();
  // The status is changed between the two calls, so the first read gives on and the read after the
  // removal gives off.
  routes->status = make_status(false, false);
  controller.remove();
  EXPECT_EQ(routes->calls, (Calls{"status", "remove", "status"}));
  EXPECT_EQ(controller.state(), TwoFactorState::off);
}

// --- the account boundary

TEST_F(TwoFactorControllerTest, MovedBoundaryClosesBeforeAnythingIsSent) {
  start_with_material();
  // The client now belongs to another boundary than the captured 7, and verify has to notice
  // before it sends the code.
  routes->boundary = 8;
  expect_flow_ended([&] { controller.verify("123456"); });
  EXPECT_EQ(controller.state(), TwoFactorState::closed);
  EXPECT_TRUE(routes->calls.empty());
  // Even back at the old value, the flow stays ended.
  routes->boundary = 7;
  // Closed is final: the boundary matches again, yet the call is still refused and the secret
  // stays gone.
  expect_flow_ended([&] { controller.refresh_status(); });
  EXPECT_FALSE(controller.secret());
  EXPECT_TRUE(routes->calls.empty());
}

TEST_F(TwoFactorControllerTest, SetupMaterialHidesWhileTheBoundaryDiffers) {
  start_with_material();
  // The getters compare the boundary on each read, so the material is hidden at once, without
  // waiting for a request to end the flow.
  routes->boundary = 9;
  EXPECT_FALSE(controller.secret());
  EXPECT_FALSE(controller.otpauth_uri());
  EXPECT_FALSE(controller.qr_code());
}

TEST_F(TwoFactorControllerTest, BoundaryMovingDuringARequestFencesItsResult) {
  // The boundary moves while start is in flight, so the request leaves under 7 and its answer
  // comes back under 8.
  routes->during = [&](std::string_view route) {
    if (route == "start") routes->boundary = 8;
  };
  expect_flow_ended([&] { controller.start(); });
  EXPECT_EQ(controller.state(), TwoFactorState::closed);
  // With the boundary back at 7, an empty secret proves that the material was never stored, and
  // not merely hidden by the mismatch.
  routes->boundary = 7;
  EXPECT_FALSE(controller.secret());
  EXPECT_EQ(routes->calls, Calls{"start"}) << "no clean-up under the new account";
}

TEST_F(TwoFactorControllerTest, FailureDuringAMovedBoundaryReportsTheEndedFlow) {
  routes->during = [&](std::string_view) { routes->boundary = 8; };
  // The route fails as well, but the ended flow is reported in place of that refusal, and no
  // status read follows.
  routes->remove_answers.push_back([] { throw stale_session_refusal(); });
  expect_flow_ended([&] { controller.remove(); });
  EXPECT_EQ(routes->calls, Calls{"remove"});
}

TEST_F(TwoFactorControllerTest, CloseEndsEverything) {
  start_with_material();
  controller.close();
  EXPECT_EQ(controller.state(), TwoFactorState::closed);
  EXPECT_FALSE(controller.secret());
  EXPECT_FALSE(controller.status());
  expect_flow_ended([&] { controller.start(); });
  // A late boundary notice after closing must not bring the controller back to another state.
  controller.credential_boundary_changed();
  EXPECT_EQ(controller.state(), TwoFactorState::closed);
  EXPECT_TRUE(routes->calls.empty());
}

TEST_F(TwoFactorControllerTest, GivenBoundaryIsTheOneCaptured) {
  // The explicit 6 takes priority over the client's own 7, so the first call already finds a
  // mismatch.
  TwoFactorController other(routes, 6);
  expect_flow_ended([&] { other.refresh_status(); });
  EXPECT_TRUE(routes->calls.empty());
}

TEST_F(TwoFactorControllerTest, ReplacedClientKeepsTheCapturedBoundary) {
  auto clone = std::make_shared<FakeTwoFactorRoutes>();
  clone->status = make_status(true, false);
  // Swapping the client doesn't capture a new boundary; the clone has to match the old one.
  controller.use_client(clone);
  controller.refresh_status();
  EXPECT_EQ(clone->boundaries, std::vector<std::uint64_t>{7});
  EXPECT_TRUE(routes->calls.empty());

  auto other_account = std::make_shared<FakeTwoFactorRoutes>();
  // A client for another account has boundary 12 against the captured 7, so the flow ends before
  // this client is asked for a thing.
  other_account->boundary = 12;
  controller.use_client(other_account);
  expect_flow_ended([&] { controller.refresh_status(); });
  EXPECT_TRUE(other_account->calls.empty());
}

TEST_F(TwoFactorControllerTest, NeedsAClient) {
  // The constructor and the later swap refuse null with the same error, so the controller is never
  // left without a client.
  expect_failure<core::ValueError>([] { TwoFactorController(nullptr); }, "ValueError",
                                   "A two-factor client is required.");
  expect_failure<core::ValueError>([&] { controller.use_client(nullptr); }, "ValueError",
                                   "A two-factor client is required.");
}

// --- the lock is never held across a request

// Runs `action` on another thread; a lock held across the request would
// block it for good, so a long wait means exactly that.
template <class F>
void on_other_thread(F action) {
  // The async policy forces a real second thread; a deferred task would run on this one inside get
  // and prove nothing about the lock.
  auto done = std::async(std::launch::async, action);
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the controller's lock is held across a request";
    // Returning isn't possible here: the future's destructor waits for its task, and a blocked
    // task would hang the test run.
    std::abort();
  }
  // Rethrows an exception from the action, so a failure on the other thread isn't lost.
  done.get();
}

TEST_F(TwoFactorControllerTest, CloseFromAnotherThreadDuringARequestIsFenced) {
  std::vector<TwoFactorState> seen;
  routes->during = [&](std::string_view route) {
    if (route != "start") return;
    on_other_thread([&] {
      // Still idle, because start has sent its request but has no answer yet to act on.
      seen.push_back(controller.state());
      static_cast<void>(controller.has_parked_operation());
      static_cast<void>(controller.status());
      // Closing must take effect while the request is out, so that start finds the flow ended when
      // its answer arrives and discards the material.
      controller.close();
      seen.push_back(controller.state());
    });
  };
  expect_flow_ended([&] { controller.start(); });
  EXPECT_EQ(seen, (std::vector<TwoFactorState>{TwoFactorState::idle, TwoFactorState::closed}));
  EXPECT_EQ(controller.state(), TwoFactorState::closed);
  EXPECT_FALSE(controller.secret());
  // A closed flow sends no cancel or status request of its own.
  EXPECT_EQ(routes->calls, Calls{"start"});
}

TEST_F(TwoFactorControllerTest, EveryRouteRunsWithoutTheLock) {
  // Each call re-enters the controller from another thread while in flight.
  int entered = 0;
  routes->during = [&](std::string_view) {
    on_other_thread([&] {
      static_cast<void>(controller.state());
      static_cast<void>(controller.secret());
      // A plain int is enough, because the requesting thread waits for this task before it goes
      // on.
      ++entered;
    });
  };
  // The refused removal leads into the password and code steps, which brings those routes into the
  // test as well.
  routes->remove_answers.push_back([] { throw_step_up(); });
  controller.refresh_status();
  controller.start();
  controller.verify("123456");
  controller.remove();
  routes->reauth_answers.push_back([] { return mfa_challenge(); });
  controller.reauthenticate("pw");
  controller.complete_reauthentication_mfa("654321");
  EXPECT_EQ(entered, static_cast<int>(routes->calls.size()));
  // Refresh, start and verify account for four requests, as verify also reads the status. The
  // other five come from the removal and the two sign-in steps, and a changed total means the
  // sequence of requests has changed.
  EXPECT_EQ(routes->calls.size(), 9U);
}

// --- clean-up of a cancelled enrolment

TEST_F(TwoFactorControllerTest, CleanupAfterAnAccountSwitchSendsNothing) {
  controller.close();
  // The enrolment belonged to the old account, so there is nothing to do under the new one. True
  // means settled, and no retry is needed.
  routes->boundary = 8;
  EXPECT_TRUE(controller.cleanup_cancelled());
  EXPECT_TRUE(routes->calls.empty());
}

TEST_F(TwoFactorControllerTest, CleanupCancelsWhatIsStillPending) {
  // Clean-up has to work on a closed controller, which refuses ordinary calls.
  controller.close();
  // Two answers are queued: the first read finds an enrolment to cancel, and the second confirms
  // that it is gone.
  routes->status_answers.push_back([] { return make_status(false, true); });
  routes->status_answers.push_back([] { return make_status(false, false); });
  EXPECT_TRUE(controller.cleanup_cancelled());
  EXPECT_EQ(routes->calls, (Calls{"status", "cancel", "status"}));
}

TEST_F(TwoFactorControllerTest, CleanupWithNothingPendingIsSettled) {
  // Without a pending enrolment the first read is enough, and no cancel is sent.
  EXPECT_TRUE(controller.cleanup_cancelled());
  EXPECT_EQ(routes->calls, Calls{"status"});
}

TEST_F(TwoFactorControllerTest, CleanupIgnoresAFailedCancelButNotAFailedRead) {
  routes->status = make_status(false, true);
  // The failed cancel isn't thrown. The result depends on the second read, which still says
  // pending and so gives false.
  routes->cancel_answers.push_back([] { throw_offline(); });
  EXPECT_FALSE(controller.cleanup_cancelled()) << "still pending after the cancel";
  routes->calls.clear();

  // If the first read fails, nothing is known about the enrolment, so no cancel is sent and the
  // result is false.
  routes->status_answers.push_back([]() -> TwoFactorStatus { throw_offline(); });
  EXPECT_FALSE(controller.cleanup_cancelled());
  EXPECT_EQ(routes->calls, Calls{"status"});

  routes->calls.clear();
  routes->status_answers.push_back([] { return make_status(false, true); });
  // Here the cancel succeeds but can't be confirmed, and unconfirmed counts as unsettled.
  routes->status_answers.push_back([]() -> TwoFactorStatus { throw_offline(); });
  EXPECT_FALSE(controller.cleanup_cancelled());
  EXPECT_EQ(routes->calls, (Calls{"status", "cancel", "status"}));
}

TEST_F(TwoFactorControllerTest, CleanupStopsWhenTheAccountChangesMidway) {
  routes->status = make_status(false, true);
  routes->during = [&](std::string_view route) {
    // The account changes during the cancel, so the confirming read is skipped and the result is
    // true.
    if (route == "cancel") routes->boundary = 8;
  };
  EXPECT_TRUE(controller.cleanup_cancelled());
  EXPECT_EQ(routes->calls, (Calls{"status", "cancel"}));

  routes->calls.clear();
  // Clean-up compares the boundary afresh on each call, so putting it back to 7 lets requests go
  // out again, where an ended flow would stay closed.
  routes->boundary = 7;
  routes->during = [&](std::string_view) { routes->boundary = 8; };
  // The same failed read gives false in the test above; only the moved boundary turns it into true
  // here.
  routes->status_answers.push_back([]() -> TwoFactorStatus { throw_offline(); });
  EXPECT_TRUE(controller.cleanup_cancelled()) << "a failed read after a switch is settled";
  EXPECT_EQ(routes->calls, Calls{"status"});
}

TEST(TwoFactorControllerConstants, CleanupRetryWindow) {
  EXPECT_EQ(CLEANUP_RETRY_TTL_SECONDS, std::chrono::seconds(600));
}

TEST(TwoFactorStateTokens, RoundTrip) {
  for (const auto state :
       {TwoFactorState::idle, TwoFactorState::off, TwoFactorState::on, TwoFactorState::pending, TwoFactorState::scan,
        TwoFactorState::password, TwoFactorState::mfa, TwoFactorState::unavailable, TwoFactorState::closed}) {
    // Both directions are checked together, so a state added to just one of the mappings fails
    // once it is listed here.
    EXPECT_EQ(two_factor_state_from_token(to_token(state)), state);
  }
  EXPECT_EQ(to_token(TwoFactorState::unavailable), "unavailable");
  // Tokens are case-sensitive: "Idle" is an error and doesn't fall back to a default state.
  expect_failure<core::ValueError>([] { two_factor_state_from_token("Idle"); }, "ValueError",
                                   "Unknown two-factor state.");
}

}  // namespace
}  // namespace elvarin::api
