// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "custody/custody_record.h"
#include "custody/custody_store.h"
#include "custody/custody_vocabulary.h"
#include "sealing_vocabulary/content_mode.h"

namespace elvarin::export_flow {

// What an export keeps of a custody record to notice that custody moved
// under it. Never any key material; the ambiguity marker only as a flag.
struct CustodyFingerprint {
  std::optional<std::string> key_id;
  bool tombstone = false;
  bool ambiguity_marker = false;
  std::optional<std::int64_t> captured_rrev;
  double captured_at = 0.0;  // Unix seconds

  static CustodyFingerprint of(const custody::CustodyRecord& record);
  friend bool operator==(const CustodyFingerprint&, const CustodyFingerprint&) = default;
};

// The signed-in account and the canonical service URL.
struct ExportIdentity {
  std::string account_id;
  std::string base_url;
  friend bool operator==(const ExportIdentity&, const ExportIdentity&) = default;
};

// What a custody provider may answer: nothing, a bare record, or a record
// read together with the account's custody generation.
using CustodyAnswer = std::variant<std::monostate, custody::CustodyRecord, custody::CustodyObservation>;

// The five synchronous reads an attempt observes, always in this order.
// None may pump the event loop. Whatever one raises ends the attempt.
struct AuthorityProviders {
  std::function<ExportIdentity()> identity;
  std::function<std::uint64_t()> boundary;  // the client's credential boundary
  std::function<CustodyAnswer()> custody;
  std::function<sealing::ContentMode()> content_mode;
  std::function<bool()> access;  // whether export is allowed
};

// The custody store's atomic read of a record with its generation.
using ObservationRead =
    std::function<custody::CustodyObservation(std::string_view account_id, custody::CustodyPurpose purpose)>;
// The store's own read_observation; the store must outlive the answer.
ObservationRead observation_read(custody::CustodyStore& store);

// One export's authority, pinned on the GUI thread before any work is
// dispatched and checked again after every network step and right before
// publication. Immutable apart from its latch, which goes from alive to
// dead once and never back; a dead attempt never calls a provider again.
// Every refusal is the content-free document_export::ExportAuthorityLost.
// check() may be called from any thread; the providers must allow that.
class ExportAttempt {
 public:
  // Refuses when `cancel` is already set, when a provider fails, when a
  // custody generation is negative, or when `cancel` was set while observing.
  static std::shared_ptr<const ExportAttempt> capture(AuthorityProviders providers, std::stop_token cancel);
  // The dialog's form: custody comes only from the store's atomic
  // observation for the account the same observation's identity named, and
  // must hold a record. `providers.custody` is ignored.
  static std::shared_ptr<const ExportAttempt> capture_protected(AuthorityProviders providers, ObservationRead store,
                                                                custody::CustodyPurpose purpose,
                                                                std::stop_token cancel);

  // Observes afresh and returns only when all six values equal the pinned
  // ones and no cancel arrived; otherwise the attempt dies and refuses.
  void check() const;

  const std::string& account_id() const noexcept { return pinned_.identity.account_id; }
  const std::string& base_url() const noexcept { return pinned_.identity.base_url; }
  std::uint64_t credential_boundary() const noexcept { return pinned_.boundary; }
  const std::optional<CustodyFingerprint>& custody_fingerprint() const noexcept { return pinned_.fingerprint; }
  std::optional<std::int64_t> custody_generation() const noexcept { return pinned_.generation; }
  sealing::ContentMode content_mode() const noexcept { return pinned_.content_mode; }
  bool access_allowed() const noexcept { return pinned_.access; }
  bool dead() const noexcept { return dead_.load(); }

  // Over the seven pinned values only.
  friend bool operator==(const ExportAttempt& a, const ExportAttempt& b) noexcept { return a.pinned_ == b.pinned_; }

  struct Observation {
    ExportIdentity identity;
    std::uint64_t boundary = 0;
    std::optional<CustodyFingerprint> fingerprint;
    std::optional<std::int64_t> generation;
    sealing::ContentMode content_mode = sealing::ContentMode::PLAINTEXT;
    bool access = false;
    friend bool operator==(const Observation&, const Observation&) = default;
  };

  // Custody read for the identity the same observation just returned.
  using CustodyRead = std::function<CustodyAnswer(const ExportIdentity& identity)>;

  // Public for make_shared only; use capture.
  ExportAttempt(AuthorityProviders providers, CustodyRead custody, bool record_required, std::stop_token cancel,
                Observation pinned);

 private:
  static std::shared_ptr<const ExportAttempt> capture_with(AuthorityProviders providers, CustodyRead custody,
                                                           bool record_required, std::stop_token cancel);
  static Observation observe(const AuthorityProviders& providers, const CustodyRead& custody, bool record_required);

  const AuthorityProviders providers_;
  const CustodyRead custody_;
  const bool record_required_;
  const std::stop_token cancel_;
  const Observation pinned_;
  mutable std::atomic<bool> dead_{false};
};

// The seven pinned values; no provider, latch or cancel.
std::ostream& operator<<(std::ostream& out, const ExportAttempt& attempt);

}  // namespace elvarin::export_flow
