// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "notes/server_notes_generator.h"

#include <fmt/format.h>

#include <utility>

#include "api/routes/content_client.h"

namespace elvarin::notes {

ServerNotesGenerator::ServerNotesGenerator(api::ElvarinClient& client, std::string meeting_id,
                                           std::shared_ptr<NotesReader> reader, ServerNotesOptions options)
    : routes_(api::content_routes(client)),
      meeting_id_(std::move(meeting_id)),
      reader_(std::move(reader)),
      options_(std::move(options)),
      sleep_(options_.sleep != nullptr ? *options_.sleep : core::system_sleeper()),
      monotonic_(options_.monotonic != nullptr ? *options_.monotonic : core::system_monotonic_clock()) {
  if (!reader_) throw core::ValueError("ServerNotesGenerator needs a notes reader.");
}

core::Notes ServerNotesGenerator::generate(std::string_view) {
  api::NotesOptions job;
  job.style_id = options_.style_id;
  (void)routes_.generate_notes(meeting_id_, job);
  if (await_terminal() == "failed") {
    throw ServerNotesFailed(fmt::format("The backend could not generate notes for meeting {}.", meeting_id_));
  }
  api::NotesEnvelope envelope = reader_->notes(meeting_id_);
  last_envelope_ = std::move(envelope);
  return last_envelope_->notes;
}

std::string ServerNotesGenerator::await_terminal() {
  const auto deadline =
      monotonic_.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(options_.poll_timeout);
  for (;;) {
    // "expired" and "generating" alike wait for the time-out.
    const std::string status = routes_.meeting(meeting_id_).notes_status;
    if (status == "ready" || status == "failed") return status;
    if (monotonic_.now() >= deadline) {
      throw ServerNotesFailed(
          fmt::format("Timed out after {:.0f}s waiting for notes of meeting {} (last status: '{}').",
                      options_.poll_timeout.count(), meeting_id_, status));
    }
    sleep_.sleep_for(std::chrono::duration_cast<std::chrono::steady_clock::duration>(options_.poll_interval));
  }
}

}  // namespace elvarin::notes
