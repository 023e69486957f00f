// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing/sealed_metadata.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "core/error.h"
#include "core/unicode.h"
#include "crypto/sealed_envelope.h"
#include "document_export/export_errors.h"
#include "sealing/sealed_metadata_custody.h"

namespace elvarin::sealing {
namespace {

using core::json::SecretString;
using core::json::SecretValue;
using core::json::Value;
using document_export::Provenance;

constexpr std::string_view kTitle = "title";
constexpr std::string_view kFolderName = "folder_name";
constexpr std::string_view kSpeakerRenames = "speaker_renames";

// The server chooses the envelope version: the integer 1 or 2 its context
// names. Anything else, a missing context included, is unsupported.
std::int64_t envelope_version(const Value& envelope) {
  if (envelope.is_object()) {
    const auto ctx = envelope.find("ctx");
    if (ctx != envelope.end() && ctx->is_object()) {
      const auto v = ctx->find("v");
      if (v != ctx->end() && v->is_number_integer()) {
        if (*v == 1) return 1;
        if (*v == 2) return 2;
      }
    }
  }
  throw crypto::EnvelopeError(crypto::EnvelopeFailure::UNSUPPORTED_VERSION);
}

SecretValue empty_value(std::string_view field) {
  return field == kTitle ? SecretValue(nullptr) : SecretValue::object();
}

OpenedField unknown(std::string_view field) { return {empty_value(field), Provenance::UNKNOWN}; }

bool is_revision(const Value& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

}  // namespace

SecretRenames::operator std::map<std::string, std::string>() const {
  std::map<std::string, std::string> plain;
  for (const auto& [from, to] : *this) plain.emplace(std::string(from), std::string(to));
  return plain;
}

EnvelopeOpener make_envelope_opener(const custody::CustodyRecord& record, custody::CustodyPurpose purpose,
                                    const core::json::Value& trusted_context) {
  auto pinned = std::make_shared<const Value>(trusted_context);
  return [record, purpose, pinned](const Value& envelope, std::string_view obj) -> SecretValue {
    const std::int64_t version = envelope_version(envelope);
    Value trusted = *pinned;
    if (trusted.is_object()) trusted["obj"] = obj;
    const security::SecureBytes plaintext = open_envelope(envelope, record, purpose, trusted, std::nullopt, version);
    const std::string_view text = plaintext.text();
    if (!core::unicode::is_valid_utf8(text)) {
      if (obj == kFolderName) throw crypto::EnvelopeError(crypto::EnvelopeFailure::DECRYPT_FAILED);
      throw core::UnicodeDecodeError("The sealed value is not UTF-8.");
    }
    if (obj == kTitle || obj == kFolderName) return SecretValue(SecretString(text));
    return core::json::parse_strict_secret(text, std::max<std::size_t>(text.size(), 1));
  };
}

OpenedField open_field(const Value& raw_meeting, std::string_view field, const EnvelopeOpener& opener) {
  if (!raw_meeting.is_object()) return unknown(field);
  const auto state = raw_meeting.find("content_state");
  if (state == raw_meeting.end() || !state->is_object()) return unknown(field);
  const auto facts = state->find(field);
  if (facts == state->end() || !facts->is_object()) return unknown(field);
  const auto revision = facts->find("revision");
  const auto representation = facts->find("representation");
  if (revision == facts->end() || !is_revision(*revision) || representation == facts->end() ||
      (*representation != "plaintext" && *representation != "sealed")) {
    return unknown(field);
  }
  const auto found = raw_meeting.find(std::string(field) + "_envelope");
  const Value* envelope = found == raw_meeting.end() || found->is_null() ? nullptr : &*found;
  const bool written = *revision != 0;
  if (!written) {
    if (envelope == nullptr && *representation == "plaintext") return {empty_value(field), Provenance::OPENED};
    return unknown(field);
  }
  if (*representation != "sealed" || envelope == nullptr) return unknown(field);
  SecretValue value;
  try {
    value = opener(*envelope, field);
  } catch (const document_export::ExportAuthorityLost&) {
    throw;
  } catch (const std::exception&) {
    // Any other failure refuses this field only.
    return unknown(field);
  }
  if (value.is_null()) return unknown(field);
  return {std::move(value), Provenance::OPENED};
}

ExportMetadata resolve_metadata(const Value& raw_meeting, const EnvelopeOpener& opener) {
  OpenedField title = open_field(raw_meeting, kTitle, opener);
  if (title.provenance == Provenance::OPENED && !title.value.is_null() && !title.value.is_string()) {
    title = unknown(kTitle);
  }
  OpenedField renames = open_field(raw_meeting, kSpeakerRenames, opener);
  SecretRenames mapping;
  if (renames.provenance == Provenance::OPENED) {
    const bool text_map =
        renames.value.is_object() && std::all_of(renames.value.begin(), renames.value.end(),
                                                 [](const SecretValue& value) { return value.is_string(); });
    if (text_map) {
      for (const auto& [from, to] : renames.value.items()) mapping.emplace(from, to.get_ref<const SecretString&>());
    } else {
      renames.provenance = Provenance::UNKNOWN;
    }
  }
  std::optional<SecretString> title_text;
  if (title.value.is_string()) title_text = title.value.get_ref<const SecretString&>();
  return ExportMetadata{std::move(title_text), title.provenance, std::move(mapping), renames.provenance};
}

}  // namespace elvarin::sealing
