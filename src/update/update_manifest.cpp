// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "update/update_manifest.h"

#include <array>
#include <string_view>

#include "core/url.h"
#include "update/semantic_version.h"
#include "update/update_error.h"

namespace elvarin::update {
namespace {

constexpr std::array<std::string_view, 4> kMembers = {"version", "url", "sha256", "size_bytes"};

bool has_exactly_the_members(const core::json::Value& document) {
  if (!document.is_object() || document.size() != kMembers.size()) return false;
  for (const std::string_view name : kMembers) {
    if (!document.contains(name)) return false;
  }
  return true;
}

// Blanks and controls never belong in a URL handed to the transport.
bool has_blank_or_control(std::string_view text) noexcept {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return true;
  }
  return false;
}

bool is_installer_url(const core::json::Value& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (has_blank_or_control(text)) return false;
  const auto parts = core::split_url(text);
  return parts && parts->scheme == "https" && parts->has_authority && !parts->host.empty() && !parts->has_userinfo &&
         !parts->has_fragment;
}

bool is_hex_digest(const core::json::Value& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() != 64) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

UpdateManifest UpdateManifest::from_dict(const core::json::Value& document) {
  if (!has_exactly_the_members(document)) throw UpdateError(std::string(kManifestShape));

  const auto& version = document.at("version");
  if (!version.is_string() || !is_semantic_version(version.get_ref<const std::string&>())) {
    throw UpdateError(std::string(kManifestVersion));
  }
  const auto& url = document.at("url");
  if (!is_installer_url(url)) throw UpdateError(std::string(kManifestUrl));
  const auto& digest = document.at("sha256");
  if (!is_hex_digest(digest)) throw UpdateError(std::string(kManifestSha256));

  // is_number_integer is false for booleans and floats.
  const auto& size = document.at("size_bytes");
  std::int64_t bytes = 0;
  if (size.is_number_unsigned()) {
    const auto value = size.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(kMaxInstallerBytes)) throw UpdateError(std::string(kManifestSize));
    bytes = static_cast<std::int64_t>(value);
  } else if (size.is_number_integer()) {
    bytes = size.get<std::int64_t>();
  } else {
    throw UpdateError(std::string(kManifestSize));
  }
  if (bytes <= 0 || bytes > kMaxInstallerBytes) throw UpdateError(std::string(kManifestSize));

  std::string lower = digest.get<std::string>();
  for (char& c : lower) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return UpdateManifest{version.get<std::string>(), url.get<std::string>(), std::move(lower), bytes};
}

}  // namespace elvarin::update
