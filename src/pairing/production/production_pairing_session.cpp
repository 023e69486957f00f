// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <optional>
#include <utility>

#include "crypto/pairing/checkpoint.h"
#include "custody/custody_record.h"
#include "pairing/new_device/pairing_session.h"
#include "pairing/production/production_pairing.h"
#include "pairing/relay/relay_timing.h"
#include "security/secure_random.h"

namespace elvarin::pairing {
namespace {

namespace cp = crypto::pairing;

// Answers what the account's live checkpoint and local authority are, and wires a new-device
// session from the composition's stores, fence and clocks. The checkpoint comes from the RECOVERY
// custody record once the fence check has passed, and the authority is decoded from that same
// encoding, so both have one source. A session receives them as callbacks that repeat the check
// and the read on each call, so neither is fixed when the session is built.
cp::Bytes live_checkpoint_of(const PairingFence& fence, custody::CustodyStore& custody, const std::string& account) {
  fence.require_current();
  const std::optional<custody::CustodyRecord> record = custody.read_record(account, custody::CustodyPurpose::RECOVERY);
  if (record && record->checkpoint()) return *record->checkpoint();
  // A missing record and a record without a checkpoint end alike, so authority_of gets an encoding
  // to decode in either case.
  return cp::encode_checkpoint({});
}

cp::LocalAuthority authority_of(const cp::Bytes& live) {
  return cp::LocalAuthority::pinning(cp::decode_checkpoint(live));
}

}  // namespace

cp::Bytes ProductionPairing::live_checkpoint() { return live_checkpoint_of(*fence_, *resources().custody, account_); }

cp::LocalAuthority ProductionPairing::local_authority() { return authority_of(live_checkpoint()); }

std::unique_ptr<new_device::PairingSession> ProductionPairing::session_factory(
    std::shared_ptr<PairingRelayClient> relay, PollBackoff backoff) {
  // Checked before resources(), so a moved boundary refuses without opening any store.
  fence_->require_current();
  const Resources stores = resources();
  // The providers hold the fence and the stores, never this object, so a
  // session outliving its composition still refuses.
  std::shared_ptr<const PairingFence> fence = fence_;
  std::shared_ptr<custody::CustodyStore> custody = stores.custody;
  auto checkpoint = [fence, custody, account = account_] { return live_checkpoint_of(*fence, *custody, account); };

  new_device::PairingSessionPorts ports;
  ports.relay = std::move(relay);
  ports.secrets = stores.secrets;
  ports.custody = custody;
  ports.wall_clock = [] { return wall_now(); };
  ports.monotonic_clock = [] { return monotonic_now(); };
  // Runs the whole checkpoint callback again, so asking for the authority can raise the fence
  // failure too.
  ports.authority = [checkpoint] { return authority_of(checkpoint()); };
  ports.live_checkpoint = checkpoint;
  ports.random_bytes = [](std::size_t n) { return security::random_secret(n); };
  ports.recovery_revision = revision_provider_;
  ports.backoff = backoff;
  return std::make_unique<new_device::PairingSession>(std::move(ports));
}

}  // namespace elvarin::pairing
