// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "export_flow/export_attempt.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"
#include "custody/custody_fixtures.h"
#include "document_export/export_errors.h"
#include "support/raised.h"

namespace elvarin::export_flow {
namespace {

using custody::CustodyObservation;
using custody::CustodyPurpose;
using custody::CustodyRecord;
using document_export::ExportAuthorityLost;
using sealing::ContentMode;

// Everything an attempt observes, changed by the tests between checks.
// Each provider counts its calls and raises when told to.
struct World {
  // These starting values are what capture pins, and the tests repeat some of them as literals
  // (boundary 7, generation 3, the URL), so a change here must be made there too.
  ExportIdentity identity{custody::kAccount, "https://api.elvarin.test"};
  std::uint64_t boundary = 7;
  std::optional<CustodyRecord> custody_record = CustodyRecord::make(custody::identity_fields());
  std::int64_t generation = 3;
  ContentMode mode = ContentMode::SEALED;
  bool access = true;
  // Counts calls across all providers, so an unchanged total proves that a refusal came without
  // asking any of them.
  int calls = 0;
  std::string failing;  // the provider that raises
  std::vector<std::string> custody_accounts;
  // Runs inside the access provider, which lets a test act in the middle of an observation.
  std::function<void()> during_access;

  // Counts first, then raises if this provider is the one named in failing. The message must not
  // reach the caller, which expect_lost checks through the empty what().
  void enter(const std::string& name) {
    ++calls;
    if (failing == name) throw core::ValueError("provider said something private");
  }
  std::optional<CustodyRecord> record() const { return custody_record; }
  // Swaps in a record built from the current one with the edited fields. custody_record must be
  // set, as it is dereferenced.
  void change_custody(const std::function<void(custody::CustodyRecordChanges&)>& edit) {
    custody::CustodyRecordChanges changes;
    edit(changes);
    custody_record = custody_record->with_changes(std::move(changes));
  }

  // The lambdas hold a pointer to this World and read its fields at the time of the call. A test
  // can therefore change a field after capture and the next check sees it, but the World must
  // outlive the attempt.
  AuthorityProviders providers() {
    AuthorityProviders p;
    p.identity = [this] {
      enter("identity");
      return identity;
    };
    p.boundary = [this] {
      enter("boundary");
      return boundary;
    };
    p.custody = [this]() -> CustodyAnswer {
      enter("custody");
      return CustodyObservation{record(), generation};
    };
    p.content_mode = [this] {
      enter("content_mode");
      return mode;
    };
    p.access = [this] {
      enter("access");
      if (during_access) during_access();
      return access;
    };
    return p;
  }
  // The custody read used for protected captures. It enters under the same name as the plain
  // custody provider, so failing = "custody" hits whichever of the two is asked, and it notes the
  // account it was asked for.
  ObservationRead store() {
    return [this](std::string_view account_id, CustodyPurpose purpose) {
      enter("custody");
      EXPECT_EQ(purpose, CustodyPurpose::RECOVERY);
      custody_accounts.emplace_back(account_id);
      return CustodyObservation{record(), generation};
    };
  }
};

struct ExportAttemptTest : ::testing::Test {
  World world;
  std::stop_source cancel;

  std::shared_ptr<const ExportAttempt> capture() {
    return ExportAttempt::capture_protected(world.providers(), world.store(), CustodyPurpose::RECOVERY,
                                            cancel.get_token());
  }
};

// Demands this kind of error with an empty text, so no provider message is carried along in it.
void expect_lost(const std::function<void()>& call) {
  const auto error = test_support::raised<ExportAuthorityLost>(call);
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "");
}

TEST_F(ExportAttemptTest, PinsWhatItObservedAndPassesWhileNothingMoves) {
  const auto attempt = capture();
  EXPECT_EQ(attempt->account_id(), custody::kAccount);
  EXPECT_EQ(attempt->base_url(), "https://api.elvarin.test");
  EXPECT_EQ(attempt->credential_boundary(), 7u);
  ASSERT_TRUE(attempt->custody_fingerprint());
  EXPECT_EQ(attempt->custody_fingerprint()->key_id, custody::kKeyId);
  EXPECT_EQ(attempt->custody_fingerprint()->captured_rrev, 1);
  EXPECT_FALSE(attempt->custody_fingerprint()->ambiguity_marker);
  EXPECT_EQ(attempt->custody_generation(), 3);
  EXPECT_EQ(attempt->content_mode(), ContentMode::SEALED);
  EXPECT_TRUE(attempt->access_allowed());
  for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(attempt->check());
  EXPECT_FALSE(attempt->dead());
  // Custody is read afresh by every check, never cached.
  EXPECT_EQ(world.custody_accounts.size(), 4u);
}

// One way to move the world after a capture. The name becomes part of the test name, so it must be
// unique within the list and hold letters and digits only.
struct Change {
  const char* name;
  std::function<void(World&)> apply;
};

void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

class ExportAttemptChange : public ExportAttemptTest, public ::testing::WithParamInterface<Change> {};

TEST_P(ExportAttemptChange, RefusesTheNextCheckAndEveryLaterOne) {
  const auto attempt = capture();
  // Saved before the change so that everything can be put back below. Access needs no copy, as it
  // starts as true.
  const ExportIdentity identity = world.identity;
  const std::uint64_t boundary = world.boundary;
  const std::optional<CustodyRecord> record = world.custody_record;
  const std::int64_t generation = world.generation;
  const ContentMode mode = world.mode;
  GetParam().apply(world);
  expect_lost([&] { attempt->check(); });
  EXPECT_TRUE(attempt->dead());
  // Putting everything back does not revive it, and no provider is asked.
  const int calls = world.calls;
  world.identity = identity;
  world.boundary = boundary;
  world.custody_record = record;
  world.generation = generation;
  world.mode = mode;
  world.access = true;
  world.failing.clear();
  expect_lost([&] { attempt->check(); });
  EXPECT_EQ(world.calls, calls);
}

// Each case moves a single thing, so a refusal can be traced to it. GenerationMovedSameRecord goes
// from 3 to 4 with the record untouched, which shows that the generation is compared in its own
// right; ProviderRaises changes no value and fails only by throwing.
INSTANTIATE_TEST_SUITE_P(
    Authority, ExportAttemptChange,
    ::testing::Values(Change{"BoundaryGrew", [](World& w) { w.boundary = 8; }},
                      Change{"CapturedTime",
                             [](World& w) { w.change_custody([](auto& c) { c.captured_at = 1767225601.0; }); }},
                      Change{"KeyId",
                             [](World& w) {
                               w.change_custody(
                                   [](auto& c) { c.key_id = std::string("0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9aee"); });
                             }},
                      Change{"RecoveryRevision",
                             [](World& w) { w.change_custody([](auto& c) { c.captured_rrev = std::int64_t{2}; }); }},
                      Change{"Tombstone", [](World& w) { w.change_custody([](auto& c) { c.tombstone = true; }); }},
                      Change{"CustodyErased", [](World& w) { w.custody_record.reset(); }},
                      Change{"GenerationMovedSameRecord", [](World& w) { w.generation = 4; }},
                      Change{"ContentMode", [](World& w) { w.mode = ContentMode::SEALING; }},
                      Change{"AccessWithdrawn", [](World& w) { w.access = false; }},
                      Change{"Account", [](World& w) { w.identity.account_id = custody::kOtherAccount; }},
                      Change{"ServiceUrl", [](World& w) { w.identity.base_url = "https://other.elvarin.test"; }},
                      Change{"ProviderRaises", [](World& w) { w.failing = "content_mode"; }}),
    [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

TEST_F(ExportAttemptTest, CancelBeforeCaptureRefusesWithoutObserving) {
  cancel.request_stop();
  expect_lost([&] { (void)capture(); });
  expect_lost([&] { (void)ExportAttempt::capture(world.providers(), cancel.get_token()); });
  EXPECT_EQ(world.calls, 0);
}

TEST_F(ExportAttemptTest, CancelDuringTheObservationRefusesTheCapture) {
  // The token is clear when capture starts and access still answers true, so the refusal depends
  // on the stop being noticed after the observation has begun.
  world.during_access = [&] { cancel.request_stop(); };
  expect_lost([&] { (void)capture(); });
}

TEST_F(ExportAttemptTest, CancelBetweenChecksRefusesWithoutAskingAnyProvider) {
  const auto attempt = capture();
  EXPECT_NO_THROW(attempt->check());
  cancel.request_stop();
  const int calls = world.calls;
  // The second round shows that the attempt stays lost; both rounds leave the call count alone.
  for (int i = 0; i < 2; ++i) expect_lost([&] { attempt->check(); });
  EXPECT_EQ(world.calls, calls);
  EXPECT_TRUE(attempt->dead());
}

TEST_F(ExportAttemptTest, AProviderFailureDuringCaptureIsLostAuthorityWithoutItsText) {
  for (const std::string name : {"identity", "boundary", "custody", "content_mode", "access"}) {
    world.failing = name;
    expect_lost([&] { (void)capture(); });
  }
}

TEST_F(ExportAttemptTest, ProtectedCaptureDemandsARecordAndAValidGeneration) {
  const std::optional<CustodyRecord> record = world.custody_record;
  world.custody_record.reset();
  expect_lost([&] { (void)capture(); });
  // Put back so that the negative generation alone causes the next refusal. Zero, tried at the
  // end, is the lowest valid value.
  world.custody_record = record;
  world.generation = -1;
  expect_lost([&] { (void)capture(); });
  expect_lost([&] {
    (void)ExportAttempt::capture_protected(world.providers(), nullptr, CustodyPurpose::RECOVERY, cancel.get_token());
  });
  world.generation = 0;
  EXPECT_NO_THROW((void)capture());
}

TEST_F(ExportAttemptTest, ProtectedCustodyIsReadForTheAccountOfTheSameObservation) {
  const auto attempt = capture();
  world.identity.account_id = custody::kOtherAccount;
  expect_lost([&] { attempt->check(); });
  // The check asks for custody under the account it has just observed, not the pinned one, so the
  // second entry is the new account even though the check ends in a refusal.
  EXPECT_EQ(world.custody_accounts, (std::vector<std::string>{custody::kAccount, custody::kOtherAccount}));
}

TEST_F(ExportAttemptTest, PlainCaptureTakesNothingABareRecordOrAnObservation) {
  AuthorityProviders providers = world.providers();
  providers.custody = [] { return CustodyAnswer{}; };
  const auto none = ExportAttempt::capture(providers, cancel.get_token());
  EXPECT_FALSE(none->custody_fingerprint());
  EXPECT_FALSE(none->custody_generation());
  EXPECT_NO_THROW(none->check());

  // A bare record carries no generation, so only the fingerprint is pinned. The empty answer above
  // pins neither and still passes its check.
  providers.custody = [this]() -> CustodyAnswer { return *world.record(); };
  const auto bare = ExportAttempt::capture(providers, cancel.get_token());
  EXPECT_TRUE(bare->custody_fingerprint());
  EXPECT_FALSE(bare->custody_generation());

  // A negative generation is refused even when there is no record beside it.
  providers.custody = []() -> CustodyAnswer { return CustodyObservation{std::nullopt, -2}; };
  expect_lost([&] { (void)ExportAttempt::capture(providers, cancel.get_token()); });
}

TEST_F(ExportAttemptTest, EqualityAndPrintingCoverOnlyThePinnedValues) {
  const auto first = capture();
  // A separate stop source lets the second attempt die while the first stays alive, so the later
  // comparison covers one dead and one live attempt.
  std::stop_source other_cancel;
  const auto second = ExportAttempt::capture_protected(world.providers(), world.store(), CustodyPurpose::RECOVERY,
                                                       other_cancel.get_token());
  EXPECT_EQ(*first, *second);
  other_cancel.request_stop();
  expect_lost([&] { second->check(); });
  EXPECT_EQ(*first, *second);  // the latch is not compared
  world.boundary = 9;
  EXPECT_FALSE(*first == *capture());

  std::ostringstream printed;
  printed << *first;
  // The boundary still prints as 7 although the world has moved to 9, since first keeps what it
  // pinned. The time shows six significant digits, the default of an ostream.
  EXPECT_EQ(
      printed.str(),
      "ExportAttempt(account_id=" + custody::kAccount +
          ", base_url=https://api.elvarin.test, credential_boundary=7, custody_fingerprint=(key_id=" + custody::kKeyId +
          ", tombstone=0, ambiguity_marker=0, captured_rrev=1, captured_at=1.76723e+09), "
          "custody_generation=3, content_mode=sealed, access_allowed=1)");
}

}  // namespace
}  // namespace elvarin::export_flow
