// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/two_factor/two_factor_copy.h"

#include <fmt/format.h>

#include "api/service_settings.h"
#include "core/error.h"

namespace elvarin::api {
namespace {

// Keeps the dialog texts in one keyed table and finds them by linear search. Two entries are
// joined at start-up from a lead-in, the support address and a tail, so the table stores owned
// strings instead of views of literals. attempts_remaining_copy() and unavailable_copy() both
// reach the table through two_factor_copy(), so renaming a key they use turns their calls into a
// KeyError at run time, not a build failure.
std::string with_support_email(std::string_view before, std::string_view after) {
  return fmt::format("{}{}{}", before, kSupportEmail, after);
}

}  // namespace

// The array size comes from kTwoFactorCopySize, so the two change together: one row too many does
// not compile, while one too few compiles and leaves a blank entry at the end. Keys should stay
// unique, because the lookup stops at the first match and a later duplicate would never be found.
const std::array<TwoFactorCopyEntry, kTwoFactorCopySize> TWO_FACTOR_COPY = {{
    {"title", "Two-Factor Authentication"},
    {"on", "On"},
    {"off", "Off"},
    {"pending", "Setup in progress"},
    {"loading", "Loading two-factor authentication"},
    {"load_failed", "Couldn't load"},
    {"offline", "Reconnect before changing or deleting this account."},
    {"intro",
     "Add a second step when you sign in with your email and password. Elvarin will ask for a 6-digit code from an "
     "authenticator app."},
    {"apps", "You can use Microsoft Authenticator, Google Authenticator, or 1Password."},
    {"set_up", "Set Up Authenticator App"},
    {"step_up_title", "Confirm It's You"},
    {"step_up_body", "Enter your Elvarin password to continue."},
    {"password", "Password"},
    {"continue", "Continue"},
    {"step_up_code", "Enter the 6-digit code from your authenticator app."},
    {"password_invalid", "That password didn't work."},
    {"scan", "Scan this code with your authenticator app."},
    {"manual_key", "Can't scan it? Enter this setup key instead:"},
    {"copy_key", "Copy Setup Key"},
    {"key_copied", "Setup key copied"},
    {"clipboard_warning", "Setup key copied. Clear your clipboard history after setup."},
    {"expires", "Setup expires in 10 minutes if you don't finish."},
    {"confirm", "Enter the 6-digit code your authenticator app shows."},
    {"turn_on", "Turn On"},
    {"cancel_setup", "Cancel Setup"},
    {"success",
     "Two-factor authentication is on. Next time you sign in with your password, Elvarin will ask for a code from "
     "your authenticator app."},
    {"on_body", "On. Elvarin asks for a code from your authenticator app when you sign in with your password."},
    {"remove", "Turn Off Two-Factor Authentication"},
    {"remove_title", "Turn Off Two-Factor Authentication?"},
    {"remove_unavailable_body",
     "You'll sign in with just your password. Two-factor setup isn't available right now, so you may not be able to "
     "turn it back on until it is."},
    {"remove_body", "You'll sign in with just your password. You can turn it back on at any time."},
    {"turn_off", "Turn Off"},
    {"cancel", "Cancel"},
    {"lost_access", with_support_email("If you lose your authenticator app, email ",
                                       " from your account email and we'll help you sign back in.")},
    {"login_lost_access", with_support_email("Lost your authenticator app? Email ", " from your account email.")},
    {"pending_body", "You started setting up an authenticator app."},
    {"start_again", "Start Again"},
    {"code_invalid", "That code didn't work. Enter the newest code from your authenticator app."},
    {"attempts_remaining", " {n} tries left."},
    {"expired", "Setup timed out. Start again."},
    {"attempts_exhausted", "Too many incorrect codes. Start setup again."},
    {"transport_error", "Couldn't reach Elvarin. Check your connection and try again."},
    {"already_enabled", "Two-factor authentication is on for this account already."},
    {"unavailable",
     "Two-factor authentication is available when you sign in with an email and password. Apple, Google, and work "
     "accounts use the security settings of that sign-in."},
    {"unavailable_settings", "Two-factor authentication settings aren't available right now. Check back later."},
    {"unavailable_organization", "Your organization manages sign-in security for this account."},
}};

std::string_view two_factor_copy(std::string_view key) {
  for (const auto& entry : TWO_FACTOR_COPY) {
    // The loop binds entries by reference for this return: the view points into the table's own
    // string, whereas a view into a copied entry would dangle once the function returned.
    if (entry.key == key) return entry.text;
  }
  throw core::KeyError("Unknown two-factor copy key.");
}

std::string attempts_remaining_copy(std::int64_t tries_left) {
  const std::string_view text = two_factor_copy("attempts_remaining");
  // For " {n} tries left." the placeholder is found at 1, so the text before it is the single
  // blank and the text after it starts at 4; with 3 the pieces join to " 3 tries left.". The 3
  // added below is the length of "{n}". The result of find() is used unchecked, so any rewording
  // of the template has to keep the placeholder exactly as spelled.
  const std::size_t at = text.find("{n}");
  return fmt::format("{}{}{}", text.substr(0, at), tries_left, text.substr(at + 3));
}

std::string_view unavailable_copy(std::optional<std::string_view> reason) {
  // Comparing the optional itself with the literal needs no has_value() test: an empty one equals
  // no string and falls through to the last return, as does an unfamiliar reason.
  if (reason == "sign_in_method") return two_factor_copy("unavailable");
  if (reason == "organization_managed") return two_factor_copy("unavailable_organization");
  return two_factor_copy("unavailable_settings");
}

}  // namespace elvarin::api
