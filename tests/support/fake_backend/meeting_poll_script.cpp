// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/meeting_poll_script.h"

#include <algorithm>
#include <utility>

#include "support/fake_backend/backend_state.h"
#include "support/fake_backend/routes.h"
#include "support/fake_backend/sealed_content_routes.h"

namespace elvarin::test_support::fake_backend {

// Lets a test decide what successive reads of a meeting report. The constructor registers a GET
// handler on the backend; script() stores a list of steps for a meeting, and each read applies the
// step that matches its position to the stores before answering from them. The handler and this
// object share one State, guarded by its mutex, and the handler's own shared pointer keeps that
// state alive after this object is gone.
MeetingPollScript::MeetingPollScript(FakeBackend& backend) : state_(std::make_shared<State>()) {
  backend.route("GET", "/v1/meetings/{id}", [state = state_](const RouteRequest& request) {
    const std::string account_id = request.state.require_bearer(request);
    const std::string& id = request.param("id");
    if (!request.state.meetings().find(account_id, id)) {
      return problem_response(404, "not_found", "Not found", "No such meeting.");
    }
    // The ordinary jobs are polled before the step is applied, so where both set the same member,
    // the scripted value is written last.
    const core::json::Value finished = request.state.content().poll(account_id, id);
    if (!finished.empty()) request.state.meetings().update(account_id, id, finished);
    std::optional<Step> step;
    {
      std::lock_guard lock(state->mutex);
      // Yields the zero-based position of this read, then counts it. Reads without a script count
      // too; those answered 404 above do not.
      const int read = state->reads[id]++;
      const auto found = state->steps.find(id);
      if (found != state->steps.end() && !found->second.empty()) {
        // The last step repeats once the script runs out: with two steps, reads 0, 1, 2 and 3 use
        // steps 0, 1, 1 and 1. The emptiness test above keeps size() - 1 from wrapping.
        const std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(read), found->second.size() - 1);
        // Copied out so that the stores are updated after the lock is released, untouched by a
        // script() call that replaces the list meanwhile.
        step = found->second[at];
      }
    }
    if (step) {
      request.state.meetings().update(account_id, id, step->members);
      if (step->transcript) request.state.content().put_transcript(account_id, id, *step->transcript);
      if (step->notes) request.state.content().put_notes(account_id, id, *step->notes);
    }
    // Runs after the step, so that a transcript or notes it has just stored are already in place.
    seal_finished_content(request.state, account_id, id);
    return json_response(
        200, with_sealed_metadata(request.state, account_id, *request.state.meetings().find(account_id, id)));
  });
}

void MeetingPollScript::script(const std::string& meeting_id, std::vector<Step> steps) {
  std::lock_guard lock(state_->mutex);
  // Replaces any earlier steps but leaves the read count alone: after three reads, a new five-step
  // script starts at its fourth step.
  state_->steps[meeting_id] = std::move(steps);
}

int MeetingPollScript::reads(const std::string& meeting_id) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->reads.find(meeting_id);
  // A meeting that was never read has no entry and reports 0.
  return found == state_->reads.end() ? 0 : found->second;
}

MeetingPollScript::Step MeetingPollScript::transcript_status(const std::string& status) {
  return Step{core::json::Value{{"transcript_status", status}}, std::nullopt, std::nullopt};
}

MeetingPollScript::Step MeetingPollScript::notes_status(const std::string& status) {
  return Step{core::json::Value{{"notes_status", status}}, std::nullopt, std::nullopt};
}

core::json::Value MeetingPollScript::transcript_answer(const std::vector<std::string>& texts, const std::string& status,
                                                       const std::string& pass) {
  core::json::Value segments = core::json::Value::array();
  // Running clock of the transcript: each text lasts one second, so two texts span 0 to 1 and 1 to
  // 2 and the duration is 2. With no texts the segments are empty and the duration is 0.
  double at = 0.0;
  for (const auto& text : texts) {
    segments.push_back(core::json::Value{{"start", at}, {"end", at + 1.0}, {"text", text}, {"speaker", "S1"}});
    at += 1.0;
  }
  return core::json::Value{{"segments", segments}, {"language", "en"},   {"duration", at}, {"speaker_count", 1},
                           {"status", status},     {"provider", "fake"}, {"pass", pass}};
}

}  // namespace elvarin::test_support::fake_backend
