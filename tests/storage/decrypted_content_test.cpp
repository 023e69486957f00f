// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/decrypted_content.h"

#include <gtest/gtest.h>

namespace elvarin::storage {
namespace {

// Every field holds something, so a field the wipe forgets shows.
core::Meeting filled_meeting() {
  core::Meeting meeting;
  for (std::string* text : {&meeting.id, &meeting.title, &meeting.started_at, &meeting.ended_at, &meeting.source,
                            &meeting.notes_mode, &meeting.transcript.language}) {
    *text = "a text longer than the short-string buffer";
  }
  meeting.transcript.duration = 12.5;
  meeting.transcript.segments.emplace_back("Remote", 1.0, 2.0, "The confidential pelican figure");
  core::Notes notes;
  notes.title = "t";
  notes.summary = "s";
  notes.key_points = {"k"};
  notes.action_items = {core::ActionItem{"d", std::string("o"), std::string("due")}};
  notes.decisions = {"d"};
  notes.questions_and_answers = {core::QA{"q", std::string("a"), std::string("b"), std::string("c")}};
  notes.follow_ups = {"f"};
  notes.participants = {"p"};
  meeting.notes = notes;
  meeting.speaker_renames = {{"Remote", "Bartholomew Quince"}};
  meeting.flagged = true;
  for (std::optional<std::string>* text :
       {&meeting.folder_id, &meeting.trashed_at, &meeting.transcript_provider, &meeting.notes_model,
        &meeting.notes_style_id, &meeting.notes_generated_at, &meeting.server_updated_at, &meeting.representation}) {
    *text = "x";
  }
  meeting.notes_usage = core::NotesUsage{std::string("flex"), std::string("standard")};
  meeting.revision = 7;
  return meeting;
}

TEST(DecryptedContentTest, WipeLeavesAnEmptyRecord) {
  core::Meeting meeting = filled_meeting();
  wipe_meeting(meeting);
  EXPECT_EQ(meeting, core::Meeting{});
}

}  // namespace
}  // namespace elvarin::storage
