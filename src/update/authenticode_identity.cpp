// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "update/authenticode_identity.h"

#include <string_view>

#include "core/error.h"
#include "core/json/json.h"

namespace elvarin::update {
namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool AuthenticodeIdentity::valid() const noexcept {
  return equals_ignoring_ascii_case(status, "valid") && thumbprint.has_value();
}

AuthenticodeIdentity AuthenticodeIdentity::unavailable() { return AuthenticodeIdentity{"Unavailable", {}, {}, {}}; }

AuthenticodeIdentity authenticode_identity(const std::filesystem::path&) {
  // No Authenticode outside Windows: no build here is ever validly signed,
  // so no update is ever staged or started.
  return AuthenticodeIdentity::unavailable();
}

AuthenticodeIdentity identity_from_probe_output(int exit_code, std::string_view output) {
  if (exit_code != 0) return AuthenticodeIdentity::unavailable();
  core::json::Value document;
  try {
    document = core::json::parse_strict(output, std::size_t{65536});
  } catch (const core::ValueError&) {
    return AuthenticodeIdentity::unavailable();
  }
  if (!document.is_object()) return AuthenticodeIdentity::unavailable();
  const auto text = [&](std::string_view name) -> std::optional<std::string> {
    const auto found = document.find(name);
    if (found == document.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  AuthenticodeIdentity identity = AuthenticodeIdentity::unavailable();
  if (auto status = text("status"); status && !status->empty()) identity.status = std::move(*status);
  identity.thumbprint = text("thumbprint");
  if (identity.thumbprint) {
    for (char& c : *identity.thumbprint) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  identity.subject = text("subject");
  identity.durable_identity = text("durable_identity");
  return identity;
}

bool same_publisher(const AuthenticodeIdentity& running, const AuthenticodeIdentity& candidate) {
  if (!candidate.valid()) return false;
  if (running.thumbprint && candidate.thumbprint && *running.thumbprint == *candidate.thumbprint) return true;
  return running.durable_identity && candidate.durable_identity && running.subject && candidate.subject &&
         *running.durable_identity == *candidate.durable_identity && *running.subject == *candidate.subject;
}

}  // namespace elvarin::update
