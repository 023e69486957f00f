// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/session_surfaces.h"

#include <gtest/gtest.h>

namespace elvarin::window_logic {
namespace {

const std::string kBlocked = "Protect your account before transcribing. You can keep reading.";

struct Case {
  const char* name;
  SessionInputs in;
  bool record_enabled;
  std::string caption;
  std::string tool_tip;
  bool signed_out_card;
  bool record_card;
  bool sign_in;
};

void PrintTo(const Case& value, std::ostream* out) { *out << value.name; }

class SessionSurfacesTest : public ::testing::TestWithParam<Case> {};

TEST_P(SessionSurfacesTest, RecordPageFollowsTheSession) {
  const Case& c = GetParam();
  const SessionSurfaces out = session_surfaces(c.in);
  EXPECT_EQ(out.record_enabled, c.record_enabled);
  EXPECT_EQ(out.status_caption, c.caption);
  EXPECT_EQ(out.record_tool_tip, c.tool_tip);
  EXPECT_EQ(out.signed_out_card_visible, c.signed_out_card);
  EXPECT_EQ(out.record_card_visible, c.record_card);
  EXPECT_EQ(out.sign_in_visible, c.sign_in);
}

SessionInputs in(bool signed_in, bool hidden, bool recording, bool gate_open = true, bool read_only = false,
                 bool checking = false, bool processing = false) {
  return {signed_in, hidden, recording, processing, gate_open, read_only, checking, std::string("ada@example.com")};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionSurfacesTest,
    ::testing::Values(
        Case{"signed_in", in(true, false, false), true, "Signed in as ada@example.com", "", false, true, false},
        Case{"signed_out", in(false, false, false), false, "Sign in to start transcribing.", "", true, false, true},
        Case{"session_lost_while_recording", in(false, false, true), true,
             "Session expired \u2014 stop transcribing, then sign in again.", "", false, true, false},
        Case{"hidden_while_signed_in", in(true, true, false), false, "Sign in to start transcribing.", "", false, true,
             false},
        Case{"gate_closed", in(true, false, false, false), false, kBlocked, kBlocked, false, true, false},
        Case{"read_only", in(true, false, false, true, true), false, kBlocked, kBlocked, false, true, false},
        Case{"gate_closed_while_recording", in(true, false, true, false), true, "Signed in as ada@example.com", "",
             false, true, false},
        Case{"checking", in(true, false, false, true, false, true), false, "Checking the recording\u2026", "", false,
             true, false},
        Case{"signed_out_processing", in(false, false, false, true, false, false, true), false,
             "Sign in to start transcribing.", "", true, false, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(SessionSurfacesTest, TheSidebarNamesTheAccountOnlyWhileSignedIn) {
  SessionInputs signed_in = in(true, false, false);
  SessionSurfaces out = session_surfaces(signed_in);
  EXPECT_EQ(out.account_email, "ada@example.com");
  EXPECT_EQ(out.account_state, "Signed in");
  EXPECT_TRUE(out.avatar_visible);
  EXPECT_FALSE(out.person_visible);

  signed_in.auth_email.reset();
  EXPECT_EQ(session_surfaces(signed_in).status_caption, "Signed in");
  EXPECT_EQ(session_surfaces(signed_in).account_email, "");

  out = session_surfaces(in(false, false, false));
  EXPECT_EQ(out.account_email, "");
  EXPECT_EQ(out.account_state, "Signed out");
  EXPECT_FALSE(out.avatar_visible);
  EXPECT_TRUE(out.person_visible);
}

}  // namespace
}  // namespace elvarin::window_logic
