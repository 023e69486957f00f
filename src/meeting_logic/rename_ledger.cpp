// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "meeting_logic/rename_ledger.h"

#include <set>
#include <string>
#include <vector>

#include "core/unicode.h"

namespace elvarin::meeting_logic {

struct SpeakerRenameLedger::State {
  core::Meeting* meeting = nullptr;
  // The shown meeting's segment labels as it came, before any rename in
  // place: the labels the store and the server apply the map to.
  std::vector<std::string> stored_labels;
  const core::Meeting* pending_meeting = nullptr;
  CaptureHandle pending_capture;
  std::set<CaptureHandle> reverted;  // ordered by handle, so by identity

  bool revert(const CaptureHandle& capture) {
    if (!capture) return false;
    if (reverted.count(capture) != 0) return true;
    if (meeting == nullptr || !revert_speaker_rename(*meeting, *capture)) return false;
    reverted.insert(capture);
    return true;
  }
};

SpeakerRenameLedger::SpeakerRenameLedger() : state_(std::make_shared<State>()) {}

void SpeakerRenameLedger::show(core::Meeting* meeting) {
  state_->meeting = meeting;
  state_->stored_labels.clear();
  if (meeting != nullptr) {
    for (const auto& segment : meeting->transcript.segments) state_->stored_labels.push_back(segment.speaker);
  }
  state_->pending_meeting = nullptr;
  state_->pending_capture.reset();
}

core::Meeting* SpeakerRenameLedger::shown() const { return state_->meeting; }

CaptureHandle SpeakerRenameLedger::rename(std::string_view label_view, std::string_view new_name) {
  core::Meeting* meeting = state_->meeting;
  if (meeting == nullptr) return nullptr;
  const std::string label(label_view);  // may point into the meeting being changed
  const std::string name = core::unicode::trim(new_name);
  if (name.empty() || name == label) return nullptr;
  auto capture = std::make_shared<const SpeakerRenameCapture>(capture_speaker_rename(*meeting, label));
  apply_speaker_rename(*meeting, label, name, state_->stored_labels);
  state_->pending_meeting = meeting;
  state_->pending_capture = capture;
  return capture;
}

std::function<bool(bool)> SpeakerRenameLedger::completion(const core::Meeting* meeting) {
  CaptureHandle capture;
  if (meeting != nullptr && state_->pending_meeting == meeting) {
    capture = std::move(state_->pending_capture);
    state_->pending_meeting = nullptr;
    state_->pending_capture.reset();
  }
  std::weak_ptr<State> weak = state_;
  return [weak, meeting, capture = std::move(capture)](bool saved) mutable {
    const CaptureHandle taken = std::move(capture);  // one shot: later calls find none
    capture.reset();
    const auto state = weak.lock();
    if (!taken || !state || state->meeting != meeting) return false;
    if (saved) return true;
    return state->revert(taken);
  };
}

bool SpeakerRenameLedger::revert(const CaptureHandle& capture) { return state_->revert(capture); }

}  // namespace elvarin::meeting_logic
