// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/backup_ack.h"

#include <array>
#include <cmath>
#include <exception>
#include <initializer_list>

#include "api/wire/field_decoders.h"
#include "core/config/lenient_json.h"
#include "core/json/json.h"
#include "custody/recovery_copy_state_error.h"
#include "custody/vault_value.h"

namespace elvarin::custody {
namespace {

using core::json::Value;

// Turns a BackupAck into canonical JSON text and back. read holds the rules, decode wraps it so
// that parser errors come out as the same RecoveryCopyStateError, and encode passes its own output
// through decode before returning it. A record that read would refuse therefore cannot leave
// encode as text.
constexpr std::int64_t kMaxRevision = 2147483647;
constexpr std::array<std::string_view, 5> kMembers = {"account_id", "dismissed_until", "key_id", "rrev", "version"};

[[noreturn]] void refuse() { throw RecoveryCopyStateError(); }

const Value& member(const Value& object, std::string_view name) {
  const Value* value = api::wire::member(object, name);
  if (value == nullptr) refuse();
  return *value;
}

BackupAck read(std::string_view text, std::string_view account_id) {
  // Tested before parsing, so a text that does not fit costs no parse. encode meets this limit
  // too, through decode.
  if (!body_fits_credential_blob(text)) refuse();
  // The lenient reader keeps a repeated member's last value instead of
  // refusing the text; NaN it lets through is refused below.
  const Value root = core::parse_lenient_json(text);
  if (!root.is_object() || root.size() != kMembers.size()) refuse();
  // Five members in total and all five names present leave no room for an unknown one.
  for (const std::string_view name : kMembers) member(root, name);

  const std::optional<std::int64_t> version = api::wire::integer_value(member(root, "version"));
  // An empty optional is unequal to 1, so a version that is not an integer is refused here as
  // well.
  if (version != 1) refuse();

  BackupAck ack;
  const Value& account = member(root, "account_id");
  // The separate empty test matters when the caller's account_id is empty too, since the two would
  // otherwise match.
  if (!account.is_string() || account.get_ref<const std::string&>().empty() ||
      account.get_ref<const std::string&>() != account_id) {
    refuse();
  }
  ack.account_id = account.get<std::string>();

  const Value& key_id = member(root, "key_id");
  // Null leaves key_id unset; an empty string is refused, not taken as unset.
  if (key_id.is_string() && !key_id.get_ref<const std::string&>().empty()) {
    ack.key_id = key_id.get<std::string>();
  } else if (!key_id.is_null()) {
    refuse();
  }

  const Value& rrev = member(root, "rrev");
  if (!rrev.is_null()) {
    ack.rrev = api::wire::integer_value(rrev);
    if (!ack.rrev || *ack.rrev < 1 || *ack.rrev > kMaxRevision) refuse();
  }
  // Both are set or both are null: a key_id beside a null rrev is refused.
  if (ack.key_id.has_value() != ack.rrev.has_value()) refuse();

  const Value& dismissed = member(root, "dismissed_until");
  if (!dismissed.is_null()) {
    if (!dismissed.is_number()) refuse();
    ack.dismissed_until = dismissed.get<double>();
    if (!std::isfinite(*ack.dismissed_until)) refuse();
  }
  return ack;
}

}  // namespace

std::string BackupAck::encode() const {
  std::string text;
  try {
    Value root = Value::object();
    root["account_id"] = account_id;
    root["dismissed_until"] = dismissed_until ? Value(*dismissed_until) : Value(nullptr);
    root["key_id"] = key_id ? Value(*key_id) : Value(nullptr);
    root["rrev"] = rrev ? Value(*rrev) : Value(nullptr);
    root["version"] = version;
    text = core::json::dump(root, core::json::canonical());
  } catch (const core::Error&) {
    // Non-finite time or text that is not UTF-8: nothing of it may be written.
    refuse();
  }
  // Called for its checks, the result is dropped. An rrev of 0 or an empty account_id makes valid
  // JSON and is stopped only here.
  decode(text, account_id);
  return text;
}

BackupAck BackupAck::decode(std::string_view text, std::string_view account_id) {
  try {
    return read(text, account_id);
  } catch (const RecoveryCopyStateError&) {
    throw;
  } catch (const std::exception&) {
    // Syntax and type failures of the parser: one fixed, content-free error.
    refuse();
  }
}

}  // namespace elvarin::custody
