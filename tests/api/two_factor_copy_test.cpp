// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/two_factor/two_factor_copy.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "api/service_settings.h"
#include "api/two_factor/two_factor_controller.h"
#include "core/error.h"

namespace elvarin::api {
namespace {

// Checks the two-factor texts that users read, from the raw table to the sentences the helpers
// build on it. Lookup by key is tested on the table first, then the support address and the number
// of tries left, which vary from text to text. The last test goes through the controller, which
// picks a sentence from the reason two-factor is unavailable. Wording is compared in full, so a
// change of copy needs the same change here.
TEST(TwoFactorCopyTest, KeysAreUniqueAndTextsPresent) {
  std::set<std::string_view> keys;
  // A repeated key makes insert report false, so the message names the duplicate.
  for (const auto& entry : TWO_FACTOR_COPY) {
    EXPECT_TRUE(keys.insert(entry.key).second) << entry.key;
    EXPECT_FALSE(entry.text.empty()) << entry.key;
  }
  EXPECT_EQ(two_factor_copy("title"), "Two-Factor Authentication");
  EXPECT_EQ(two_factor_copy("code_invalid"),
            "That code didn't work. Enter the newest code from your authenticator app.");
}

TEST(TwoFactorCopyTest, SupportAddressIsWovenIn) {
  const std::string email(kSupportEmail);
  // The address comes from the shared setting, so a new address passes here as long as the
  // sentence around it stays the same.
  EXPECT_EQ(two_factor_copy("lost_access"), "If you lose your authenticator app, email " + email +
                                                " from your account email and we'll help you sign back in.");
  EXPECT_EQ(two_factor_copy("login_lost_access"),
            "Lost your authenticator app? Email " + email + " from your account email.");
}

TEST(TwoFactorCopyTest, AttemptsFollowTheRejectedCode) {
  // The leading space belongs to the text, because the caller appends it straight after the
  // rejected-code sentence.
  EXPECT_EQ(two_factor_copy("attempts_remaining"), " {n} tries left.");
  EXPECT_EQ(std::string(two_factor_copy("code_invalid")) + attempts_remaining_copy(3),
            "That code didn't work. Enter the newest code from your authenticator app. 3 tries left.");
  EXPECT_EQ(attempts_remaining_copy(0), " 0 tries left.");
}

TEST(TwoFactorCopyTest, UnknownKeyIsAKeyError) {
  try {
    two_factor_copy("nope");
    FAIL();
  } catch (const core::KeyError& error) {
    EXPECT_STREQ(error.what(), "Unknown two-factor copy key.");
  }
}

TEST(TwoFactorCopyTest, UnavailableTextFollowsTheReason) {
  const std::string settings = "Two-factor authentication settings aren't available right now. Check back later.";
  struct Case {
    // An empty reason and an absent one are separate inputs, though both must end in the general
    // settings text.
    std::optional<std::string_view> reason;
    std::string text;
  };
  for (const auto& [reason, text] : {
           Case{"sign_in_method",
                "Two-factor authentication is available when you sign in with an email and password. Apple, "
                "Google, and work accounts use the security settings of that sign-in."},
           Case{"organization_managed", "Your organization manages sign-in security for this account."},
           Case{"not_configured", settings},
           Case{"identity_ambiguous", settings},
           Case{"", settings},
           Case{std::nullopt, settings},
       }) {
    EXPECT_EQ(TwoFactorController::unavailable_copy(reason), text) << reason.value_or("(none)");
  }
}

}  // namespace
}  // namespace elvarin::api
