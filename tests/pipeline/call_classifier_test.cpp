// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pipeline/call_classifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace elvarin::pipeline {
namespace {

struct WindowCase {
  std::string name;
  std::string executable;
  std::string title;
  std::int64_t process_id;
  std::string provider;  // empty: no candidate
};

TEST(ClassifyWindowTest, NeedsAnActiveCallTitleInASupportedProgram) {
  const std::vector<WindowCase> cases = {
      {"bare Teams window", "ms-teams.exe", "Microsoft Teams", 4242, ""},
      {"Teams call title", "ms-teams.exe", "Weekly sync | Microsoft Teams call", 4242, "teams"},
      {"Teams meeting phrase", "teams.exe", "Standup teams meeting", 9, "teams"},
      {"Teams chat without a call", "ms-teams.exe", "Chat | Microsoft Teams", 9, ""},
      {"bare Zoom Workplace", "zoom.exe", "Zoom Workplace", 10, ""},
      {"bare Zoom", "zoomworkplace.exe", "Zoom", 10, ""},
      {"Zoom meeting", "zoom.exe", "Zoom Meeting", 10, "zoom"},
      {"Zoom webinar word", "zoom.exe", "Quarterly webinar", 10, "zoom"},
      {"bare Webex app", "webex.exe", "Webex App", 11, ""},
      {"bare Cisco Webex", "ciscocollabhost.exe", "Cisco Webex", 11, ""},
      {"Webex meeting", "atmgr.exe", "Personal Room Webex Meeting", 11, "webex"},
      {"Meet host in a browser", "chrome.exe", "Standup - meet.google.com", 12, "google_meet"},
      {"Meet code, hyphen", "firefox.exe", "meet - abc-defg-hij", 12, "google_meet"},
      {"Meet code, en dash", "msedge.exe", "Meet \u2013 abc-defg-hij - Google Chrome", 12, "google_meet"},
      {"Meet code, em dash, no blanks", "brave.exe", "(2) meet\u2014abc-defg-hij", 12, "google_meet"},
      {"Meet code with a five-letter middle", "chrome.exe", "meet \u2013 abc-defgh-ijk", 12, ""},
      {"Meet code glued to a word", "chrome.exe", "xmeet - abc-defg-hij", 12, ""},
      {"Meet code followed by a letter", "chrome.exe", "meet - abc-defg-hijk", 12, ""},
      {"Google Meet with a call word", "opera.exe", "Google Meet call", 12, "google_meet"},
      {"Google Meet home page", "opera.exe", "Google Meet", 12, ""},
      {"Teams in a browser", "vivaldi.exe", "Meeting in Microsoft Teams", 13, "teams"},
      {"Teams web host with meeting", "chrome.exe", "teams.microsoft.com meetingroom", 13, "teams"},
      {"Zoom in a browser", "chrome.exe", "Zoom Meeting - call", 14, "zoom"},
      {"Zoom web client", "chrome.exe", "app.zoom.us webinar page", 14, "zoom"},
      {"Webex mentioned without a call word", "firefox.exe", "Webex pricing", 15, ""},
      {"Webex with the word call", "firefox.exe", "Webex pricing call", 15, "webex"},
      {"Teams words in a Zoom program", "zoom.exe", "Microsoft Teams", 16, ""},
      {"call word inside a longer word", "zoom.exe", "Zoom recalled", 16, ""},
      {"call word at a word's start", "zoom.exe", "Zoom callback", 16, "zoom"},
      {"title folded and blanks collapsed", "zoom.exe", "  ZOOM\t\tMEETING  ", 16, "zoom"},
      {"unsupported program", "notepad.exe", "Zoom Meeting notes", 17, ""},
      {"process id 0", "zoom.exe", "Zoom Meeting", 0, ""},
      {"negative process id", "zoom.exe", "Zoom Meeting", -4, ""},
      {"no executable", "", "Zoom Meeting", 18, ""},
      {"blank title", "zoom.exe", " \t ", 18, ""},
      {"executable path with forward slashes", "C:/Program Files/Zoom/Zoom.EXE", "Zoom Meeting", 19, "zoom"},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto candidate = classify_window({c.executable, c.title, c.process_id});
    if (c.provider.empty()) {
      EXPECT_FALSE(candidate.has_value());
      continue;
    }
    ASSERT_TRUE(candidate.has_value());
    EXPECT_EQ(candidate->provider(), c.provider);
    EXPECT_EQ(candidate->session_key(), c.provider + ":" + std::to_string(c.process_id));
  }
}

TEST(ClassifyWindowTest, CandidatesCarryTheProvidersDisplayNames) {
  const std::vector<std::pair<WindowObservation, std::string>> cases = {
      {{"teams.exe", "Teams meeting", 1}, "Microsoft Teams"},
      {{"zoom.exe", "Zoom Meeting", 2}, "Zoom"},
      {{"webex.exe", "Webex Meeting", 3}, "Webex"},
      {{"chrome.exe", "meet.google.com", 4}, "Google Meet"},
  };
  for (const auto& [observation, display_name] : cases) {
    SCOPED_TRACE(display_name);
    const auto candidate = classify_window(observation);
    ASSERT_TRUE(candidate.has_value());
    EXPECT_EQ(candidate->display_name(), display_name);
  }
}

TEST(NormalizeExecutableTest, KeepsTheFoldedLastComponent) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:/Program Files/Zoom/Zoom.EXE", "zoom.exe"},
      {"  C:\\Program Files\\Microsoft\\MS-Teams.exe  ", "ms-teams.exe"},
      {"C:zoom.exe", "zoom.exe"},
      {"firefox.exe", "firefox.exe"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [raw, normalized] : cases) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(normalize_executable(raw), normalized);
  }
}

TEST(TitleMarkerTest, OnlyMarkedTitlesAreLookedAt) {
  EXPECT_TRUE(has_title_marker("WEEKLY CALL"));
  EXPECT_TRUE(has_title_marker("Google Meet"));
  EXPECT_TRUE(has_title_marker("Webinar"));
  EXPECT_FALSE(has_title_marker("Inbox - Mail"));
  EXPECT_FALSE(has_title_marker(""));
}

TEST(ClassifyObservationsTest, OneCandidatePerSessionKeyInFirstSeenOrder) {
  const std::vector<WindowObservation> observations = {
      {"zoom.exe", "Zoom Meeting", 7},
      {"ms-teams.exe", "Call with Ana | Microsoft Teams", 4242},
      {"ms-teams.exe", "Meeting compact view | Microsoft Teams", 4242},
      {"ms-teams.exe", "Microsoft Teams", 99},
      {"chrome.exe", "meet - abc-defg-hij", 7},
  };
  const std::vector<MeetingCandidate> candidates = classify_observations(observations);
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0].session_key(), "zoom:7");
  EXPECT_EQ(candidates[1].session_key(), "teams:4242");
  EXPECT_EQ(candidates[2].session_key(), "google_meet:7");
}

}  // namespace
}  // namespace elvarin::pipeline
