// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <fmt/format.h>

#include <iosfwd>
#include <string>
#include <string_view>

#include "custody/custody_vocabulary.h"

namespace elvarin::custody {

// Durable metadata of a promotion whose outcome is uncertain. Immutable;
// construction refuses with CustodyError "corrupt" a session id that is not
// canonical or a digest that is not 64 lowercase hex characters.
class PendingPromote {
 public:
  // staged_digest: SHA-256 hex of the staging entry's stored text.
  PendingPromote(std::string session_id, std::string staged_digest);

  const std::string& session_id() const noexcept { return session_id_; }
  const std::string& staged_digest() const noexcept { return staged_digest_; }

  friend bool operator==(const PendingPromote&, const PendingPromote&) = default;

 private:
  std::string session_id_;
  std::string staged_digest_;
};

// What a promotion returns when its vault write may or may not have landed.
// It authorises no acknowledgement, retry, cleanup or re-post until start-up
// reconciliation resolves it.
class UnknownCommit {
 public:
  explicit UnknownCommit(PendingPromote marker) : marker_(std::move(marker)) {}

  const PendingPromote& marker() const noexcept { return marker_; }
  const std::string& session_id() const noexcept { return marker_.session_id(); }
  const std::string& staged_digest() const noexcept { return marker_.staged_digest(); }
  InstallOutcome outcome() const noexcept { return InstallOutcome::UNKNOWN_COMMIT; }

  friend bool operator==(const UnknownCommit&, const UnknownCommit&) = default;

 private:
  PendingPromote marker_;
};

// Promotion evidence whose marker cannot be read. It carries only a failure
// code, never a session id, digest or account, and prints as
// "PENDING_PROMOTE_UNREADABLE(<token>)". A code outside the set is
// CustodyError "corrupt".
class PendingPromoteUnreadable {
 public:
  explicit PendingPromoteUnreadable(CustodyFailure failure = CustodyFailure::CORRUPT);

  CustodyFailure failure() const noexcept { return failure_; }
  std::string printable() const;

  friend bool operator==(const PendingPromoteUnreadable&, const PendingPromoteUnreadable&) = default;

 private:
  CustodyFailure failure_;
};

std::ostream& operator<<(std::ostream& out, const PendingPromoteUnreadable& value);

}  // namespace elvarin::custody

template <>
struct fmt::formatter<elvarin::custody::PendingPromoteUnreadable> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const elvarin::custody::PendingPromoteUnreadable& value, FormatContext& context) const {
    return fmt::formatter<std::string_view>::format(value.printable(), context);
  }
};
