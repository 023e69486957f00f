// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "core/clock.h"
#include "custody/custody_fixtures.h"
#include "document_export/export_snapshot.h"
#include "export_flow/export_attempt.h"

// An authority that holds still until a test moves it, and a small
// verified snapshot of a meeting.
namespace elvarin::export_flow::test {

// Supplies two inputs for export tests: an authority whose answers stay the same, and a snapshot
// already filled with opened evidence. Calling capture on a StillAuthority gives an attempt that
// passes its checks until a test changes boundary or requests a stop on cancel. The boundary is
// read through a pointer to the struct, so the struct must outlive its attempts.
struct StillAuthority {
  std::uint64_t boundary = 11;
  std::stop_source cancel;

  std::shared_ptr<const ExportAttempt> capture() {
    AuthorityProviders providers;
    providers.identity = [] { return ExportIdentity{custody::kAccount, "https://api.elvarin.test"}; };
    providers.boundary = [this] { return boundary; };
    // Custody answers with nothing, so these attempts have no fingerprint and no generation.
    providers.custody = [] { return CustodyAnswer{}; };
    providers.content_mode = [] { return sealing::ContentMode::SEALED; };
    providers.access = [] { return true; };
    return ExportAttempt::capture(std::move(providers), cancel.get_token());
  }
};

inline const core::FixedOffsetZone kUtc{std::chrono::seconds(0)};

// The title goes into both the notes and the snapshot. The transcript is empty yet included, and
// the end time and duration are absent.
inline document_export::VerifiedExportSnapshot snapshot(std::string title = "Weekly sync") {
  using document_export::Provenance;
  core::Notes notes;
  notes.title = title;
  notes.summary = "We agreed on the plan.";
  notes.key_points = {"Ship on Friday"};
  return document_export::VerifiedExportSnapshot({
      .meeting_id = "0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b",
      .title = title,
      .speaker_renames = {},
      .notes = document_export::FrozenNotes(notes),
      .transcript = document_export::FrozenTranscript({}, "", 0.0),
      .started_at = "2026-03-04T10:30:00Z",
      .ended_at = std::nullopt,
      .duration_seconds = std::nullopt,
      .evidence = document_export::ExportEvidence(Provenance::OPENED, Provenance::OPENED, Provenance::OPENED,
                                                  Provenance::OPENED),
      .include_notes = true,
      .include_transcript = true,
      .binding = std::nullopt,
  });
}

}  // namespace elvarin::export_flow::test
