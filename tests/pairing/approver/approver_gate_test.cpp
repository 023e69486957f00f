// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/approver/approver_gate.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "api/client/client_types.h"
#include "core/error.h"
#include "security/device_auth_cancel_flag.h"
#include "security/device_auth_verifier.h"

namespace elvarin::pairing {
namespace {

using security::DeviceAuthResult;
using security::DeviceAuthStatus;
using F = ApproverGateFailure;

const std::string kA = "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01";
const std::string kS = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a03";
constexpr std::int64_t kWindow = 42;

// Answers a scripted status; optionally holds the prompt open until the
// test releases it, running `while_open` first.
class FakeVerifier final : public security::OwnerVerifier {
 public:
  DeviceAuthResult verify(std::int64_t, const security::CancelFlag*, security::DeviceAuthPurpose) override {
    std::unique_lock lock(mutex_);
    ++calls;
    if (while_open) while_open();
    if (hold) {
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    return status == DeviceAuthStatus::VERIFIED ? DeviceAuthResult(true) : DeviceAuthResult::refused(status);
  }
  void wait_entered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  DeviceAuthStatus status = DeviceAuthStatus::VERIFIED;
  std::function<void()> while_open;
  bool hold = false;
  int calls = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

class FakeReauth final : public api::ReauthenticationCoordinator {
 public:
  bool reauthenticate() override {
    ++calls;
    return answer;
  }
  bool answer = true;
  int calls = 0;
};

class ApproverGateTest : public ::testing::Test {
 protected:
  std::unique_ptr<ApproverGate> gate(bool with_reauth) {
    ApproverGate::Ports ports;
    ports.owner_verifier = verifier_;
    if (with_reauth) ports.reauthentication = reauth_;
    ports.custody_unlocked = [this](const std::string&) { return unlocked_; };
    ports.session_fresh = [this](const std::string&) { return fresh_; };
    ports.has_uak = [this](const std::string&) { return uak_; };
    ports.credential_boundary = [this]() -> std::optional<std::int64_t> {
      if (boundary_fails_) throw std::runtime_error("unreadable");
      return boundary_;
    };
    ports.app_lock_forced = [this] { return forced_; };
    return std::make_unique<ApproverGate>(std::move(ports));
  }
  ApproverGate::AuthorizeOptions options(bool require_reauth = false) const {
    return ApproverGate::AuthorizeOptions{kWindow, &cancel_, require_reauth};
  }

  std::shared_ptr<FakeVerifier> verifier_ = std::make_shared<FakeVerifier>();
  std::shared_ptr<FakeReauth> reauth_ = std::make_shared<FakeReauth>();
  security::CancelFlag cancel_;
  bool unlocked_ = true;
  bool fresh_ = true;
  bool uak_ = true;
  std::optional<std::int64_t> boundary_ = 7;
  bool boundary_fails_ = false;
  std::optional<bool> forced_ = false;
};

struct PresenceCase {
  std::string name;
  DeviceAuthStatus status;
  bool forced;
  bool with_reauth;
  bool reauth_answer;
  bool require_reauth;
  std::optional<F> expected;  // none: a token
  int reauth_calls;
};

void PrintTo(const PresenceCase& c, std::ostream* out) { *out << c.name; }

class ApproverGatePresenceTest : public ApproverGateTest, public ::testing::WithParamInterface<PresenceCase> {};

TEST_P(ApproverGatePresenceTest, DecidesFromTheOwnerCheckAndThePassword) {
  const PresenceCase& c = GetParam();
  verifier_->status = c.status;
  forced_ = c.forced;
  reauth_->answer = c.reauth_answer;
  const auto g = gate(c.with_reauth);
  const ApproverGateResult result = g->authorize(kA, kS, options(c.require_reauth));
  EXPECT_EQ(result.failure(), c.expected);
  EXPECT_EQ(result.token() != nullptr, !c.expected.has_value());
  EXPECT_EQ(reauth_->calls, c.reauth_calls);
  if (result.token()) {
    EXPECT_TRUE(g->consume(result.token(), kA, kS).has_value());
    EXPECT_EQ(result.copy_key(), std::nullopt);
  } else {
    EXPECT_EQ(result.copy_key(), "pairing.approver.gate." + std::string(to_token(*c.expected)) + ".body");
  }
}

using S = DeviceAuthStatus;
INSTANTIATE_TEST_SUITE_P(
    Table, ApproverGatePresenceTest,
    ::testing::Values(
        PresenceCase{"verified_mints_without_password", S::VERIFIED, false, true, true, false, std::nullopt, 0},
        PresenceCase{"not_configured_without_coordinator", S::NOT_CONFIGURED, false, false, true, false,
                     F::HELLO_REQUIRED, 0},
        PresenceCase{"not_configured_with_password", S::NOT_CONFIGURED, false, true, true, false, std::nullopt, 1},
        PresenceCase{"device_absent_with_password", S::DEVICE_ABSENT, false, true, true, false, std::nullopt, 1},
        PresenceCase{"policy_forced_without_coordinator", S::DISABLED_BY_POLICY, true, false, true, false, F::MANAGED,
                     0},
        PresenceCase{"policy_not_forced_without_coordinator", S::DISABLED_BY_POLICY, false, false, true, false,
                     F::HELLO_REQUIRED, 0},
        PresenceCase{"policy_forced_with_password", S::DISABLED_BY_POLICY, true, true, true, false, std::nullopt, 1},
        PresenceCase{"required_reauth_without_coordinator", S::VERIFIED, false, false, true, true, F::SESSION_STALE, 0},
        PresenceCase{"required_reauth_after_verified", S::VERIFIED, false, true, true, true, std::nullopt, 1},
        PresenceCase{"required_and_advisory_ask_once", S::NOT_CONFIGURED, false, true, true, true, std::nullopt, 1},
        PresenceCase{"password_refused", S::NOT_CONFIGURED, false, true, false, false, F::AUTH_RETRY, 1},
        PresenceCase{"prompt_cancelled_offers_no_password", S::CANCELLED, false, true, true, false, F::AUTH_RETRY, 0},
        PresenceCase{"not_verified", S::NOT_VERIFIED, false, true, true, true, F::AUTH_RETRY, 0},
        PresenceCase{"timeout", S::TIMEOUT, false, true, true, false, F::AUTH_RETRY, 0},
        PresenceCase{"helper_error", S::HELPER_ERROR, false, true, true, false, F::AUTH_RETRY, 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(ApproverGateTest, ReadinessIsCheckedInOrderBeforeAnyPrompt) {
  struct Case {
    bool unlocked, fresh, uak;
    F expected;
  };
  for (const Case& c : {Case{false, false, false, F::LOCKED}, Case{true, false, false, F::SESSION_STALE},
                        Case{true, true, false, F::KEY_UPDATE_NEEDED}}) {
    unlocked_ = c.unlocked;
    fresh_ = c.fresh;
    uak_ = c.uak;
    EXPECT_EQ(gate(true)->authorize(kA, kS, options()).failure(), c.expected);
  }
  EXPECT_EQ(verifier_->calls, 0);
}

TEST_F(ApproverGateTest, BadArgumentsAndUnreadablePortsNeverPrompt) {
  EXPECT_EQ(gate(true)->authorize(kA, "", options()).failure(), F::SESSION_STALE);
  EXPECT_EQ(gate(true)->authorize("", kS, options()).failure(), F::SESSION_STALE);
  boundary_ = std::nullopt;
  EXPECT_EQ(gate(true)->authorize(kA, kS, options()).failure(), F::SESSION_STALE);
  boundary_ = 7;
  forced_ = std::nullopt;
  EXPECT_EQ(gate(true)->authorize(kA, kS, options()).failure(), F::AUTH_RETRY);
  forced_ = false;
  boundary_fails_ = true;
  EXPECT_EQ(gate(true)->authorize(kA, kS, options()).failure(), F::AUTH_RETRY);
  cancel_.set();
  boundary_fails_ = false;
  EXPECT_EQ(gate(true)->authorize(kA, kS, options()).failure(), F::CANCELLED);
  EXPECT_EQ(verifier_->calls, 0);
}

TEST_F(ApproverGateTest, ChangesWhileThePromptIsOpenRefuseTheToken) {
  struct Case {
    std::string name;
    std::function<void(ApproverGate&)> change;
    F expected;
  };
  const std::vector<Case> cases{
      {"custody locks", [this](ApproverGate&) { unlocked_ = false; }, F::LOCKED},
      {"boundary moves", [this](ApproverGate&) { boundary_ = 8; }, F::BOUNDARY_CHANGED},
      {"boundary unreadable", [this](ApproverGate&) { boundary_ = std::nullopt; }, F::BOUNDARY_CHANGED},
      {"account invalidated", [](ApproverGate& g) { g.invalidate(kA); }, F::CANCELLED},
      {"cancelled", [this](ApproverGate&) { cancel_.set(); }, F::CANCELLED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlocked_ = true;
    boundary_ = 7;
    const auto g = gate(true);
    verifier_->while_open = [&] { c.change(*g); };
    const ApproverGateResult result = g->authorize(kA, kS, ApproverGate::AuthorizeOptions{kWindow, &cancel_, false});
    EXPECT_EQ(result.failure(), c.expected);
    EXPECT_EQ(result.token(), nullptr);
  }
}

TEST_F(ApproverGateTest, ASecondAuthorizationWhileThePromptIsOpenIsBusy) {
  verifier_->hold = true;
  const auto g = gate(false);
  std::optional<ApproverGateResult> first;
  std::thread worker([&] { first = g->authorize(kA, kS, options()); });
  verifier_->wait_entered();
  EXPECT_EQ(g->authorize(kA, kS, options()).failure(), F::BUSY);
  verifier_->release();
  worker.join();
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(first->token(), nullptr);
  // The pending mark is gone afterwards.
  verifier_->hold = false;
  EXPECT_NE(g->authorize(kA, kS, options()).token(), nullptr);
}

TEST_F(ApproverGateTest, MintingDirectlyFailsAndResultsPrintRedacted) {
  const auto g = gate(true);
  try {
    g->mint(kA, kS);
    ADD_FAILURE() << "minted";
  } catch (const core::RuntimeError& error) {
    EXPECT_STREQ(error.what(), "Fresh presence authorization is required.");
  }
  ApproverGateIssuer& as_issuer = *g;
  EXPECT_THROW(as_issuer.mint(kA, kS), core::RuntimeError);
  std::ostringstream out;
  out << g->authorize(kA, kS, options());
  EXPECT_EQ(out.str(), "<ApproverGateResult redacted>");
  EXPECT_EQ(english_text(F::LOCKED), "Unlock Elvarin before adding a device.");
  for (int i = 0; i <= static_cast<int>(F::BUSY); ++i) {
    const auto failure = static_cast<F>(i);
    EXPECT_EQ(approver_gate_failure_from_token(to_token(failure)), failure);
    EXPECT_FALSE(english_text(failure).empty());
  }
}

TEST_F(ApproverGateTest, APortThatRaisesIsARetryAndLeavesTheGateFree) {
  ApproverGate::Ports ports;
  ports.owner_verifier = verifier_;
  ports.custody_unlocked = [](const std::string&) -> bool { throw std::runtime_error("store down"); };
  ApproverGate g(std::move(ports));
  EXPECT_EQ(g.authorize(kA, kS, options()).failure(), F::AUTH_RETRY);
  EXPECT_EQ(g.authorize(kA, kS, options()).failure(), F::AUTH_RETRY);  // not busy
  EXPECT_EQ(verifier_->calls, 0);
}

TEST_F(ApproverGateTest, ReadinessProbesAnswerOnlyTrue) {
  const auto g = gate(true);
  EXPECT_TRUE(g->_custody_unlocked(kA) && g->_session_fresh(kA) && g->_has_uak(kA));
  fresh_ = false;
  EXPECT_FALSE(g->_session_fresh(kA));
  ApproverGate bare(ApproverGate::Ports{});
  EXPECT_FALSE(bare._custody_unlocked(kA));
  EXPECT_EQ(bare.authorize(kA, kS, options()).failure(), F::LOCKED);
}

}  // namespace
}  // namespace elvarin::pairing
