// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <string>

#include "core/sha256.h"
#include "custody/custody_fixtures.h"
#include "custody/custody_store.h"
#include "custody/custody_store_fixtures.h"
#include "pairing_store_fixtures.h"

namespace elvarin::pairing::testing {

// The receipt digest of make_envelope()'s ack.
inline std::string receipt_of(const PairingAckEnvelope& envelope) { return core::sha256_hex(std::span(envelope.ack)); }

// A custody record installed by a pairing session, with its ack outbox.
inline custody::CustodyRecord installed_record(const std::string& session, double at, const std::string& digest,
                                               bool ambiguous = false) {
  custody::CustodyRecordFields f = custody::uk_only_fields();
  f.installation = custody::InstallationStatus::installed(session, at);
  f.ack_outbox = custody::AckOutbox(session, digest);
  if (ambiguous) f.ambiguity_marker = custody::PendingPromote(session, std::string(64, 'c'));
  return custody::CustodyRecord::make(std::move(f));
}

// The pairing store beside a real custody store over the same vault.
class PairingCustodyTest : public PairingStoreTest {
 protected:
  std::shared_ptr<custody::CustodyStore> custody_store() {
    if (!custody_) {
      custody::CustodyStore::Options o;
      o.active_account = [] { return std::optional<std::string>(kAccount); };
      o.checkpoints_folder = temp_.path() / "Elvarin.Custody" / "checkpoints";
      o.wall_clock = [this] { return wall_; };
      custody_ = std::make_shared<custody::CustodyStore>(vault_, std::move(o));
    }
    return custody_;
  }
  // Stages a pairing install for the session in custody.
  void stage(const std::string& session) {
    custody::CustodyRecordFields f = custody::with_checkpoint_entries(custody::uk_only_fields(), {2});
    f.ack_outbox = custody::AckOutbox(session, std::string(64, 'b'));
    custody_store()->stage_install(custody::staged_of(f, session), session);
  }

  std::shared_ptr<custody::CustodyStore> custody_;
};

}  // namespace elvarin::pairing::testing
