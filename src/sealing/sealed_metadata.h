// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/json/secret_value.h"
#include "core/wipe.h"
#include "custody/custody_record.h"
#include "custody/custody_vocabulary.h"
#include "document_export/export_snapshot.h"

namespace elvarin::sealing {

// A protected meeting's title and speaker renames decided from the server's
// raw revision facts alone, and the opener of sealed titles, speaker-rename
// maps and folder names. No cached meeting, plaintext metadata or notes
// body counts as proof. What an envelope opens to stays in zeroing
// storage (core::json::SecretString and SecretValue), so decrypted titles,
// renames and folder names are wiped as they are freed. Pure; any thread.

// Opens one envelope of the object kind `obj` ("title", "folder_name",
// "speaker_renames") under the custody and trusted context bound when it
// was made. Answers text for "title" and "folder_name" and the parsed JSON
// value for other kinds (null standing for none). Raises what the codec or
// the custody record raise, EnvelopeError "decrypt_failed" for a folder
// name that is not UTF-8, and core::UnicodeDecodeError for another kind
// that is not.
using EnvelopeOpener = std::function<core::json::SecretValue(const core::json::Value& envelope, std::string_view obj)>;

// The opener keeps a deep copy of `trusted_context` (later changes to the
// caller's value never reach it) and a copy of the record; each call pins a
// fresh copy of the context with its own `obj`, and opens the envelope
// under the version its own context names (1 or 2, else
// "unsupported_version").
EnvelopeOpener make_envelope_opener(const custody::CustodyRecord& record, custody::CustodyPurpose purpose,
                                    const core::json::Value& trusted_context);

// Speaker label -> display name, in zeroing strings.
class SecretRenames
    : public std::map<core::json::SecretString, core::json::SecretString, std::less<>,
                      core::ZeroingAllocator<std::pair<const core::json::SecretString, core::json::SecretString>>> {
 public:
  using map::map;
  // A plain copy, for a record that owns and wipes its own texts (as the
  // meeting cache's decrypted records do).
  operator std::map<std::string, std::string>() const;  // NOLINT(implicit)
};

// A title and a rename map with where each came from. A field whose
// provenance is UNKNOWN holds the empty value and must never be rendered;
// an empty value that was OPENED is legitimate. Decide on the provenance,
// never on emptiness.
struct ExportMetadata {
  const std::optional<core::json::SecretString> title;
  const document_export::Provenance title_provenance;
  const SecretRenames speaker_renames;
  const document_export::Provenance speaker_renames_provenance;
};

// One field ("title" or "speaker_renames") of a raw meeting: its value (null
// or an empty object when empty) and provenance.
struct OpenedField {
  core::json::SecretValue value;
  document_export::Provenance provenance;
};

// Opens one sealed field. ExportAuthorityLost from the opener propagates;
// every other failure of the opener makes the field UNKNOWN.
OpenedField open_field(const core::json::Value& raw_meeting, std::string_view field, const EnvelopeOpener& opener);

// Both fields, independently. Only ExportAuthorityLost escapes.
ExportMetadata resolve_metadata(const core::json::Value& raw_meeting, const EnvelopeOpener& opener);

}  // namespace elvarin::sealing
