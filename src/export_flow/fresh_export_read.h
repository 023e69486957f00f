// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json/json.h"
#include "custody/custody_record.h"
#include "custody/custody_vocabulary.h"
#include "document_export/export_snapshot.h"
#include "export_flow/content_reader.h"
#include "export_flow/export_attempt.h"
#include "sealing/sealed_metadata.h"

namespace elvarin::export_flow {

// A protected export read refused. Content-free: no message, no cause, and
// its evidence is UNKNOWN in all four places.
class ExportReadRefused : public core::Error {
 public:
  ExportReadRefused() : core::Error(std::string()) {}
  std::string_view type_token() const noexcept override { return "ExportReadRefused"; }
  static const document_export::ExportEvidence& evidence() noexcept;
};

// GET /v1/meetings/{id} fenced to the boundary: the undecoded document.
using RawMeetingRead = std::function<core::json::Value(std::string_view meeting_id, std::uint64_t credential_boundary)>;
// sealing::make_envelope_opener in the running system.
using OpenerFactory = std::function<sealing::EnvelopeOpener(
    const custody::CustodyRecord& record, custody::CustodyPurpose purpose, const core::json::Value& trusted)>;

// Everything live a fresh read uses; the record and the trusted context
// ("id", "acct", "own", "gen", "mke", "uk_kid") belong to the attempt.
struct ExportReadRequest {
  std::string_view meeting_id;
  std::shared_ptr<const ExportAttempt> attempt;
  RawMeetingRead raw_meeting;
  ContentReader& content_reader;
  OpenerFactory opener_factory;
  const custody::CustodyRecord& record;
  custody::CustodyPurpose purpose;
  const core::json::Value& trusted;
  bool include_notes = true;
  bool include_transcript = true;
};

// Reads the meeting afresh from the backend, opens its title, speaker
// renames and the chosen sections on this device, and proves with a second
// raw read that nothing moved meanwhile (one retry when it did, kept only
// when the sections read again carry the same revisions). Checks the
// attempt after every network step. Returns the provenance-labelled
// snapshot bound to the attempt, or raises ExportReadRefused, or
// ExportAuthorityLost unchanged. Only an "expired" section is absent; every
// failed or unusable read refuses the whole export. Nothing decrypted
// outlives a failure. Worker thread.
document_export::VerifiedExportSnapshot read_verified_export(const ExportReadRequest& request);

}  // namespace elvarin::export_flow
