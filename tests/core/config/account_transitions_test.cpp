// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/config/account_transitions.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/error.h"

namespace elvarin::core {
namespace {

using Id = std::optional<std::string>;
using Edit = std::function<void(AppConfig&)>;

// Checks how account transitions edit an AppConfig, when cached data counts as another account's
// and when the cache boundary is pending. Tests build a record from the defaults plus a small
// edit. The transition table applies the transition to one copy and the expected edits to another,
// so an unlisted change fails too. The predicates look at the owner id, the e-mails and the
// pending flags, which the transitions write. The last test chains the transitions on one record,
// where each step relies on the state left by the one before.
AppConfig record(const Edit& edit = {}) {
  AppConfig config;
  // Calling an empty std::function throws, so a row whose edit is {} has to be taken as "leave the
  // defaults".
  if (edit) edit(config);
  return config;
}

// A record with every account-derived field set, owner bound.
void signed_in_everywhere(AppConfig& c) {
  c.auth_email = "ada@example.com";
  c.cache_owner_email = "ada@example.com";
  c.cache_owner_id = "acct-1";
  c.sync_cursor = "cursor-9";
  // Differs from the "en" that clearing restores, so a missing reset shows.
  c.language = "de";
  c.organization_allow_export = true;
  // False is a stored value here, not the same as absent, so clearing must remove it and not
  // merely leave it false.
  c.organization_require_app_lock = false;
  c.organization_offline_access_days = 7;
  c.organization_transcript_retention_days = 30;
  c.organization_participant_notification_required = true;
  c.organization_policy_checked_at = 1.5;
  c.organization_policy_checked_monotonic = 2.5;
  c.organization_policy_checked_boot_epoch = 3.5;
  c.organization_name = "Acme";
}

// The expected record after the organisation policy fields are dropped.
void without_organization_policy(AppConfig& c) {
  c.organization_allow_export.reset();
  c.organization_require_app_lock.reset();
  c.organization_offline_access_days.reset();
  c.organization_transcript_retention_days.reset();
  c.organization_participant_notification_required.reset();
  c.organization_policy_checked_at.reset();
  c.organization_policy_checked_monotonic.reset();
  c.organization_policy_checked_boot_epoch.reset();
  c.organization_name.reset();
}

// Covers only what clearing resets whichever owner choice is made. The owner id, the owner e-mail
// and the cleanup flag depend on that choice, so they are left to the caller.
void expect_account_settings_cleared(const AppConfig& c) {
  EXPECT_EQ(c.auth_email, std::nullopt);
  EXPECT_FALSE(c.authentication_transition_pending);
  EXPECT_FALSE(c.sync_baseline_pending);
  EXPECT_EQ(c.sync_cursor, std::nullopt);
  EXPECT_EQ(c.language, "en");
  EXPECT_EQ(c.organization_allow_export, std::nullopt);
  EXPECT_EQ(c.organization_require_app_lock, std::nullopt);
  EXPECT_EQ(c.organization_offline_access_days, std::nullopt);
  EXPECT_EQ(c.organization_transcript_retention_days, std::nullopt);
  EXPECT_EQ(c.organization_participant_notification_required, std::nullopt);
  EXPECT_EQ(c.organization_policy_checked_at, std::nullopt);
  EXPECT_EQ(c.organization_policy_checked_monotonic, std::nullopt);
  EXPECT_EQ(c.organization_policy_checked_boot_epoch, std::nullopt);
  EXPECT_EQ(c.organization_name, std::nullopt);
}

TEST(StableAccountIdTest, OnlyUnpaddedNonEmptyValidTextIsStable) {
  // Stable means usable exactly as given: case and inner spaces are kept, and nothing is trimmed
  // to make an id fit. A check that knew only ASCII white space would accept the no-break space
  // and line separator rows. The byte 0xff never occurs in UTF-8. One literal is split because a
  // hex escape takes as many hex digits as follow, so the "ac" of "acct" would become part of it.
  const struct {
    Id id;
    bool stable;
  } cases[] = {
      {"acct-1", true},
      {"ACCT-1", true},
      {"a b", true},  // inner white space is part of the id
      {std::nullopt, false},
      {"", false},
      {" acct", false},
      {"acct ", false},
      {"\tacct", false},
      {"acct\n", false},
      {"\xc2\xa0"
       "acct",
       false},                      // no-break space
      {"acct\xe2\x80\xa8", false},  // line separator
      {"acct\xff", false},          // not text
      {" ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_stable_account_id(c.id), c.stable) << c.id.value_or("<none>");
  }
}

TEST(CacheOwnerChangesTest, FirstMatchingRuleDecides) {
  // True means that the cached data cannot be kept for the incoming account. A pending cleanup is
  // enough for that, and so is an id that is not stable on either side; only then does an exact
  // comparison count. In the leading-space row both ids are the same text, yet the answer is true,
  // so equality alone never proves the owner.
  const struct {
    const char* name;
    Edit edit;
    Id incoming;
    bool changes;
  } cases[] = {
      {"same stable owner", [](AppConfig& c) { c.cache_owner_id = "acct-1"; }, "acct-1", false},
      {"other owner", [](AppConfig& c) { c.cache_owner_id = "acct-1"; }, "acct-2", true},
      {"case alone differs", [](AppConfig& c) { c.cache_owner_id = "acct-1"; }, "ACCT-1", true},
      {"cleanup pending wins over same owner",
       [](AppConfig& c) {
         // The ids match, so the flag set next is the only possible reason for a change.
         c.cache_owner_id = "acct-1";
         c.cache_cleanup_pending = true;
       },
       "acct-1", true},
      {"incoming id with a leading space", [](AppConfig& c) { c.cache_owner_id = " acct-1"; }, " acct-1", true},
      {"incoming id absent", [](AppConfig& c) { c.cache_owner_id = "acct-1"; }, std::nullopt, true},
      {"incoming id empty", [](AppConfig& c) { c.cache_owner_id = "acct-1"; }, "", true},
      {"no owner recorded (fresh or legacy record)", {}, "acct-1", true},
      {"blank owner recorded", [](AppConfig& c) { c.cache_owner_id = ""; }, "acct-1", true},
      {"padded owner recorded", [](AppConfig& c) { c.cache_owner_id = "acct-1 "; }, "acct-1", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cache_owner_changes(record(c.edit), c.incoming), c.changes) << c.name;
  }
}

TEST(CacheBoundaryTest, HiddenWhileAnyMarkerIsSetOrOwnerCannotBeProven) {
  // The boundary is pending when one of the three flags is set, or when an e-mail is recorded
  // without a stable owner id to go with it. Verification asks something narrower: whether a
  // session exists while no stable owner id does. A fresh record therefore is not pending but
  // still needs verification, and a pending cleanup with a known owner is the reverse.
  const struct {
    const char* name;
    Edit edit;
    bool pending;
    bool requires_verification_with_session;
  } cases[] = {
      {"fresh installation", {}, false, true},
      {"signed in and verified",
       [](AppConfig& c) {
         c.cache_owner_id = "acct-1";
         c.cache_owner_email = c.auth_email = "ada@example.com";
       },
       false, false},
      {"cleanup pending",
       [](AppConfig& c) {
         c.cache_owner_id = "acct-1";
         c.cache_cleanup_pending = true;
       },
       true, false},
      {"transition pending",
       [](AppConfig& c) {
         c.cache_owner_id = "acct-1";
         c.authentication_transition_pending = true;
       },
       true, false},
      {"baseline due",
       [](AppConfig& c) {
         c.cache_owner_id = "acct-1";
         c.sync_baseline_pending = true;
       },
       true, false},
      {"auth e-mail without owner id", [](AppConfig& c) { c.auth_email = "ada@example.com"; }, true, true},
      {"owner e-mail without owner id", [](AppConfig& c) { c.cache_owner_email = "ada@example.com"; }, true, true},
      {"owner e-mail with a padded owner id",
       [](AppConfig& c) {
         // The padded id counts as no owner at all, so the e-mail stands alone and the boundary is
         // pending. The next row has the same kind of id but no e-mail, and there it is not.
         c.cache_owner_email = "ada@example.com";
         c.cache_owner_id = " acct-1";
       },
       true, true},
      {"padded owner id and no e-mail", [](AppConfig& c) { c.cache_owner_id = "acct-1 "; }, false, true},
  };
  for (const auto& c : cases) {
    const AppConfig config = record(c.edit);
    EXPECT_EQ(cache_boundary_pending(config), c.pending) << c.name;
    EXPECT_EQ(unbound_session_requires_verification(config, true), c.requires_verification_with_session) << c.name;
    // Without a session there is nothing to verify, so the answer is false for each of these
    // records.
    EXPECT_FALSE(unbound_session_requires_verification(config, false)) << c.name;
  }
}

// Each row: the record before, the transition, and the edits that turn the
// record before into the exact record after (every other field unchanged).
struct TransitionCase {
  const char* name;
  Edit before;
  Edit transition;
  // Left empty in rows where the transition must change nothing.
  Edit expected_changes;
};

TEST(AccountTransitionTest, MovesExactlyTheTabledFields) {
  const TransitionCase cases[] = {
      {"remember owner: copies auth e-mail when no owner e-mail",
       [](AppConfig& c) { c.auth_email = "ada@example.com"; }, remember_cache_owner_before_session_loss,
       [](AppConfig& c) { c.cache_owner_email = "ada@example.com"; }},
      {"remember owner: keeps an existing owner e-mail",
       [](AppConfig& c) {
         // Two different addresses, so overwriting the remembered owner with the current sign-in
         // would show.
         c.auth_email = "new@example.com";
         c.cache_owner_email = "old@example.com";
       },
       remember_cache_owner_before_session_loss,
       {}},
      {"remember owner: an empty auth e-mail is not copied",
       [](AppConfig& c) { c.auth_email = ""; },
       remember_cache_owner_before_session_loss,
       {}},
      {"mark pending: fills the owner e-mail and keeps the owner id",
       [](AppConfig& c) {
         // The owner e-mail is missing at first, so the transition has to fill it from the sign-in
         // address as well as raise the flag.
         c.auth_email = "ada@example.com";
         c.cache_owner_id = "acct-1";
       },
       mark_cache_cleanup_pending,
       [](AppConfig& c) {
         c.cache_owner_email = "ada@example.com";
         c.cache_cleanup_pending = true;
       }},
      {"establish: binds the account and asks for a baseline",
       [](AppConfig& c) {
         // Leftovers of another account with an unfinished cleanup: sign-in has to replace or
         // reset each of these fields.
         c.auth_email = "old@example.com";
         c.cache_owner_email = "old@example.com";
         c.cache_owner_id = "acct-0";
         c.cache_cleanup_pending = true;
         c.authentication_transition_pending = true;
         c.sync_cursor = "cursor-9";
       },
       [](AppConfig& c) { establish_signed_in_account(c, "acct-1", "ada@example.com"); },
       [](AppConfig& c) {
         c.auth_email = "ada@example.com";
         c.cache_owner_email = "ada@example.com";
         c.cache_owner_id = "acct-1";
         c.cache_cleanup_pending = false;
         c.authentication_transition_pending = false;
         // The old cursor belongs to the previous account's sync, so it is dropped and a baseline
         // is requested. The boundary therefore stays pending after sign-in until this flag is
         // cleared.
         c.sync_baseline_pending = true;
         c.sync_cursor.reset();
       }},
      {"establish: an absent e-mail is recorded as absent",
       [](AppConfig& c) { c.auth_email = c.cache_owner_email = "old@example.com"; },
       [](AppConfig& c) { establish_signed_in_account(c, "acct-1", std::nullopt); },
       [](AppConfig& c) {
         // The absent address replaces the old one; keeping it would leave the previous account's
         // e-mail beside the new id.
         c.auth_email.reset();
         c.cache_owner_email.reset();
         c.cache_owner_id = "acct-1";
         c.sync_baseline_pending = true;
       }},
      {"clear: forgets the owner",
       [](AppConfig& c) {
         signed_in_everywhere(c);
         // signed_in_everywhere leaves the three flags at their defaults, so they are raised here
         // to give the clearing something to undo.
         c.cache_cleanup_pending = true;
         c.authentication_transition_pending = true;
         c.sync_baseline_pending = true;
       },
       [](AppConfig& c) { clear_account_configuration(c); },
       [](AppConfig& c) {
         c.auth_email.reset();
         c.cache_owner_email.reset();
         c.cache_owner_id.reset();
         c.cache_cleanup_pending = false;
         c.authentication_transition_pending = false;
         c.sync_baseline_pending = false;
         c.sync_cursor.reset();
         c.language = "en";
         without_organization_policy(c);
       }},
      {"clear preserving the owner: owner stays and cleanup is pending", signed_in_everywhere,
       [](AppConfig& c) { clear_account_configuration(c, true); },
       [](AppConfig& c) {
         // The owner id and owner e-mail are not listed, so they must survive. The raised flag
         // records that their cached data still waits to be removed.
         c.auth_email.reset();
         c.cache_cleanup_pending = true;
         c.sync_cursor.reset();
         c.language = "en";
         without_organization_policy(c);
       }},
      {"finalize unsuccessful: keeps the provenance of the partial cleanup",
       [](AppConfig& c) {
         // No owner e-mail is set, so the sign-in address is the only trace of whose data remains.
         c.auth_email = "ada@example.com";
         c.cache_owner_id = "acct-1";
       },
       [](AppConfig& c) { finalize_local_account_cleanup(c, false); },
       [](AppConfig& c) {
         c.auth_email.reset();
         // The address moves here from auth_email, which is cleared. It has to be copied before
         // the clearing, or the partial cleanup would lose its owner's e-mail.
         c.cache_owner_email = "ada@example.com";
         c.cache_cleanup_pending = true;
       }},
      {"finalize successful: forgets the owner entirely",
       [](AppConfig& c) {
         c.auth_email = c.cache_owner_email = "ada@example.com";
         c.cache_owner_id = "acct-1";
         c.cache_cleanup_pending = true;
       },
       [](AppConfig& c) { finalize_local_account_cleanup(c, true); },
       [](AppConfig& c) {
         c.auth_email.reset();
         c.cache_owner_email.reset();
         c.cache_owner_id.reset();
         // Nothing is left to clean, so the flag goes down together with the owner fields.
         c.cache_cleanup_pending = false;
       }},
  };
  for (const auto& c : cases) {
    const AppConfig before = record(c.before);
    AppConfig actual = before;
    c.transition(actual);
    // Starts from the same record as the actual one, so a field named in neither edit has to keep
    // its earlier value.
    AppConfig expected = before;
    if (c.expected_changes) c.expected_changes(expected);
    // Comparing the serialised text makes a failure print both records in readable form.
    EXPECT_EQ(actual.to_dict().dump(), expected.to_dict().dump()) << c.name;
  }
}

TEST(AccountTransitionTest, ClearAlwaysResetsLanguageAndPolicyWhateverTheOwnerChoice) {
  for (const bool preserve : {false, true}) {
    AppConfig config = record(signed_in_everywhere);
    clear_account_configuration(config, preserve);
    expect_account_settings_cleared(config);
    // Keeping the owner also raises the cleanup flag, so the boundary is pending exactly when
    // preserve is true. Otherwise no flag and no e-mail is left to make it so.
    EXPECT_TRUE(cache_boundary_pending(config) == preserve) << preserve;
  }
}

TEST(AccountTransitionTest, UnstableIdClosesTheGateBeforeFailing) {
  for (const Id& id : {Id{}, Id{""}, Id{" acct-1"}, Id{"acct-1\t"}}) {
    AppConfig config = record(signed_in_everywhere);
    const AppConfig before = config;
    try {
      // The record already belongs to "acct-1", so the test can see whether a refused sign-in
      // damages a valid owner.
      establish_signed_in_account(config, id, "new@example.com");
      ADD_FAILURE() << "accepted " << id.value_or("<none>");
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "account_id must be a non-empty stable identifier");
    }
    AppConfig expected = before;
    expected.cache_cleanup_pending = true;
    expected.authentication_transition_pending = true;
    EXPECT_EQ(config, expected) << id.value_or("<none>");
    EXPECT_TRUE(cache_boundary_pending(config));
    // Even the recorded owner now counts as a change, because the pending cleanup outweighs the
    // matching id.
    EXPECT_TRUE(cache_owner_changes(config, "acct-1"));
  }
}

// The situations of the record's life, walked in the order a user meets them.
TEST(AccountTransitionTest, LifecycleOfOneAccountThenAnother) {
  AppConfig config;
  EXPECT_FALSE(cache_boundary_pending(config));
  EXPECT_TRUE(cache_owner_changes(config, "acct-1"));  // fresh: wipe of nothing

  establish_signed_in_account(config, "acct-1", "ada@example.com");
  EXPECT_TRUE(cache_boundary_pending(config));  // baseline due
  config.sync_baseline_pending = false;         // the sync coordinator's step
  EXPECT_FALSE(cache_boundary_pending(config));
  EXPECT_FALSE(cache_owner_changes(config, "acct-1"));

  // Involuntary session loss: the owner is kept, so the same account returns
  // without a wipe and another one does not.
  remember_cache_owner_before_session_loss(config);
  // Dropping the sign-in address leaves the owner id in place, so the record stays bound and the
  // boundary is not pending.
  config.auth_email.reset();
  EXPECT_FALSE(cache_boundary_pending(config));
  EXPECT_FALSE(cache_owner_changes(config, "acct-1"));
  EXPECT_TRUE(cache_owner_changes(config, "acct-2"));

  // A remote wipe that did not finish.
  mark_cache_cleanup_pending(config);
  // Keeps the owner, unlike the default call, so the unfinished wipe can still be tied to the
  // account whose data remains.
  clear_account_configuration(config, true);
  EXPECT_TRUE(cache_boundary_pending(config));
  // The same account returned without a wipe a few steps earlier; with the cleanup pending it no
  // longer does.
  EXPECT_TRUE(cache_owner_changes(config, "acct-1"));
  EXPECT_EQ(config.cache_owner_id, "acct-1");
  EXPECT_EQ(config.cache_owner_email, "ada@example.com");

  finalize_local_account_cleanup(config, true);
  // With the flags down and both e-mails gone, the record is no longer pending, just like the new
  // one at the start.
  EXPECT_FALSE(cache_boundary_pending(config));
  EXPECT_EQ(config.cache_owner_id, std::nullopt);
  EXPECT_EQ(config.cache_owner_email, std::nullopt);
}

}  // namespace
}  // namespace elvarin::core
