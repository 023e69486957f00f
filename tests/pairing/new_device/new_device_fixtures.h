// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/client_test_support.h"
#include "core/uuid7.h"
#include "crypto/ed25519.h"
#include "crypto/hpke.h"
#include "crypto/pairing/approver_signing.h"
#include "crypto/pairing/bodies.h"
#include "crypto/pairing/checkpoint.h"
#include "crypto/pairing/encoding.h"
#include "crypto/pairing/transcript.h"
#include "custody/custody_store.h"
#include "pairing/new_device/pairing_session.h"
#include "pairing/new_device/session_time.h"
#include "pairing/relay/relay_client.h"
#include "pairing/relay/scripted_transport.h"
#include "pairing/store/pairing_session_secrets.h"
#include "support/fake_backend/pairing_relay_store.h"
#include "support/fault_vault.h"
#include "support/temp_dir.h"

namespace elvarin::pairing::new_device::testing {

namespace cp = crypto::pairing;
using test_support::fake_backend::AccountStore;
using test_support::fake_backend::Fault;

// Lets a test play both ends of a pairing: the new device's session and the approving device that
// answers it through the same relay. Approver builds the parameters and transfers from fixed keys,
// and NewDeviceTest joins the relay clients, stores, clocks and session. A test usually calls
// to_gate() or confirmed(), posts a transfer and advances the session. Time comes from clocks_ on
// both the device and the relay side. The stores outlive the session object, which is what
// restart() relies on.
inline const std::string kKid = "0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a02";

// Gives the same bytes for the same seed in each run. Seed 1 starts 31, 38, 45 and seed 2 starts
// at 62, so the three values below differ from each other.
inline cp::Bytes pattern(std::size_t size, int seed) {
  cp::Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::byte>((seed * 31 + i * 7) & 0xff);
  return out;
}

// The approving device's keys and its side of the relay, made only from
// public codec functions.
struct Approver {
  cp::Bytes uk_private = pattern(32, 1);
  cp::Bytes uak_seed = pattern(32, 2);
  cp::Bytes d_a = pattern(32, 3);

  std::string params_body() const {
    const auto uk_pub = crypto::x25519_public_key(uk_private);
    const auto uak_pub = crypto::ed25519_public_key(uak_seed);
    // The checkpoint is empty here and in transcript(). The two must stay equal, or the approving
    // side would hash a different checkpoint from the one it posted.
    const core::json::Value body{{"CKPT_A", cp::encode_base64url(cp::encode_checkpoint({}))},
                                 {"UAK.pub", cp::encode_base64url(uak_pub)},
                                 {"UK.pub", cp::encode_base64url(uk_pub)},
                                 {"d_A", cp::encode_base64url(d_a)}};
    return cp::encode_body("approver_params", body);
  }

  // The transcript the approving device pins from the relay's opening.
  cp::Bytes transcript(const RelaySession& opened) const {
    const auto text = [](const cp::Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); };
    // Reads the opening without a check, so the snapshot must come from a session that already has
    // one.
    const core::json::Value opening = cp::decode_body("opening", text(opened.opening->payload));
    const auto uk_pub = crypto::x25519_public_key(uk_private);
    const auto uak_pub = crypto::ed25519_public_key(uak_seed);
    // Identifiers come from the relay's snapshot, the ephemeral key and CKPT_N from the new
    // device's opening, and the rest from this approver. A change to one of them changes the hash
    // the transfer is bound to.
    return cp::transcript(
        cp::TranscriptFields{opened.account_id,
                             opened.kid,
                             opened.session_id,
                             cp::Bytes(uk_pub.begin(), uk_pub.end()),
                             cp::Bytes(uak_pub.begin(), uak_pub.end()),
                             d_a,
                             cp::decode_base64url(opening.at("e_N.pub").get<std::string>()),
                             {},
                             cp::decode_checkpoint(cp::decode_base64url(opening.at("CKPT_N").get<std::string>()))});
  }

  // A genuine transfer for the opened session, built as the approving
  // device builds it; `account` and `signing_seed` let a test forge one.
  cp::BuiltTransfer transfer(const RelaySession& opened, WallTime now, std::optional<std::string> account = {},
                             std::optional<cp::Bytes> signing_seed = {}) const {
    // The overrides do not reach the transcript. A forged account changes only the session details
    // given to the builder, and a forged seed signs with a key other than the UAK.pub in the
    // transcript.
    const cp::Bytes t = transcript(opened);
    const cp::Digest h = cp::transcript_hash(t);
    const cp::TranscriptFields fields = cp::decode_transcript(t);
    cp::OpenedSession session{
        account.value_or(opened.account_id), opened.session_id, opened.kid, "opened",
        cp::ZonedTime{std::chrono::system_clock::time_point(opened.expires_at), std::chrono::seconds(0)}};
    // Copies, so the approver's own keys stay as they are for a later transfer, whatever the
    // builder does with its arguments.
    cp::Bytes uk = uk_private;
    cp::Bytes seed = signing_seed.value_or(uak_seed);
    const auto merged = cp::merge(fields.ckpt_a, fields.ckpt_n);
    return cp::build_transfer(
        uk, seed,
        cp::TransferInputs{merged, fields.e_n_pub, h, opened.kid, session,
                           cp::ZonedTime{std::chrono::system_clock::time_point(now), std::chrono::seconds(0)}});
  }
};

// One new device over the real relay client, the fake backend's relay, the
// real new-device store and the real custody store on an in-memory vault.
class NewDeviceTest : public api::BackendClientTest {
 public:
  void SetUp() override {
    api::BackendClientTest::SetUp();
    // The relay reads the same wall clock as the device, so moving clocks_.wall ages the session
    // on both sides at once.
    relay().set_clock([this] { return std::chrono::system_clock::time_point(clocks_.wall); });
    backend_client_ = std::make_unique<api::ElvarinClient>(client());
    // The transport refers to *backend_client_ and is shared by both relay clients, so
    // backend_client_ has to outlive them.
    auto transport = std::make_shared<ClientRelayTransport>(*backend_client_);
    device_ = std::make_shared<PairingRelayClient>(transport, clocks_.ports());
    approver_ = std::make_unique<ApproverRelayClient>(transport, clocks_.ports());
  }
  void TearDown() override {
    // Users go before what they use: the session before its relay client, both relay clients
    // before backend_client_, and the backend last.
    session_.reset();
    device_.reset();
    approver_.reset();
    backend_client_.reset();
    api::BackendClientTest::TearDown();
  }

  test_support::fake_backend::PairingRelayStore& relay() { return backend.state().pairing_relay(); }
  std::string account() const { return AccountStore::kSeededId; }

  // Created once and kept, so a session made by restart() finds the rows and secrets the earlier
  // one wrote. The clocks are read through this on each call, so a later change of clocks_ takes
  // effect.
  std::shared_ptr<PairingSessionSecrets> secrets() {
    if (!secrets_) {
      PairingSessionSecrets::Options o;
      o.pairing_root = temp_.path() / "Elvarin.Custody" / "pairing";
      o.wall_clock = [this] { return unix_seconds(clocks_.wall); };
      o.monotonic_clock = [this] { return clocks_.monotonic; };
      secrets_ = std::make_shared<PairingSessionSecrets>(vault_, std::move(o));
    }
    return secrets_;
  }
  std::shared_ptr<custody::CustodyStore> custody() {
    if (!custody_) {
      custody::CustodyStore::Options o;
      // Copied into the lambda by value, so the active account stays fixed for the life of the
      // store.
      const std::string active = account();
      o.active_account = [active] { return std::optional<std::string>(active); };
      o.checkpoints_folder = temp_.path() / "Elvarin.Custody" / "checkpoints";
      o.wall_clock = [this] { return unix_seconds(clocks_.wall); };
      custody_ = std::make_shared<custody::CustodyStore>(vault_, std::move(o));
    }
    return custody_;
  }

  PairingSessionPorts ports() {
    PairingSessionPorts p;
    p.relay = device_;
    p.secrets = secrets();
    p.custody = custody();
    p.wall_clock = [this] { return clocks_.wall; };
    p.monotonic_clock = [this] { return clocks_.monotonic; };
    p.authority = [] { return cp::LocalAuthority(); };
    p.live_checkpoint = [] { return cp::encode_checkpoint({}); };
    p.random_bytes = [this](std::size_t n) {
      security::SecureBytes out(static_cast<std::int64_t>(n));
      // The counter runs on across calls and restarts, so draws continue instead of repeating: 13,
      // 26, 39, and the twentieth byte is 260 & 0xff = 4. The sequence repeats after 256 bytes.
      for (std::size_t i = 0; i < n; ++i) out.data()[i] = static_cast<std::byte>((++random_counter_ * 13) & 0xff);
      return out;
    };
    p.recovery_revision = [] { return std::optional<PairedRevision>(); };
    p.backoff = PollBackoff(1, 1.0, 2.0, 5.0);
    return p;
  }
  PairingSession& session() {
    if (!session_) session_ = std::make_unique<PairingSession>(ports());
    return *session_;
  }
  // A second process: a new session object over the same durable state.
  PairingSession& restart() {
    // Only the session object is dropped. secrets_, custody_ and the vault remain, so the new
    // session has to find its state there.
    session_.reset();
    return session();
  }

  // Needs a session that has been created, since the id is dereferenced unchecked. It asks the
  // relay itself and does not show what the session object believes.
  RelaySession relay_snapshot() { return device_->poll_session(*session().session_id()); }
  RelaySession post_params(const std::string& body) {
    // Takes the generation right before posting, so the post refers to the session as it stands
    // now.
    const RelaySession at = relay_snapshot();
    return approver_->post_approver_params(*session().session_id(), cp::bytes_of(body), at.generation);
  }
  // Created, joined and compared: the gate is offered.
  PairingView to_gate() {
    // The order is fixed: the session must exist before parameters can be posted for it, and it
    // takes two advances after that to reach the gate. The view of the second one is returned.
    session().create(account(), kKid);
    post_params(approver_side_.params_body());
    session().advance();
    return session().advance();
  }
  // The approving device posts a transfer for the session as it stands.
  RelaySession post_transfer(const std::string& payload, std::span<const std::byte> auth,
                             std::span<const std::byte> h) {
    const RelaySession at = relay_snapshot();
    return approver_->post_transfer(*session().session_id(), cp::bytes_of(payload), at.generation, auth, kKid, h,
                                    core::uuid7(), approver_->pre_refresh());
  }
  RelaySession post_genuine_transfer() {
    // Built from one snapshot, while post_transfer() takes another for the generation.
    const cp::BuiltTransfer built = approver_side_.transfer(relay_snapshot(), clocks_.wall);
    return post_transfer(built.payload, built.auth, built.h);
  }
  // Through the gate with the person's yes.
  PairingView confirmed() {
    to_gate();
    return session().confirm(true);
  }

  // The suffix is added to the path of the current session, so requests for another session are
  // not counted.
  std::size_t requests(const std::string& method, const std::string& suffix = "") {
    return backend.requests_to(method, "/v1/pairing/sessions/" + *session().session_id() + suffix).size();
  }
  // Read from the store and not from the session, so it shows what was really written and also
  // works after a restart.
  std::optional<PairingCatalogueRow> row() { return secrets()->read_row(account(), *session().session_id()); }

  pairing::relay_testing::FakeClocks clocks_;
  test_support::TempDir temp_;
  std::shared_ptr<test_support::FaultVault> vault_ = std::make_shared<test_support::FaultVault>();
  std::shared_ptr<PairingSessionSecrets> secrets_;
  std::shared_ptr<custody::CustodyStore> custody_;
  std::unique_ptr<api::ElvarinClient> backend_client_;
  std::shared_ptr<PairingRelayClient> device_;
  std::unique_ptr<ApproverRelayClient> approver_;
  std::unique_ptr<PairingSession> session_;
  Approver approver_side_;
  int random_counter_ = 0;
};

}  // namespace elvarin::pairing::new_device::testing
