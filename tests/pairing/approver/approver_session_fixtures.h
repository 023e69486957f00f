// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/client_test_support.h"
#include "core/uuid7.h"
#include "crypto/ed25519.h"
#include "crypto/hpke.h"
#include "crypto/pairing/bodies.h"
#include "crypto/pairing/checkpoint.h"
#include "crypto/pairing/encoding.h"
#include "crypto/pairing/fingerprint.h"
#include "crypto/pairing/signatures.h"
#include "crypto/pairing/transcript.h"
#include "crypto/pairing/transfer.h"
#include "custody/custody_fixtures.h"
#include "custody/custody_store.h"
#include "pairing/approver/approver_gate.h"
#include "pairing/approver/approver_session.h"
#include "pairing/relay/relay_client.h"
#include "pairing/relay/relay_transport.h"
#include "security/device_auth_verifier.h"
#include "support/fake_backend/pairing_relay_store.h"
#include "support/file_vault.h"
#include "support/temp_dir.h"

namespace elvarin::pairing::testing {

namespace cp = crypto::pairing;
using test_support::fake_backend::AccountStore;
using test_support::fake_backend::Fault;

// Runs an approving device and a simulated new device N against one fake relay, so that tests can
// walk a pairing ceremony step by step. N creates the session; the approver finds it by code
// digest, posts parameters, checks N's opening and reaches compare, and a confirmation then posts
// a transfer that N opens and acknowledges. The two sides share a session id, a transport and
// clocks that move only on demand, while the approver's row and custody record live in file vaults
// under a temporary directory. The helpers must be called in ceremony order, after SetUp.
inline const std::string kApproverAccount = AccountStore::kSeededId;
inline const std::string kCustodyKid = custody::kKeyId;

// Byte i is start + i, so run_of(32, 0x51) holds 0x51 to 0x70 and run_of(32, 0x71) holds 0x71 to
// 0x90. The fixed inputs built this way stay repeatable yet differ from each other.
inline cp::Bytes run_of(std::size_t size, int start) {
  cp::Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::byte>(start + static_cast<int>(i));
  return out;
}
inline std::string text_of(const cp::Bytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Grants every request at once and ignores its arguments, so the real gate can run without a
// prompt.
class VerifiedOwner final : public security::OwnerVerifier {
 public:
  security::DeviceAuthResult verify(std::int64_t, const security::CancelFlag*, security::DeviceAuthPurpose) override {
    return security::DeviceAuthResult(true);
  }
};

// The new device, simulated with the pairing codecs over the real relay
// client: its one-time key, its nonce and its commitment.
struct NewDevice {
  std::string session_id = core::uuid7();
  std::string kid = kCustodyKid;
  cp::Bytes n_private = run_of(32, 0x51);
  // The initialiser reads n_private, and members are initialised in declaration order, so this
  // field must stay below it. Changing n_private later does not update the public key.
  cp::Bytes e_n_pub = [this] {
    const auto pub = crypto::x25519_public_key(n_private);
    return cp::Bytes(pub.begin(), pub.end());
  }();
  cp::Bytes r_n = run_of(32, 0x71);
  std::vector<cp::Checkpoint> ckpt_n;
  cp::Bytes code_digest = run_of(32, 0x09);

  // Computed from the current fields on each call. A test that changes kid must do so before
  // discovered(), or the commitment the relay holds will no longer match N.
  cp::Digest c_n() const { return cp::commitment_digest({kApproverAccount, kid, session_id, e_n_pub, ckpt_n, r_n}); }
  // An empty r stands for the real nonce. Passing another value gives a well-formed opening that
  // does not fit the commitment.
  std::string opening(const cp::Bytes& r = {}) const {
    core::json::Value body = core::json::Value::object();
    body["r_N"] = cp::encode_base64url(r.empty() ? r_n : r);
    body["CKPT_N"] = cp::encode_base64url(cp::encode_checkpoint(ckpt_n));
    body["e_N.pub"] = cp::encode_base64url(e_n_pub);
    return cp::encode_body("opening", body);
  }
  // T as this device computes it from the parameters A posted.
  cp::Bytes transcript_from(const RelaySession& s) const {
    // The snapshot must be polled after A has posted its parameters, because approver_params is
    // dereferenced unconditionally.
    const core::json::Value params = cp::decode_body("approver_params", text_of(s.approver_params->payload));
    cp::TranscriptFields f;
    // The account, kid, session id, key and checkpoint of N come from its own state, not from the
    // relay. If A bound different values, the two transcripts differ.
    f.account_id = kApproverAccount;
    f.kid = kid;
    f.session_id = session_id;
    f.uk_pub = cp::decode_base64url(params.at("UK.pub").get<std::string>(), 32);
    f.uak_pub = cp::decode_base64url(params.at("UAK.pub").get<std::string>(), 32);
    f.d_a = cp::decode_base64url(params.at("d_A").get<std::string>(), 32);
    f.e_n_pub = e_n_pub;
    f.ckpt_a = cp::decode_checkpoint(cp::decode_base64url(params.at("CKPT_A").get<std::string>()));
    f.ckpt_n = ckpt_n;
    return cp::transcript(f);
  }
};

// One approving device over the fake backend: real relay client, real
// approver store and custody store on file vaults, the real gate with a
// verified owner, and clocks the test moves.
class ApproverSessionTest : public api::BackendClientTest {
 public:
  void SetUp() override {
    api::BackendClientTest::SetUp();
    // Starting on a whole second keeps later whole-second offsets exact in a double.
    wall_ = std::floor(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    relay_wall_ = wall_.load();
    // The callback reads relay_wall_ at each call, so later moves of the clock reach the relay
    // without installing it again.
    relay().set_clock([this] {
      return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<double>(relay_wall_.load())));
    });
    backend_client_ = std::make_unique<api::ElvarinClient>(client());
    auto transport = std::make_shared<ClientRelayTransport>(*backend_client_);
    // The first callback takes a number of seconds and moves the fake clocks by it, so a wait
    // inside the relay client costs no real time.
    RelayClientClocks clocks{[this](double s) { advance(s); }, [this] { return wall_time(wall_.load()); },
                             [this] { return monotonic_.load(); }};
    device_ = std::make_unique<PairingRelayClient>(transport, clocks);
    approver_ = std::make_shared<ApproverRelayClient>(transport, clocks);
    custody_ = std::make_shared<custody::CustodyStore>(
        std::make_shared<test_support::FileVault>(temp_.path() / "custody-vault"),
        custody::CustodyStore::Options{
            [] { return std::optional<std::string>(kApproverAccount); }, temp_.path() / "custody", {}, {}});
    custody::CustodyRecordFields fields = custody::identity_fields();
    // The fixture record is rebound to the seeded account, because the tests read custody under
    // that account.
    fields.account_id = kApproverAccount;
    custody_->save(custody::CustodyRecord::make(std::move(fields)));
    secrets_ = open_secrets();
    gate_ = std::make_shared<ApproverGate>(
        ApproverGate::Ports{std::make_shared<VerifiedOwner>(), nullptr, [](const std::string&) { return true; },
                            [](const std::string&) { return true; }, [](const std::string&) { return true; },
                            [this] { return std::optional<std::int64_t>(approver_->credential_boundary()); },
                            [] { return std::optional<bool>(false); }});
  }
  // Releases the session first, then the relay clients, then the backend client their shared
  // transport was built on, and leaves the base teardown for last.
  void TearDown() override {
    session_.reset();
    device_.reset();
    approver_.reset();
    backend_client_.reset();
    api::BackendClientTest::TearDown();
  }

  static WallTime wall_time(double seconds) {
    return WallTime(std::chrono::microseconds(static_cast<std::int64_t>(std::llround(seconds * 1e6))));
  }
  // Moves the device clocks together and, by default, the relay's clock too. With relay_too false
  // the sides drift apart: advance(301, false) passes a 300 second deadline locally while the
  // relay's time stands still.
  void advance(double seconds, bool relay_too = true) {
    wall_ = wall_.load() + seconds;
    monotonic_ = monotonic_.load() + seconds;
    if (relay_too) relay_wall_ = relay_wall_.load() + seconds;
  }
  void fail(const std::string& method, const std::string& pattern, Fault fault) {
    backend.fail(method, pattern, std::move(fault));
  }
  test_support::fake_backend::PairingRelayStore& relay() { return backend.state().pairing_relay(); }
  std::string path(const std::string& suffix = "") const { return "/v1/pairing/sessions/" + n_.session_id + suffix; }
  std::size_t requests(const std::string& method, const std::string& suffix = "") {
    return backend.requests_to(method, path(suffix)).size();
  }

  // Each call builds a new store object over the same directories, so rows written through one
  // object are on disk for the next.
  std::shared_ptr<ApproverSecrets> open_secrets() {
    ApproverSecrets::Options options;
    options.pairing_root = temp_.path() / "approver";
    options.wall_clock = [this] { return wall_.load(); };
    return std::make_shared<ApproverSecrets>(std::make_shared<test_support::FileVault>(temp_.path() / "approver-vault"),
                                             options);
  }
  // Each call wires a new port set to the same stores, clients and clocks. A second session built
  // from it has no memory of the first and depends on what was stored, which is how a restart is
  // simulated.
  ApproverSessionPorts ports() {
    ApproverSessionPorts p;
    p.relay = approver_;
    p.secrets = secrets_;
    p.custody = custody_port(custody_, [] { return std::optional<std::string>(kApproverAccount); });
    p.public_identity = [this](const std::string& account, const std::string& kid) {
      const auto material = custody_->read_record(account, custody::CustodyPurpose::RECOVERY)
                                ->custody_material(custody::CustodyPurpose::RECOVERY);
      const auto uk = crypto::x25519_public_key(material->uk.bytes());
      const auto uak = crypto::ed25519_public_key(material->uak.bytes());
      // Both public keys are derived from the private material in custody, so they match it. Only
      // the key id can be made to disagree, by setting registry_kid.
      return ApproverPublicIdentity::make(account, registry_kid.value_or(kid), {uk.begin(), uk.end()},
                                          {uak.begin(), uak.end()});
    };
    p.wall_clock = [this] { return wall_.load(); };
    p.monotonic_clock = [this] { return monotonic_.load(); };
    p.random_bytes = [this](std::size_t n) {
      security::SecureBytes out(static_cast<std::int64_t>(n));
      // The counter runs on across calls: a first request for 32 bytes yields 1 to 32 and the next
      // begins at 33. Results are repeatable, yet consecutive draws differ.
      for (std::size_t i = 0; i < n; ++i) out.bytes()[i] = static_cast<std::byte>(++random_counter_);
      return out;
    };
    p.gate_issuer = gate_;
    p.credential_boundary = [this] { return std::optional<std::int64_t>(approver_->credential_boundary()); };
    p.checkpoint_hook = [this](std::string_view stage) {
      // Looked up when a stage fires, so a test can install on_stage in mid-ceremony; while it is
      // unset, stages pass unnoticed.
      if (on_stage) on_stage(stage);
    };
    return p;
  }
  ApproverSession& session() {
    if (!session_) session_ = std::make_unique<ApproverSession>(ports());
    return *session_;
  }

  // N creates the session; A discovers it by the code's digest.
  RelaySession discovered() {
    const cp::Digest c = n_.c_n();
    device_->create_session(n_.session_id, kApproverAccount, n_.kid, c, n_.code_digest, wall_time(wall_.load() + 300));
    return approver_->discover_session(n_.code_digest);
  }
  RelaySession n_poll() { return device_->poll_session(n_.session_id); }
  void n_open(const std::string& body) {
    // Polls first so that the opening is posted against the relay's current generation.
    const RelaySession s = n_poll();
    device_->post_open(n_.session_id, cp::bytes_of(body), s.generation, &s);
  }
  // Joined, parameters posted, N opened, A at compare.
  ApproverUpdate to_compare() {
    session().begin(kApproverAccount, discovered());
    const ApproverUpdate posted = session().advance();
    EXPECT_EQ(posted.state, ApproverState::PARAMS_POSTED);
    // N has to open between the two advance calls: the first posts A's parameters and the second
    // picks up the opening.
    n_open(n_.opening());
    return session().advance();
  }
  GateTokenHandle token(const std::string& session_id = {}) {
    const ApproverGateResult result =
        gate_->authorize(kApproverAccount, session_id.empty() ? n_.session_id : session_id, {42, nullptr, false});
    // EXPECT is used because ASSERT needs a function returning void; the refusal is printed when
    // no token is issued.
    EXPECT_TRUE(result.token()) << (result.failure() ? to_token(*result.failure()) : "");
    return result.token();
  }
  ApproverUpdate confirm() {
    const auto pending = session().pending_confirmation();
    EXPECT_TRUE(pending);
    if (!pending) return {};
    return session().confirm(*pending, token());
  }
  ApproverRow stored() { return secrets_->read(kApproverAccount, n_.session_id); }

  // N opens the posted transfer against its own T and acknowledges it.
  void n_verify_and_ack() {
    const RelaySession s = n_poll();
    ASSERT_TRUE(s.transfer);
    // T is recomputed on N's side and the transfer is verified against it, so a transfer bound to
    // another transcript fails here before any acknowledgement is sent.
    const cp::Bytes t = n_.transcript_from(s);
    const cp::ReceivedTransfer received = cp::decode_transfer(text_of(s.transfer->payload), n_.kid);
    cp::CustodyUnit unit = cp::verify_transfer(received, t, n_.n_private);
    unit.close();
    const security::SecureBytes seed = custody::uak();
    const auto ack =
        crypto::ed25519_sign(seed.bytes(), cp::signature_message("ack", cp::transcript_hash(t), n_.session_id));
    device_->post_ack(n_.session_id, ack, s.generation, device_->pre_refresh(), &s);
  }

  // Declared ahead of the stores, so it is destroyed after them and their directories outlive
  // them.
  test_support::TempDir temp_;
  std::atomic<double> wall_{0};
  std::atomic<double> relay_wall_{0};
  // Kept apart from wall_, so a test can set the wall clock back on its own without disturbing
  // elapsed time.
  std::atomic<double> monotonic_{1000};
  int random_counter_ = 0;
  std::optional<std::string> registry_kid;
  std::function<void(std::string_view)> on_stage;
  NewDevice n_;
  std::unique_ptr<api::ElvarinClient> backend_client_;
  std::unique_ptr<PairingRelayClient> device_;
  std::shared_ptr<ApproverRelayClient> approver_;
  std::shared_ptr<custody::CustodyStore> custody_;
  std::shared_ptr<ApproverSecrets> secrets_;
  std::shared_ptr<ApproverGate> gate_;
  std::unique_ptr<ApproverSession> session_;
};

}  // namespace elvarin::pairing::testing
