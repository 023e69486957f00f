// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace elvarin::custody {

enum class InstallationKind {
  STAGED,     // "staged": written beside live custody, never authorises it
  INSTALLED,  // "installed": promoted to live custody
};

std::string_view to_token(InstallationKind kind) noexcept;
std::optional<InstallationKind> installation_kind_from_token(std::string_view token) noexcept;

// How a record came to this device through an install session. Immutable;
// construction refuses with CustodyError "corrupt" a kind outside the set, a
// session id that is not canonical, an "installed" without a finite time or
// a "staged" with one.
class InstallationStatus {
 public:
  InstallationStatus(InstallationKind kind, std::string session_id, std::optional<double> at = std::nullopt);

  static InstallationStatus staged(std::string session_id) {
    return InstallationStatus(InstallationKind::STAGED, std::move(session_id));
  }
  static InstallationStatus installed(std::string session_id, double at) {
    return InstallationStatus(InstallationKind::INSTALLED, std::move(session_id), at);
  }

  InstallationKind kind() const noexcept { return kind_; }
  const std::string& session_id() const noexcept { return session_id_; }
  // Unix seconds; present exactly for "installed".
  std::optional<double> at() const noexcept { return at_; }

  friend bool operator==(const InstallationStatus&, const InstallationStatus&) = default;

 private:
  InstallationKind kind_;
  std::string session_id_;
  std::optional<double> at_;
};

// Receipt-acknowledgement bookkeeping of a pairing install: never a payload
// or a key. Immutable; construction refuses with CustodyError "corrupt" a
// session id that is not canonical, a digest that is not 64 lowercase hex
// characters, a negative count or a non-finite time.
class AckOutbox {
 public:
  AckOutbox(std::string session_id, std::string receipt_digest, std::int64_t attempt_count = 0,
            std::optional<double> last_attempt = std::nullopt);

  const std::string& session_id() const noexcept { return session_id_; }
  const std::string& receipt_digest() const noexcept { return receipt_digest_; }
  std::int64_t attempt_count() const noexcept { return attempt_count_; }
  // Unix seconds of the last attempt, if any.
  std::optional<double> last_attempt() const noexcept { return last_attempt_; }

  friend bool operator==(const AckOutbox&, const AckOutbox&) = default;

 private:
  std::string session_id_;
  std::string receipt_digest_;
  std::int64_t attempt_count_;
  std::optional<double> last_attempt_;
};

}  // namespace elvarin::custody
