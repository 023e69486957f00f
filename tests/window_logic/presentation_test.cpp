// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include "window_logic/meeting_provenance.h"
#include "window_logic/platform_names.h"

namespace elvarin::window_logic {
namespace {

// Tests short display texts and one visibility rule: platform names, the sign-in action for
// recording, and the lines that say which models produced a meeting's notes and transcript. The
// functions are called directly with plain values, with no fixture or fake in between.
TEST(PlatformNamesTest, MacOsAndEverythingElse) {
  EXPECT_EQ(device_auth_label(DesktopPlatform::kMacOS), "Touch ID");
  EXPECT_EQ(desktop_name(DesktopPlatform::kMacOS), "Mac");
  EXPECT_EQ(credential_store_name(DesktopPlatform::kMacOS), "macOS Keychain");
  // Linux builds keep the product's wording.
  EXPECT_EQ(device_auth_label(), "Windows Hello");
  // Called without an argument, these give the Windows wording on whichever system the test is
  // built.
  EXPECT_EQ(desktop_name(), "Windows");
  EXPECT_EQ(credential_store_name(), "Windows Credential Manager");
}

TEST(RecordSignInActionTest, OnlyWhenSignedOutAndIdle) {
  EXPECT_TRUE(record_sign_in_action_visible(false, false, false));
  // Each of these three calls turns on one argument, and any one of them is enough to hide the
  // action.
  EXPECT_FALSE(record_sign_in_action_visible(true, false, false));
  EXPECT_FALSE(record_sign_in_action_visible(false, true, false));
  EXPECT_FALSE(record_sign_in_action_visible(false, false, true));
}

TEST(MeetingProvenanceTest, NotesLinesThenOneTranscriptLine) {
  core::Meeting meeting;
  meeting.notes_model = "openai/gpt-5.6-sol";
  // The part before the slash names the provider, and everything from the semicolon on is left out
  // of the text, so "tier=priority" does not appear in the last line.
  meeting.transcript_provider = "assemblyai/universal;tier=priority";
  EXPECT_EQ(meeting_provenance_text(meeting),
            "Generated with OpenAI GPT-5.6 Sol\nFlagship Model\n"
            "Your meeting data is not used to train OpenAI models\n"
            "Transcript by AssemblyAI universal");
}

TEST(MeetingProvenanceTest, EachPartAlone) {
  core::Meeting meeting;
  EXPECT_EQ(meeting_provenance_text(meeting), "");
  // A model of only spaces is treated like a missing one and must not leave a "Generated with"
  // line without a name.
  meeting.notes_model = "  ";
  EXPECT_EQ(meeting_provenance_text(meeting), "");
  meeting.transcript_provider = "openai/gpt-5.6-sol";
  // The transcript line names the model only: no signals, no privacy line.
  EXPECT_EQ(meeting_provenance_text(meeting), "Transcript by OpenAI GPT-5.6 Sol");
  // Removes the transcript line so that the notes lines are checked alone, without a trailing line
  // break.
  meeting.transcript_provider.reset();
  meeting.notes_model = "openai/gpt-5.6-sol";
  EXPECT_EQ(meeting_provenance_text(meeting),
            "Generated with OpenAI GPT-5.6 Sol\nFlagship Model\nYour meeting data is not used to train OpenAI models");
}

}  // namespace
}  // namespace elvarin::window_logic
