// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/session/device_credential.h"

#include <fmt/format.h>

#include <ostream>

#include "api/session/vault_json.h"
#include "core/error.h"
#include "security/zero_buffer.h"

namespace elvarin::api {
namespace {

// Single-quoted with backslash escapes for the quote, backslash and
// control characters: an id can never break out of its printed field.
std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    // Where plain char is signed, bytes from 0x80 up would be negative and pass the test below
    // 0x20. As unsigned values they are copied unchanged, so UTF-8 text stays readable.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20 || byte == 0x7F) {
      // Two zero-padded hex digits, so a newline prints as the four characters \x0a.
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

// Returns a pointer into `object`, not a copy, so the result is valid only while `object` lives
// unchanged. A missing name, a non-string and an empty string all come back as null.
const std::string* non_empty_text(const core::json::Value& object, std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return nullptr;
  const std::string& text = it->get_ref<const std::string&>();
  return text.empty() ? nullptr : &text;
}

}  // namespace

// The token is a fixed literal here, so not even its length shows. An id of a'b prints as
// device_id='a\'b'.
std::string DeviceCredential::repr() const {
  return "DeviceCredential(device_id=" + single_quoted(device_id_) + ", control_token='***')";
}

std::ostream& operator<<(std::ostream& out, const DeviceCredential& credential) { return out << credential.repr(); }

DeviceCredentialStore::DeviceCredentialStore(std::shared_ptr<security::KeyVault> vault, std::string entry_name)
    : vault_(std::move(vault)), entry_name_(std::move(entry_name)) {
  // Tests the member, because the parameter has already been moved from.
  if (!vault_) throw core::ValueError("A device credential store needs a vault.");
}

std::optional<DeviceCredential> DeviceCredentialStore::load() {
  const std::optional<security::SecureBytes> stored = vault_->get_secret(entry_name_);
  if (!stored || stored->empty()) return std::nullopt;
  const std::optional<core::json::Value> value = detail::parse_vault_json(stored->text());
  if (!value || !value->is_object()) return std::nullopt;
  const std::string* device_id = non_empty_text(*value, "device_id");
  const std::string* control_token = non_empty_text(*value, "control_token");
  if (device_id == nullptr || control_token == nullptr) return std::nullopt;
  return DeviceCredential(*device_id, *control_token);
}

void DeviceCredentialStore::save(const DeviceCredential& credential) {
  core::json::Value object = core::json::Value::object();
  object["device_id"] = credential.device_id();
  object["control_token"] = credential.control_token();
  std::string text = detail::dump_vault_json(object);
  // The text carries the token, so it is zeroed on both paths. The catch block rethrows, so the
  // caller still sees the vault's failure.
  try {
    vault_->set_secret(entry_name_, text);
  } catch (...) {
    security::zero_buffer(text);
    throw;
  }
  security::zero_buffer(text);
}

void DeviceCredentialStore::clear() { vault_->delete_secret(entry_name_); }

}  // namespace elvarin::api
