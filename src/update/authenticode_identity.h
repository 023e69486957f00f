// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace elvarin::update {

// The four signature facts of one executable file.
struct AuthenticodeIdentity {
  std::string status;                     // the signature status, such as "Valid"
  std::optional<std::string> thumbprint;  // upper-case hexadecimal
  std::optional<std::string> subject;
  std::optional<std::string> durable_identity;  // the Artifact Signing identity OID

  // The status is "valid" (any letter case) and a thumbprint is present.
  bool valid() const noexcept;

  // Status "Unavailable" and nothing else.
  static AuthenticodeIdentity unavailable();

  bool operator==(const AuthenticodeIdentity&) const = default;
};

// Reads a file's identity; never throws (a failure is unavailable()).
using IdentityReader = std::function<AuthenticodeIdentity(const std::filesystem::path&)>;

// The platform's signature probe. Only Windows has Authenticode; here every
// file, and a missing one, is unavailable(). Never throws; any thread.
AuthenticodeIdentity authenticode_identity(const std::filesystem::path& file);

// Reads what the signature probe printed: a compact JSON object with
// "status", "thumbprint", "subject" and "durable_identity". A non-zero exit,
// output that is not such an object (or larger than 65536 bytes) gives
// unavailable(); an empty or missing status reads "Unavailable"; the
// thumbprint is upper-cased; a member that is not text counts as absent.
// Total over any output; pure; any thread.
AuthenticodeIdentity identity_from_probe_output(int exit_code, std::string_view output);

// Whether a candidate installer comes from the running build's publisher:
// it is valid and either carries the very same certificate (both
// thumbprints present and equal) or both identities carry equal durable
// identities and equal subjects. Pure.
bool same_publisher(const AuthenticodeIdentity& running, const AuthenticodeIdentity& candidate);

}  // namespace elvarin::update
