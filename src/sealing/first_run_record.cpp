// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing/first_run_record.h"

#include <array>
#include <exception>

#include "api/wire/field_decoders.h"
#include "core/json/json.h"
#include "custody/entry_names.h"
#include "custody/recovery_copy_state_error.h"
#include "custody/vault_value.h"

namespace elvarin::sealing {
namespace {

using core::json::Value;
using custody::FirstRunState;

// Turns one account's first-run record into strict JSON text and back, and keeps that text in the
// vault under a per-account name. Saving encodes the record and decodes the result before the
// vault is called, so the rules checked on reading also bind what is written. Loading runs the
// same decoder and answers with a state instead of an exception. Defects found while reading end
// in refuse(), which gives callers one error without detail.
constexpr std::array<std::string_view, 7> kMembers = {"completed",        "consent", "flow",           "read_only",
                                                      "readable_content", "version", "words_confirmed"};

[[noreturn]] void refuse() { throw custody::RecoveryCopyStateError(); }

bool flag(const Value& root, std::string_view name) {
  const Value* value = api::wire::member(root, name);
  if (value == nullptr || !value->is_boolean()) refuse();
  return value->get<bool>();
}

FirstRunRecord read(std::string_view text) {
  if (!custody::body_fits_credential_blob(text)) refuse();
  const Value root = core::json::parse_strict(text, custody::MAX_CREDENTIAL_BYTES);
  // The member count and the loop below together make the match exact: an extra, missing or
  // renamed member is refused, never skipped.
  if (!root.is_object() || root.size() != kMembers.size()) refuse();
  for (const std::string_view name : kMembers) {
    if (api::wire::member(root, name) == nullptr) refuse();
  }
  // The loop above has shown that each member exists, so version, consent and flow are
  // dereferenced without a null check.
  const Value& version = *api::wire::member(root, "version");
  if (api::wire::integer_value(version) != 1) refuse();

  FirstRunRecord record;
  const Value& consent = *api::wire::member(root, "consent");
  // Null leaves consent empty, meaning not chosen yet, which differs from a stored false.
  if (consent.is_boolean()) {
    record.consent = consent.get<bool>();
  } else if (!consent.is_null()) {
    refuse();
  }
  record.read_only = flag(root, "read_only");
  record.readable_content = flag(root, "readable_content");
  record.completed = flag(root, "completed");
  record.words_confirmed = flag(root, "words_confirmed");
  const Value& flow = *api::wire::member(root, "flow");
  if (!flow.is_string()) refuse();
  const std::optional<FirstRunState> state = custody::first_run_state_from_token(flow.get_ref<const std::string&>());
  if (!state) refuse();
  record.flow = *state;
  if (record.read_only && !record.readable_content) refuse();
  // A record with flow RECEIPT and completed true is refused, and so is DONE with completed false.
  // Code that changes flow must therefore set completed in the same change, or encode() throws.
  if (record.completed != (record.flow == FirstRunState::DONE)) refuse();
  return record;
}

std::string entry_name(std::string_view account_id) {
  std::string name(custody::FIRST_RUN_STATE_PREFIX);
  name.append(account_id);
  return name;
}

}  // namespace

std::string FirstRunRecord::encode() const {
  Value root = Value::object();
  root["completed"] = completed;
  // An empty consent is written as null and not left out, because the reader demands all seven
  // members.
  root["consent"] = consent ? Value(*consent) : Value(nullptr);
  root["flow"] = std::string(custody::to_token(flow));
  root["read_only"] = read_only;
  root["readable_content"] = readable_content;
  root["version"] = version;
  root["words_confirmed"] = words_confirmed;
  std::string text;
  try {
    text = core::json::dump(root, core::json::canonical());
  } catch (const std::exception&) {
    refuse();
  }
  // The decoded record is dropped; the call is made for its exception, for example when read_only
  // is true and readable_content is false.
  decode(text);
  return text;
}

FirstRunRecord FirstRunRecord::decode(std::string_view text) {
  try {
    return read(text);
  } catch (const custody::RecoveryCopyStateError&) {
    throw;
  } catch (const std::exception&) {
    // The parser's own failures become the one content-free error.
    refuse();
  }
}

std::string_view to_token(FirstRunLoadState state) noexcept {
  switch (state) {
    case FirstRunLoadState::ABSENT:
      return "absent";
    case FirstRunLoadState::UNREADABLE:
      return "unreadable";
  }
  return "invalid";
}

FirstRunStore::FirstRunStore(std::shared_ptr<security::KeyVault> vault) : vault_(std::move(vault)) {}

FirstRunLoad FirstRunStore::load(std::string_view account_id) const {
  try {
    const std::optional<security::SecureBytes> text = vault_->get_secret(entry_name(account_id));
    if (!text) return FirstRunLoadState::ABSENT;
    return FirstRunRecord::decode(text->text());
  } catch (const std::exception&) {
    return FirstRunLoadState::UNREADABLE;
  }
}

void FirstRunStore::save(std::string_view account_id, const FirstRunRecord& record) const {
  // Stays outside the try because encode() already reports a refused record with the error callers
  // expect.
  const std::string text = record.encode();
  try {
    vault_->set_secret(entry_name(account_id), text);
  } catch (const std::exception&) {
    // The vault's message may name the entry; callers learn only that the
    // record was not stored.
    throw custody::RecoveryCopyStateError();
  }
}

}  // namespace elvarin::sealing
