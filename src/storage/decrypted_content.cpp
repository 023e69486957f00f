// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/decrypted_content.h"

#include "security/zero_buffer.h"

namespace elvarin::storage {
namespace {

// The whole buffer, not only the text: a string built by appending keeps
// bytes it once held past its end.
void wipe_text(std::string& text) noexcept {
  // Growing to exactly the capacity needs no new allocation, so this cannot throw and the zeros
  // land on the bytes the text occupied. With 5 characters in a buffer of 15, all 15 are
  // overwritten.
  text.resize(text.capacity());
  security::zero_buffer(text);
  text.clear();
}

void wipe_text(std::optional<std::string>& text) noexcept {
  // Resetting alone would release the string with its characters still in memory.
  if (text) wipe_text(*text);
  text.reset();
}

void wipe_texts(std::vector<std::string>& texts) noexcept {
  for (std::string& text : texts) wipe_text(text);
  texts.clear();
}

// Works from the inside out: the texts of each item are overwritten before its list is cleared,
// because clearing destroys the strings and gives up their buffers.
void wipe_notes(core::Notes& notes) noexcept {
  wipe_text(notes.title);
  wipe_text(notes.summary);
  wipe_texts(notes.key_points);
  for (core::ActionItem& item : notes.action_items) {
    wipe_text(item.description);
    wipe_text(item.owner);
    wipe_text(item.due);
  }
  notes.action_items.clear();
  wipe_texts(notes.decisions);
  for (core::QA& qa : notes.questions_and_answers) {
    wipe_text(qa.question);
    wipe_text(qa.answer);
    wipe_text(qa.asked_by);
    wipe_text(qa.answered_by);
  }
  notes.questions_and_answers.clear();
  wipe_texts(notes.follow_ups);
  wipe_texts(notes.participants);
}

}  // namespace

void wipe_meeting(core::Meeting& meeting) noexcept {
  // Pointers let the loop reach the record's own strings; a list of values would wipe copies.
  for (std::string* text : {&meeting.id, &meeting.title, &meeting.started_at, &meeting.ended_at, &meeting.source,
                            &meeting.notes_mode, &meeting.transcript.language}) {
    wipe_text(*text);
  }
  for (core::Segment& segment : meeting.transcript.segments) {
    wipe_text(segment.speaker);
    wipe_text(segment.text);
    segment.start = 0.0;
    segment.end = 0.0;
  }
  meeting.transcript.segments.clear();
  meeting.transcript.duration = 0.0;
  if (meeting.notes) wipe_notes(*meeting.notes);
  meeting.notes.reset();
  // A node handle gives the key as a writable string.
  while (!meeting.speaker_renames.empty()) {
    // Extracting shrinks the map by one, which ends the loop, and the node is freed only after
    // both its texts are wiped.
    auto node = meeting.speaker_renames.extract(meeting.speaker_renames.begin());
    wipe_text(node.key());
    wipe_text(node.mapped());
  }
  meeting.flagged = false;
  for (std::optional<std::string>* text :
       {&meeting.folder_id, &meeting.trashed_at, &meeting.transcript_provider, &meeting.notes_model,
        &meeting.notes_style_id, &meeting.notes_generated_at, &meeting.server_updated_at, &meeting.representation}) {
    wipe_text(*text);
  }
  if (meeting.notes_usage) {
    wipe_text(meeting.notes_usage->requested_service_tier);
    wipe_text(meeting.notes_usage->service_tier);
  }
  meeting.notes_usage.reset();
  // Zeroed first, since a reset only marks the number as absent.
  if (meeting.revision) *meeting.revision = 0;
  meeting.revision.reset();
}

// The body runs before content_ is destroyed, so its buffers are still there to overwrite.
DecryptedContent::~DecryptedContent() { wipe_meeting(content_); }

}  // namespace elvarin::storage
