// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/installation_status.h"

#include "custody/custody_error.h"
#include "custody/custody_ids.h"

namespace elvarin::custody {

std::string_view to_token(InstallationKind kind) noexcept {
  switch (kind) {
    case InstallationKind::STAGED:
      return "staged";
    case InstallationKind::INSTALLED:
      return "installed";
  }
  return "invalid";
}

std::optional<InstallationKind> installation_kind_from_token(std::string_view token) noexcept {
  for (const InstallationKind kind : {InstallationKind::STAGED, InstallationKind::INSTALLED}) {
    if (to_token(kind) == token) return kind;
  }
  return std::nullopt;
}

InstallationStatus::InstallationStatus(InstallationKind kind, std::string session_id, std::optional<double> at)
    : kind_(kind), session_id_(std::move(session_id)), at_(at) {
  check_session_id(session_id_);
  switch (kind_) {
    case InstallationKind::INSTALLED:
      if (!at_) throw CustodyError(CustodyFailure::CORRUPT);
      check_time(*at_);
      return;
    case InstallationKind::STAGED:
      if (at_) throw CustodyError(CustodyFailure::CORRUPT);
      return;
  }
  throw CustodyError(CustodyFailure::CORRUPT);
}

AckOutbox::AckOutbox(std::string session_id, std::string receipt_digest, std::int64_t attempt_count,
                     std::optional<double> last_attempt)
    : session_id_(std::move(session_id)),
      receipt_digest_(std::move(receipt_digest)),
      attempt_count_(attempt_count),
      last_attempt_(last_attempt) {
  check_session_id(session_id_);
  check_digest(receipt_digest_);
  if (attempt_count_ < 0) throw CustodyError(CustodyFailure::CORRUPT);
  if (last_attempt_) check_time(*last_attempt_);
}

}  // namespace elvarin::custody
