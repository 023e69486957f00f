// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/ack_sender.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "api/client_test_support.h"
#include "core/sha256.h"
#include "core/uuid7.h"
#include "net_port/transport_error.h"
#include "pairing/controller/markers.h"
#include "pairing/relay/relay_errors.h"
#include "pairing/relay/scripted_transport.h"
#include "pairing/store/pairing_store_fixtures.h"
#include "support/fake_backend/pairing_relay_store.h"

namespace elvarin::pairing {
namespace {

using core::json::Value;
using relay_testing::ScriptedTransport;

struct Event {
  std::string name;
  std::optional<std::string> refusal;
  bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Event& event) {
  return out << event.name << "/" << event.refusal.value_or("-");
}

std::string digest_of(const std::vector<std::byte>& ack) { return core::sha256_hex(std::span<const std::byte>(ack)); }

Value receipt_json(const std::string& digest) {
  return Value{{"session_id", testing::kSession},
               {"receipt_digest", digest},
               {"generation", 4},
               {"acknowledged_at", "2026-01-02T03:04:05Z"}};
}

// Moves the boundary while the tokens refresh, as a sign-in elsewhere does.
class MovingTransport : public ScriptedTransport {
 public:
  void refresh(bool pairing_refresh) override {
    ScriptedTransport::refresh(pairing_refresh);
    if (move_on_refresh) ++boundary;
  }
  bool move_on_refresh = false;
};

class AckSenderTest : public testing::PairingStoreTest {
 protected:
  PairingAckSender sender(std::string account = testing::kAccount) {
    return PairingAckSender(
        relay_, std::move(account),
        [this](std::string_view name, std::optional<std::string_view> refusal) {
          events_.push_back({std::string(name), refusal ? std::optional<std::string>(*refusal) : std::nullopt});
        },
        &store());
  }
  std::vector<Event> only(std::string name, std::optional<std::string> refusal = std::nullopt) {
    return {{std::move(name), std::move(refusal)}};
  }

  std::shared_ptr<MovingTransport> transport_ = std::make_shared<MovingTransport>();
  std::shared_ptr<PairingRelayClient> relay_ = std::make_shared<PairingRelayClient>(transport_);
  PairingAckEnvelope envelope_ = testing::make_envelope();
  std::vector<Event> events_;
};

TEST_F(AckSenderTest, DeliversOnceAfterOneRefreshWhenTheReceiptProvesTheseBytes) {
  transport_->script(ScriptedTransport::body(receipt_json(digest_of(envelope_.ack))));
  EXPECT_TRUE(sender()(envelope_));
  EXPECT_EQ(events_, only("delivered"));
  EXPECT_EQ(transport_->refreshes, std::vector<bool>{true});
  ASSERT_EQ(transport_->sent.size(), 1u);
  const auto& sent = transport_->sent.front();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/v1/pairing/sessions/" + testing::kSession + "/ack");
  EXPECT_FALSE(sent.options.allow_refresh);
  EXPECT_EQ(sent.options.credential_boundary, std::optional<std::uint64_t>(7));
  EXPECT_EQ((*sent.options.json)["expected_generation"], 3);
}

TEST_F(AckSenderTest, RefusesBeforeAnyRequest) {
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string account;
    Event event;
    int refreshes;
  };
  const std::vector<Case> cases = {
      {"another account",
       [this] { envelope_.account_id = testing::kOtherAccount; },
       testing::kAccount,
       {"account_mismatch", std::nullopt},
       0},
      {"a sender of no account", [] {}, "", {"account_mismatch", std::nullopt}, 0},
      {"a controller-owned session",
       [this] { mark_controller_owned(store(), testing::kAccount, testing::kSession); },
       testing::kAccount,
       {"receipt_reconciliation", std::nullopt},
       0},
      {"a session id that is no version-7 id",
       [this] { envelope_.session_id = "../x"; },
       testing::kAccount,
       {"receipt_reconciliation", std::nullopt},
       0},
      {"a link on the marker's path",
       [this] {
         std::filesystem::create_directories(root() / "elsewhere");
         std::filesystem::create_directory_symlink(root() / "elsewhere", folder());
       },
       testing::kAccount,
       {"receipt_reconciliation", std::nullopt},
       0},
      {"a sign-out after construction",
       [this] { transport_->boundary = 8; },
       testing::kAccount,
       {"refused", "auth_required"},
       0},
      {"a boundary moved by the pre-refresh",
       [this] { transport_->move_on_refresh = true; },
       testing::kAccount,
       {"refused", "auth_required"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    transport_ = std::make_shared<MovingTransport>();
    relay_ = std::make_shared<PairingRelayClient>(transport_);
    envelope_ = testing::make_envelope();
    events_.clear();
    std::filesystem::create_directories(root());
    const auto call = sender(c.account);
    c.arrange();
    EXPECT_FALSE(call(envelope_));
    EXPECT_EQ(events_, std::vector<Event>{c.event});
    EXPECT_TRUE(transport_->sent.empty());
    EXPECT_EQ(transport_->refreshes.size(), static_cast<std::size_t>(c.refreshes));
  }
}

TEST_F(AckSenderTest, EveryRelayAnswerThatIsNoProofIsFalseWithItsEvent) {
  std::string upper = digest_of(envelope_.ack);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string what;
    ScriptedTransport::Answer answer;
    Event event;
  };
  const std::vector<Case> cases = {
      {"another digest", ScriptedTransport::body(receipt_json(std::string(64, 'a'))), {"receipt_mismatch", {}}},
      // The receipt decoder refuses a digest that is not lowercase hex.
      {"the upper-case digest", ScriptedTransport::body(receipt_json(upper)), {"refused", "protocol_error"}},
      {"a receipt of another session",
       ScriptedTransport::body([&] {
         auto json = receipt_json(digest_of(envelope_.ack));
         json["session_id"] = testing::kOtherSession;
         return json;
       }()),
       {"refused", "protocol_error"}},
      {"not found", ScriptedTransport::refusal("not_found", 404), {"refused", "session_not_found"}},
      {"429", ScriptedTransport::refusal("pairing_rate_limited", 429, 86400.0), {"transient", "rate_limited"}},
      {"503", ScriptedTransport::refusal("pairing_relay_unavailable", 503), {"transient", "relay_unavailable"}},
      {"stale generation",
       ScriptedTransport::refusal("pairing_generation_conflict", 409),
       {"transient", "generation_conflict"}},
      {"401", ScriptedTransport::refusal("unauthorized", 401), {"refused", "auth_required"}},
      {"expired", ScriptedTransport::refusal("pairing_expired", 410), {"refused", "expired"}},
      {"a dropped connection",
       [] {
         throw net::TransportError(net::TransportFailure::kReceive);
         return api::Response{};
       },
       {"transient", "transient_api"}},
      {"something else",
       [] {
         throw std::logic_error("boom");
         return api::Response{};
       },
       {"transient", "unexpected_error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    transport_ = std::make_shared<MovingTransport>();
    relay_ = std::make_shared<PairingRelayClient>(transport_);
    events_.clear();
    transport_->script(c.answer);
    EXPECT_FALSE(sender()(envelope_));
    EXPECT_EQ(events_, std::vector<Event>{c.event});
    EXPECT_EQ(transport_->sent.size(), 1u) << "never replayed";
  }
}

TEST_F(AckSenderTest, AFailedPreRefreshIsClassifiedAndNothingIsPosted) {
  transport_->refresh_failure = std::make_exception_ptr(api::ElvarinAPIError("unauthorized", 401));
  EXPECT_FALSE(sender()(envelope_));
  EXPECT_EQ(events_, only("refused", "auth_required"));
  EXPECT_TRUE(transport_->sent.empty());
}

TEST_F(AckSenderTest, ARaisingCallbackChangesNoResult) {
  const auto digest = digest_of(envelope_.ack);
  transport_->script(ScriptedTransport::body(receipt_json(digest)));
  int calls = 0;
  const PairingAckSender raising(relay_, testing::kAccount, [&](std::string_view, std::optional<std::string_view>) {
    ++calls;
    throw std::runtime_error("callback");
  });
  EXPECT_TRUE(raising(envelope_));
  envelope_.account_id = testing::kOtherAccount;
  EXPECT_FALSE(raising(envelope_));
  EXPECT_EQ(calls, 2);
}

TEST_F(AckSenderTest, PrintsNothingOfItsState) {
  std::ostringstream out;
  out << sender();
  EXPECT_EQ(out.str(), "<PairingAckSender redacted>");
}

TEST(AckRefusalTest, ClassifiesByExactKindAndCode) {
  auto wrapped = [] {
    core::RuntimeError outer("outer");
    core::ValueError middle("middle");
    middle.set_cause(std::make_exception_ptr(net::TransportError(net::TransportFailure::kTimeout)));
    outer.set_cause(std::make_exception_ptr(middle));
    return std::make_exception_ptr(outer);
  };
  struct Case {
    std::string what;
    std::exception_ptr failure;
    std::string token;
    bool transient;
  };
  const std::vector<Case> cases = {
      {"budget", std::make_exception_ptr(PairingCodeLookupBudgetError("pairing_code_lookup_limited", 429)),
       "lookup_budget_exhausted", false},
      {"an unlisted subclass", std::make_exception_ptr(TransferSentError("pairing_transfer_exists", 409)),
       "unknown_refusal", true},
      {"general rate limit", std::make_exception_ptr(PairingRelayRefusal("rate_limited", 429)), "rate_limited", true},
      {"general internal", std::make_exception_ptr(PairingRelayRefusal("internal", 500)), "transient_api", true},
      {"general provider", std::make_exception_ptr(PairingRelayRefusal("provider_unavailable", 503)), "transient_api",
       true},
      {"general other", std::make_exception_ptr(PairingRelayRefusal("teapot", 418)), "unknown_refusal", true},
      {"another backend failure", std::make_exception_ptr(api::ElvarinAPIError("conflict", 409)), "transient_api",
       true},
      {"an operating-system error", std::make_exception_ptr(core::OSError("io", 5)), "transient_api", true},
      {"a wrapped transport failure", wrapped(), "transient_api", true},
      {"a protocol error", std::make_exception_ptr(PairingRelayProtocolError("bad")), "protocol_error", false},
      {"a moved boundary", std::make_exception_ptr(PairingBoundaryChangedError("moved")), "auth_required", false},
      {"a plain value error", std::make_exception_ptr(core::ValueError("bad")), "unexpected_error", true},
      {"no failure", nullptr, "unexpected_error", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto refusal = classify_ack_failure(c.failure);
    EXPECT_EQ(to_token(refusal), c.token);
    EXPECT_EQ(is_transient(refusal), c.transient);
  }
}

// The real client over the fake relay: a verified ceremony's ack.
class AckSenderOverBackendTest : public api::BackendClientTest {
 protected:
  void SetUp() override {
    api::BackendClientTest::SetUp();
    backend_client_ = std::make_unique<api::ElvarinClient>(client());
    auto transport = std::make_shared<ClientRelayTransport>(*backend_client_);
    device_ = std::make_shared<PairingRelayClient>(transport);
    approver_ = std::make_unique<ApproverRelayClient>(transport);
    transferred_ = transferred();
  }
  void TearDown() override {
    device_.reset();
    approver_.reset();
    backend_client_.reset();
    api::BackendClientTest::TearDown();
  }

  RelaySession transferred() {
    using test_support::fake_backend::AccountStore;
    const auto created = device_->create_session(session_id_, AccountStore::kSeededId, kKid, testing::plain(32, 1),
                                                 testing::plain(32, 9), wall_now() + std::chrono::seconds(300));
    const auto joined =
        approver_->post_approver_params(session_id_, testing::plain(40, 2), created.generation, &created);
    const auto opened = device_->post_open(session_id_, testing::plain(50, 3), joined.generation, &joined);
    return approver_->post_transfer(session_id_, testing::plain(300, 4), opened.generation, testing::plain(64, 5), kKid,
                                    testing::plain(32, 6), core::uuid7(), approver_->pre_refresh());
  }
  PairingAckEnvelope envelope() const {
    PairingAckEnvelope e;
    e.account_id = test_support::fake_backend::AccountStore::kSeededId;
    e.session_id = session_id_;
    e.H = testing::plain(32, 6);
    e.ack = testing::plain(64, 7);
    e.expected_generation = transferred_.generation;
    return e;
  }
  bool send(std::vector<Event>& events) {
    const PairingAckSender sender(
        device_, test_support::fake_backend::AccountStore::kSeededId,
        [&](std::string_view name, std::optional<std::string_view> refusal) {
          events.push_back({std::string(name), refusal ? std::optional<std::string>(*refusal) : std::nullopt});
        });
    return sender(envelope());
  }

  const std::string kKid = "0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a02";
  std::unique_ptr<api::ElvarinClient> backend_client_;
  std::shared_ptr<PairingRelayClient> device_;
  std::unique_ptr<ApproverRelayClient> approver_;
  std::string session_id_ = core::uuid7();
  RelaySession transferred_;
};

TEST_F(AckSenderOverBackendTest, DeliversAndARepeatedAckIsDeliveredAgain) {
  std::vector<Event> events;
  EXPECT_TRUE(send(events));
  EXPECT_TRUE(send(events));
  EXPECT_EQ(events, (std::vector<Event>{{"delivered", {}}, {"delivered", {}}}));
  EXPECT_EQ(backend.state().pairing_relay().stored(session_id_).value()["state"], "acknowledged");
}

TEST_F(AckSenderOverBackendTest, AThrottlingRelayIsTransientAndTheAckIsNotReplayed) {
  using test_support::fake_backend::Fault;
  auto throttled = test_support::fake_backend::problem_response(429, "pairing_rate_limited", "Slow down");
  throttled.headers.emplace_back("Retry-After", "86400");
  const std::string ack_route = "/v1/pairing/sessions/{id}/ack";
  backend.fail("POST", ack_route, Fault::respond(throttled));
  backend.clear_requests();
  std::vector<Event> events;
  EXPECT_FALSE(send(events));
  EXPECT_EQ(events, (std::vector<Event>{{"transient", "rate_limited"}}));
  EXPECT_EQ(backend.requests_to("POST", "/v1/pairing/sessions/" + session_id_ + "/ack").size(), 1u);

  backend.fail("POST", ack_route, Fault::dropped_connection());
  events.clear();
  EXPECT_FALSE(send(events));
  EXPECT_EQ(events, (std::vector<Event>{{"transient", "transient_api"}}));
  EXPECT_EQ(backend.state().pairing_relay().stored(session_id_).value()["state"], "transferred");
}

}  // namespace
}  // namespace elvarin::pairing
