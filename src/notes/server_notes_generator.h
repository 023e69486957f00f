// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/client/elvarin_client.h"
#include "api/routes/content_routes.h"
#include "api/wire/content/notes_records.h"
#include "core/clock.h"
#include "core/error.h"
#include "notes/notes_generator.h"
#include "notes/notes_reader.h"

namespace elvarin::notes {

using Seconds = std::chrono::duration<double>;

inline constexpr Seconds DEFAULT_POLL_INTERVAL{3.0};
inline constexpr Seconds DEFAULT_POLL_TIMEOUT{600.0};

// A failed or timed-out notes job. Its texts name the meeting: exception
// text only, never a log.
ELVARIN_DEFINE_ERROR(ServerNotesFailed, core::RuntimeError, "ServerNotesFailed");

struct ServerNotesOptions {
  std::optional<std::string> style_id;  // none: the account's default style
  Seconds poll_interval = DEFAULT_POLL_INTERVAL;
  Seconds poll_timeout = DEFAULT_POLL_TIMEOUT;
  core::Sleeper* sleep = nullptr;                   // the system sleeper when null
  const core::MonotonicClock* monotonic = nullptr;  // the system clock when null
};

// Notes written by the backend from the transcript it already holds: starts
// one notes job for the meeting (each call a new billable job under a fresh
// idempotency key), polls the meeting until the notes status is "ready" or
// "failed", and fetches the notes through the content reader. The
// transcript text is accepted for the contract and never sent.
//
// Thread: a worker's, with that worker's client (borrowed; it must outlive
// the generator).
class ServerNotesGenerator final : public NotesGenerator {
 public:
  // `reader` must not be null.
  ServerNotesGenerator(api::ElvarinClient& client, std::string meeting_id, std::shared_ptr<NotesReader> reader,
                       ServerNotesOptions options = {});

  std::string_view mode() const noexcept override { return "cloud"; }
  // ServerNotesFailed for a failed job or a time-out; backend and reader
  // errors unchanged.
  core::Notes generate(std::string_view transcript_text) override;
  // The last fetched envelope; kept when a later call fails.
  const std::optional<api::NotesEnvelope>& last_envelope() const noexcept { return last_envelope_; }
  const std::string& meeting_id() const noexcept { return meeting_id_; }

 private:
  std::string await_terminal();

  api::ContentRoutes routes_;
  std::string meeting_id_;
  std::shared_ptr<NotesReader> reader_;
  ServerNotesOptions options_;
  core::Sleeper& sleep_;
  const core::MonotonicClock& monotonic_;
  std::optional<api::NotesEnvelope> last_envelope_;
};

}  // namespace elvarin::notes
