// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/restoration_copy.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "core/copy/copy.h"
#include "core/copy/copy_table.h"
#include "core/error.h"

namespace elvarin::custody {
namespace {

using S = RestorationState;
using R = RestorationRefusal;

// Every member of an enumeration, by walking its tokens until one is empty.
template <class Enum>
std::vector<Enum> members() {
  std::vector<Enum> all;
  // Enumerators must run from 0 without gaps. A value whose token is empty ends the walk, so
  // members numbered after it would silently drop out of the key sweep below.
  for (int value = 0; !to_token(static_cast<Enum>(value)).empty(); ++value) all.push_back(static_cast<Enum>(value));
  return all;
}

// Fixes the path to SUBMIT, so that the refusal checks vary only in their outcome.
std::optional<CopyKeys> submit(const RestorationOutcome& outcome) {
  return copy_keys_for(outcome, RestorePath::SUBMIT);
}

// A person who submits words sees the same message whether the phrase or the account was wrong.
// The attempt count matters only for WRONG_PHRASE here: 1 left keeps the words pair, while 0
// switches to the attempts pair. WRONG_ACCOUNT paints the words pair with no count and with 2.
TEST(RestorationCopyTest, WrongPhraseAndWrongAccountPaintTheSameKeys) {
  const auto words = CopyKeys::of_stem("restoration.refused.words");
  EXPECT_EQ(submit(RestorationOutcome::refused(R::WRONG_PHRASE, 1)), words);
  EXPECT_EQ(submit(RestorationOutcome::refused(R::WRONG_ACCOUNT)), words);
  EXPECT_EQ(submit(RestorationOutcome::refused(R::WRONG_ACCOUNT, 2)), words);
  // The fifth wrong phrase must not invite another try.
  EXPECT_EQ(submit(RestorationOutcome::refused(R::WRONG_PHRASE, 0)), CopyKeys::of_stem("restoration.refused.attempts"));
  EXPECT_EQ(submit(RestorationOutcome::refused(R::ATTEMPTS_EXHAUSTED, 0)),
            CopyKeys::of_stem("restoration.refused.attempts"));
}

// The same RESTORED outcome paints nothing on OPEN and the restored pair on SUBMIT. The path may
// be given as an enum or as its token, and an unknown value of either kind throws instead of
// falling back to a path.
TEST(RestorationCopyTest, RestoredDependsOnThePath) {
  const RestorationOutcome restored(S::RESTORED);
  EXPECT_EQ(copy_keys_for(restored, RestorePath::OPEN), std::nullopt);
  EXPECT_EQ(copy_keys_for(restored, "submit"), CopyKeys::of_stem("restoration.restored"));
  EXPECT_EQ(copy_keys_for(RestorationOutcome::eligible_words(5), "open"), std::nullopt);
  EXPECT_THROW(copy_keys_for(restored, "reopen"), core::ValueError);
  EXPECT_THROW(copy_keys_for(restored, static_cast<RestorePath>(7)), core::ValueError);
}

TEST(RestorationCopyTest, ReservedStatesPaintTheFailedPair) {
  for (const S state : {S::IDLE, S::ERASED_SUBJECT, S::REVOKED}) {
    EXPECT_EQ(submit(RestorationOutcome(state)), CopyKeys::of_stem("restoration.failed")) << state;
  }
  // Title and body hang off different prefixes here, so the pair is spelled out instead of being
  // built from one stem.
  EXPECT_EQ(submit(RestorationOutcome(S::BLOCKED_AMBIGUOUS)),
            (CopyKeys{"custody.presentation.unknown.title", "custody.presentation.unknown.not_reconfirmed.body"}));
  EXPECT_THROW(refusal_class_stem(static_cast<R>(99)), core::KeyError);
}

// Every key the restoration and presentation tables can answer is in the
// copy table, and the templated ones render with their fields.
TEST(RestorationCopyTest, EveryAnsweredKeyIsInTheCopyTable) {
  // A set, because several outcomes share a pair and each key needs checking once.
  std::set<std::string> keys;
  const auto add = [&](const std::optional<CopyKeys>& pair) {
    if (!pair) return;
    keys.insert(pair->title);
    keys.insert(pair->body);
  };
  for (const S state : members<S>()) {
    // REFUSED cannot be built without a refusal, so it is covered by the refusal loop below.
    if (state == S::REFUSED) continue;
    for (const RestorePath path : {RestorePath::OPEN, RestorePath::SUBMIT})
      add(copy_keys_for(RestorationOutcome(state), path));
  }
  for (const R refusal : members<R>()) {
    add(submit(RestorationOutcome::refused(refusal)));
    // Zero attempts can select a different pair, as it does for WRONG_PHRASE, so each refusal is
    // tried with and without it.
    add(submit(RestorationOutcome::refused(refusal, 0)));
  }
  for (const PresentationState state : members<PresentationState>()) add(state_copy_keys(state));
  for (const Reason reason : members<Reason>()) add(reason_copy_keys(reason));
  // Pins the sizes, so a new member or a walk that stops early fails here instead of shrinking the
  // sweep unnoticed.
  EXPECT_EQ(members<R>().size(), 17u);
  EXPECT_EQ(members<S>().size(), 11u);
  EXPECT_EQ(members<PresentationState>().size(), 12u);
  for (const std::string& key : keys) {
    EXPECT_TRUE(core::SEALED_COPY.contains(key)) << key;
    // These two bodies have placeholders, so they are rendered with their fields after the loop.
    if (key != "restoration.restored.body" && key != "custody.status.full.body") {
      EXPECT_NO_THROW(core::format_copy(key)) << key;
    }
  }
  EXPECT_EQ(core::format_copy("custody.status.full.body", {{"account_label", std::string("ada@example.com")},
                                                           {"confirmed_on", std::string("2026-01-01 00:00 UTC")}}),
            "This device holds the keys for ada@example.com, last confirmed 2026-01-01 00:00 UTC.");
  EXPECT_EQ(core::format_copy("restoration.restored.body", {{"restored_on", std::string("1 January 2026")}}),
            "Your recovery key was restored on 1 January 2026. Elvarin is refreshing your meetings now. Protected "
            "meetings will open once the refresh finishes.");
  EXPECT_EQ(core::copy_for("restoration.refused.words.title"), "Those words did not work");
}

}  // namespace
}  // namespace elvarin::custody
