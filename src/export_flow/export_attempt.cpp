// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "export_flow/export_attempt.h"

#include <ostream>
#include <utility>

#include "document_export/export_errors.h"

namespace elvarin::export_flow {
namespace {

using document_export::ExportAuthorityLost;

}  // namespace

CustodyFingerprint CustodyFingerprint::of(const custody::CustodyRecord& record) {
  return CustodyFingerprint{record.key_id(), record.tombstone(), record.ambiguity_marker().has_value(),
                            record.metadata().captured_rrev, record.metadata().captured_at};
}

ObservationRead observation_read(custody::CustodyStore& store) {
  return [&store](std::string_view account_id, custody::CustodyPurpose purpose) {
    return store.read_observation(account_id, purpose);
  };
}

ExportAttempt::ExportAttempt(AuthorityProviders providers, CustodyRead custody, bool record_required,
                             std::stop_token cancel, Observation pinned)
    : providers_(std::move(providers)),
      custody_(std::move(custody)),
      record_required_(record_required),
      cancel_(std::move(cancel)),
      pinned_(std::move(pinned)) {}

// Identity first, so the custody read is always for the account this very
// observation names. Any failure, ours or a provider's, is the one
// content-free refusal; no provider's text passes.
ExportAttempt::Observation ExportAttempt::observe(const AuthorityProviders& providers, const CustodyRead& custody,
                                                  bool record_required) {
  try {
    Observation seen;
    seen.identity = providers.identity();
    seen.boundary = providers.boundary();
    const CustodyAnswer answer = custody(seen.identity);
    if (const auto* record = std::get_if<custody::CustodyRecord>(&answer)) {
      if (record_required) throw ExportAuthorityLost();
      seen.fingerprint = CustodyFingerprint::of(*record);
    } else if (const auto* observation = std::get_if<custody::CustodyObservation>(&answer)) {
      if (observation->generation < 0) throw ExportAuthorityLost();
      if (observation->record) {
        seen.fingerprint = CustodyFingerprint::of(*observation->record);
      } else if (record_required) {
        throw ExportAuthorityLost();
      }
      seen.generation = observation->generation;
    } else if (record_required) {
      throw ExportAuthorityLost();
    }
    seen.content_mode = providers.content_mode();
    seen.access = providers.access();
    return seen;
  } catch (...) {
    throw ExportAuthorityLost();
  }
}

std::shared_ptr<const ExportAttempt> ExportAttempt::capture_with(AuthorityProviders providers, CustodyRead custody,
                                                                 bool record_required, std::stop_token cancel) {
  if (cancel.stop_requested()) throw ExportAuthorityLost();
  if (!providers.identity || !providers.boundary || !custody || !providers.content_mode || !providers.access) {
    throw ExportAuthorityLost();
  }
  Observation pinned = observe(providers, custody, record_required);
  if (cancel.stop_requested()) throw ExportAuthorityLost();
  return std::make_shared<const ExportAttempt>(std::move(providers), std::move(custody), record_required,
                                               std::move(cancel), std::move(pinned));
}

std::shared_ptr<const ExportAttempt> ExportAttempt::capture(AuthorityProviders providers, std::stop_token cancel) {
  CustodyRead custody;
  if (providers.custody) {
    custody = [read = providers.custody](const ExportIdentity&) { return read(); };
  }
  return capture_with(std::move(providers), std::move(custody), false, std::move(cancel));
}

std::shared_ptr<const ExportAttempt> ExportAttempt::capture_protected(AuthorityProviders providers,
                                                                      ObservationRead store,
                                                                      custody::CustodyPurpose purpose,
                                                                      std::stop_token cancel) {
  CustodyRead custody;
  if (store) {
    custody = [store = std::move(store), purpose](const ExportIdentity& identity) -> CustodyAnswer {
      return store(identity.account_id, purpose);
    };
  }
  providers.custody = nullptr;
  return capture_with(std::move(providers), std::move(custody), true, std::move(cancel));
}

void ExportAttempt::check() const {
  if (cancel_.stop_requested() || dead_.load()) {
    dead_.store(true);
    throw ExportAuthorityLost();
  }
  bool same = false;
  try {
    same = observe(providers_, custody_, record_required_) == pinned_;
  } catch (...) {
    same = false;
  }
  if (!same || cancel_.stop_requested() || dead_.load()) {
    dead_.store(true);
    throw ExportAuthorityLost();
  }
}

std::ostream& operator<<(std::ostream& out, const ExportAttempt& attempt) {
  out << "ExportAttempt(account_id=" << attempt.account_id() << ", base_url=" << attempt.base_url()
      << ", credential_boundary=" << attempt.credential_boundary() << ", custody_fingerprint=";
  if (const auto& fingerprint = attempt.custody_fingerprint()) {
    out << "(key_id=" << fingerprint->key_id.value_or("none") << ", tombstone=" << fingerprint->tombstone
        << ", ambiguity_marker=" << fingerprint->ambiguity_marker << ", captured_rrev=";
    if (fingerprint->captured_rrev) {
      out << *fingerprint->captured_rrev;
    } else {
      out << "none";
    }
    out << ", captured_at=" << fingerprint->captured_at << ")";
  } else {
    out << "none";
  }
  out << ", custody_generation=";
  if (attempt.custody_generation()) {
    out << *attempt.custody_generation();
  } else {
    out << "none";
  }
  return out << ", content_mode=" << sealing::to_token(attempt.content_mode())
             << ", access_allowed=" << attempt.access_allowed() << ")";
}

}  // namespace elvarin::export_flow
