// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "api/wire/content/notes_records.h"
#include "api/wire/content/transcript_records.h"
#include "security/secure_bytes.h"

namespace elvarin::api {

// One decoded content read; exactly one payload is set: `plaintext` (the
// opened envelope, owned by the caller and never logged) for "sealed", the
// decoded wire record for "plaintext". Move-only, as its plaintext is.
struct SealedRead {
  std::string representation;            // "plaintext" or "sealed"
  std::optional<std::int64_t> revision;  // "sealed": the server's revision
  std::optional<security::SecureBytes> plaintext;
  std::variant<std::monostate, RemoteTranscript, NotesEnvelope> content;
};

}  // namespace elvarin::api
