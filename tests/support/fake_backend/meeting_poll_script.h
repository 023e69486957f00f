// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "support/fake_backend/fake_backend.h"

namespace elvarin::test_support::fake_backend {

// What one meeting's status reads answer, scripted read by read: a
// transcription or notes job that fails, expires, never finishes or ends
// in a streaming or sealed transcript. Each GET /v1/meetings/{id} of a
// scripted meeting takes the next step (the last one repeats): its members
// are merged into the meeting and its transcript and notes answers are
// stored before the meeting is answered. Meetings without a script read
// as before (running jobs count down and finish).
class MeetingPollScript {
 public:
  struct Step {
    core::json::Value members = core::json::Value::object();
    std::optional<core::json::Value> transcript;  // the GET .../transcript answer from now on
    std::optional<core::json::Value> notes;       // the GET .../notes answer from now on
  };

  // Replaces the meeting read of `backend`; the route keeps the script's
  // state alive, so the script may end before the backend.
  explicit MeetingPollScript(FakeBackend& backend);

  void script(const std::string& meeting_id, std::vector<Step> steps);
  // Status reads of the meeting since the backend started.
  int reads(const std::string& meeting_id) const;

  // Shorthands: a step that only sets the transcript or notes status.
  static Step transcript_status(const std::string& status);
  static Step notes_status(const std::string& status);
  // The fake service's final batch transcript with these segment texts;
  // `pass` and `status` as given.
  static core::json::Value transcript_answer(const std::vector<std::string>& texts, const std::string& status = "final",
                                             const std::string& pass = "batch");

 private:
  struct State {
    mutable std::mutex mutex;
    std::map<std::string, std::vector<Step>> steps;
    std::map<std::string, int> reads;
  };
  std::shared_ptr<State> state_;
};

}  // namespace elvarin::test_support::fake_backend
