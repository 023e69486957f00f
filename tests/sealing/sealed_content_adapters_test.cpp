// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The sealed content client over the real content-mode latch and a real
// custody record: writes and reads against the fake backend, the latch's
// refusals passing through, and the readiness check.
#include "sealing/sealed_content_adapters.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <span>
#include <string>

#include "api/sealed_content_fixture.h"
#include "custody/custody_fixtures.h"
#include "custody/custody_record.h"
#include "sealing/content_mode_provider.h"
#include "sealing/egress_authority.h"
#include "support/temp_dir.h"

namespace elvarin::sealing {
namespace {

using api::SealedContentClient;
using custody::CustodyPurpose;
using custody::CustodyRecord;
using custody::CustodyState;

// Runs the client's writes and reads through an adapter onto one latch kept in a temporary folder,
// then asks that same latch what it now believes about the account. The fixture shares the latch
// and the adapter, so whatever a client call teaches the latch shows in its state, and a floor set
// before a call governs that call. Tests therefore settle or damage the latch first, then act,
// then inspect the state or the backend's request count. One test adds a provider and an authority
// registry to follow a refusal further, and the last tests check token mapping and the readiness
// callable without a backend.
std::span<const std::byte> bytes_of(std::string_view text) { return std::as_bytes(std::span(text)); }

// The signed-in client of the sealed content tests, with the process's
// latch type over a folder of this test and the account's custody record.
class SealedContentAdaptersTest : public api::SealedContentTest {
 protected:
  // A record of the account: full (RK, UK and UAK) by default.
  CustodyRecord record(custody::CustodyRecordFields fields = custody::full_fields()) const {
    // Overwrites whatever account the given fields carried, so pending or partial fields also
    // yield a record of the signed-in account.
    fields.account_id = account;
    return CustodyRecord::make(std::move(fields));
  }
  // Starts from the full fields, then changes the state and clears the recovery secret and both
  // captured values together, so the record carries nothing that belongs to a full one.
  static custody::CustodyRecordFields uk_only() {
    custody::CustodyRecordFields fields = custody::full_fields();
    fields.state = CustodyState::UK_ONLY;
    fields.recovery_secret.reset();
    fields.captured_rrev.reset();
    fields.captured_blob_digest.reset();
    return fields;
  }
  // The readiness value is either a fixed bool or a callable; the default true keeps readiness
  // from being what stops a call, so a refusal comes from the latch or the custody.
  SealedContentClient over_latch(api::SealedV2Ready ready = true) {
    return SealedContentClient(*api, adapter, account, std::move(ready));
  }
  // Makes the persisted floor of the account `mode`, as an authoritative read would.
  void settle(std::string_view mode) {
    // The body names the fixture's account and keeps sealing_enabled true for every mode, so the
    // mode is all that varies between calls.
    const core::json::Value body{{"account_id", account}, {"content_mode", mode}, {"sealing_enabled", true}};
    mode_latch.refresh(account, [body](const std::string&) { return body; });
  }

  // Members are built in this order and destroyed in reverse: the latch needs the folder's path,
  // and the adapter needs the latch.
  test_support::TempDir folder;
  AccountModeLatch mode_latch{folder.path() / "Elvarin.AccountMode"};
  SealedContentLatchAdapter adapter{mode_latch};
};

TEST_F(SealedContentAdaptersTest, ASealedWriteReadsBackThroughTheLatchAndRaisesItsSessionFloor) {
  const api::SealedCustody custody = sealed_custody(record(), CustodyPurpose::RECOVERY);
  SealedContentClient client = over_latch();
  // The state is checked between the write and the read to tell their effects apart: after the
  // write it is still PLAINTEXT with a false flag, and the read alone moves it to SEALING with a
  // true flag.
  client.write_sealed_content("transcript", meeting, bytes_of("{\"status\":\"final\"}"), 0, custody, key_id);
  // A proposed sealed write proves nothing about the account.
  EXPECT_EQ(mode_latch.state(account), (LatchState{ContentMode::PLAINTEXT, std::nullopt, false}));

  const core::json::Value pinned = trusted("transcript");
  const api::SealedRead read = client.read_transcript(meeting, &custody, &pinned);

  EXPECT_EQ(read.representation, "sealed");
  ASSERT_TRUE(read.plaintext.has_value());
  EXPECT_EQ(read.plaintext->text(), "{\"status\":\"final\"}");
  // The sealed answer on a plaintext floor is evidence that sealing began.
  EXPECT_EQ(mode_latch.state(account), (LatchState{ContentMode::SEALING, std::nullopt, true}));
}

TEST_F(SealedContentAdaptersTest, APlaintextAnswerOnASealedFloorIsTheLatchsOwnRefusal) {
  // The floor has to be sealed before the read; otherwise the plaintext notes stored next would
  // contradict nothing.
  settle("sealed");
  backend.state().content().put_notes(account, meeting, core::json::Value{{"representation", "plaintext"}});
  SealedContentClient client = over_latch();
  // Catching IntegrityRefusal itself shows that the client neither wraps nor translates it, so its
  // reason and projection still reach the caller.
  const auto refusal = test_support::raised<IntegrityRefusal>([&] { client.read_notes(meeting); });
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->reason(), IntegrityReason::PLAINTEXT_CONTENT);
  EXPECT_EQ(refusal->projection(), ContentProjection::NOTES);
}

TEST_F(SealedContentAdaptersTest, ADamagedLatchRefusesTheWriteBeforeAnythingIsSent) {
  std::filesystem::create_directories(mode_latch.directory());
  // The stream does not create folders, hence the call above. Being a temporary, it closes at the
  // end of this statement, so the bad bytes are in the file before the client runs.
  std::ofstream(mode_latch.directory() / (account + ".json")) << "not a record";
  const api::SealedCustody custody = sealed_custody(record(), CustodyPurpose::RECOVERY);
  SealedContentClient client = over_latch();
  // Drops requests recorded during setup, so the zero below speaks for the write alone.
  backend.clear_requests();
  const auto refusal = test_support::raised<IntegrityRefusal>(
      [&] { client.write_sealed_content("notes", meeting, bytes_of("{}"), 0, custody, key_id); });
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(SealedContentAdaptersTest, ARecordThatIsNotFullNeverAuthorisesAWrite) {
  for (const CustodyState state : {CustodyState::PENDING, CustodyState::UK_ONLY}) {
    SCOPED_TRACE(std::string(custody::to_token(state)));
    const CustodyRecord held = record(state == CustodyState::PENDING ? custody::pending_fields() : uk_only());
    // Building the custody from such a record succeeds and merely reports full as false; the
    // refusal comes later from the client, even though readiness is true here.
    const api::SealedCustody custody = sealed_custody(held, CustodyPurpose::RECOVERY);
    EXPECT_FALSE(custody.full);
    SealedContentClient client = over_latch();
    backend.clear_requests();
    EXPECT_TRUE(test_support::raised<api::SealedV2NotReadyError>([&] {
                  client.write_sealed_content("transcript", meeting, bytes_of("{}"), 0, custody, key_id);
                }).has_value());
    EXPECT_EQ(backend.request_count(), 0u);
  }
}

// A settled plaintext read lets plaintext fields go; a sealed refusal the
// client then meets reaches the provider through the adapter, so the
// egress authority stops affirming plaintext at once.
TEST_F(SealedContentAdaptersTest, ASealedRefusalOfAReadRevokesThePlaintextAffirmation) {
  // Shared by the observer, the authority reader and this test, so what one records the others
  // see.
  const auto registry = std::make_shared<TransportAuthorityRegistry>();
  ContentModeProviderOptions options;
  options.account_provider = [this]() -> std::optional<std::string> { return account; };
  options.latch = &mode_latch;
  options.transport_confirmation_observer = revoking_observer(registry, {});
  const auto provider = std::make_shared<ContentModeProvider>(std::move(options));
  const api::AuthorityReader authority = provider_authority(provider, registry);
  const core::json::Value plaintext{{"account_id", account}, {"content_mode", "plaintext"}, {"sealing_enabled", true}};
  ASSERT_EQ(provider->refresh([plaintext](const std::string&) { return plaintext; }), RefreshOutcome::SETTLED);
  // The same boundary is used to record plaintext and to question the authority before and after
  // the refusal, so the changed answer cannot come from a changed boundary.
  const std::uint64_t boundary = api->credential_boundary();
  registry->record_plaintext(account, boundary);
  ASSERT_EQ(authority(boundary).authority, FieldAuthority::PLAINTEXT_AFFIRMED);

  backend.fail("GET", "/v1/meetings/{id}/notes",
               test_support::fake_backend::Fault::respond(
                   test_support::fake_backend::sealed_refusal("representation_conflict")));
  // The fixture's adapter knows just the latch. This one is also given the provider, which is how
  // the refusal reaches it, and so the client is built directly instead of through over_latch.
  SealedContentLatchAdapter forwarding(mode_latch, provider.get());
  SealedContentClient client(*api, forwarding, account, true);
  EXPECT_THROW(client.read_notes(meeting), api::ContentSealedError);

  // No second refresh happens: the failed read alone moved the provider from plaintext to SEALING,
  // and the existing authority reader reports the change on its next call.
  EXPECT_EQ(provider->answer(), (ContentModeAnswer{account, ContentMode::SEALING}));
  EXPECT_EQ(authority(boundary).authority, FieldAuthority::PROTECTED_AFFIRMED);
  EXPECT_EQ(mode_latch.state(account), (LatchState{ContentMode::SEALING, std::nullopt, true}));
}

TEST(SealedContentLatchAdapterTest, EveryObjectKindOfTheClientNamesALatchProjection) {
  // Goes from object name to token to projection and back, so the client's and the latch's
  // vocabularies must agree on every token used here.
  for (std::string_view obj : {"transcript", "notes", "title", "folder_name", "speaker_renames"}) {
    const std::optional<std::string_view> token = api::content_projection(obj);
    ASSERT_TRUE(token.has_value()) << obj;
    const std::optional<ContentProjection> projection = content_projection_from_token(*token);
    ASSERT_TRUE(projection.has_value()) << obj;
    EXPECT_EQ(to_token(*projection), *token);
  }
  // An object name is not itself a token: "title" passes the loop above because content_projection
  // first turns it into a different token, which does parse.
  EXPECT_FALSE(content_projection_from_token("title").has_value());
  EXPECT_FALSE(content_projection_from_token("invalid").has_value());
}

TEST(SealedContentLatchAdapterTest, AnUnknownProjectionIsAnInvalidObservation) {
  test_support::TempDir folder;
  AccountModeLatch latch(folder.path() / "latch");
  SealedContentLatchAdapter adapter(latch);
  // Passes the object name "title" straight to the adapter, skipping the client's mapping, so no
  // projection matches it.
  const auto refusal = test_support::raised<IntegrityRefusal>(
      [&] { adapter.check_content("0190b5a8-7b1e-7c3d-9f00-000000000001", "title", "sealed", "read"); });
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->reason(), IntegrityReason::INVALID_OBSERVATION);
}

struct ReadinessCase {
  const char* name;
  std::optional<SealedV2Readiness> answer;  // none: the source raises
  bool ready;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReadinessCase; without it failures would print the parameter as raw bytes.
void PrintTo(const ReadinessCase& c, std::ostream* out) { *out << c.name; }

class ReadinessCheckTest : public ::testing::TestWithParam<ReadinessCase> {};

TEST_P(ReadinessCheckTest, OnlyReadyIsReady) {
  const ReadinessCase& c = GetParam();
  // The case is captured by copy, so the callable does not depend on the parameter's lifetime.
  const api::SealedV2Ready check = sealed_v2_ready_check([c]() -> SealedV2Readiness {
    if (!c.answer) throw core::RuntimeError("readiness unavailable");
    return *c.answer;
  });
  // std::get throws if the check holds a bool, so a given source must yield a callable. The source
  // also has to run on the call, not while the check is built, or the raising case would fail
  // before EXPECT_THROW.
  const auto& callable = std::get<std::function<bool()>>(check);
  if (c.answer) {
    EXPECT_EQ(callable(), c.ready);
  } else {
    EXPECT_THROW(callable(), core::RuntimeError) << "the client logs and refuses what the source raises";
  }
}

// UNKNOWN counts as not ready, just like NOT_READY. The names become test name suffixes, so they
// must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Answers, ReadinessCheckTest,
                         ::testing::Values(ReadinessCase{"ready", SealedV2Readiness::READY, true},
                                           ReadinessCase{"not_ready", SealedV2Readiness::NOT_READY, false},
                                           ReadinessCase{"unknown", SealedV2Readiness::UNKNOWN, false},
                                           ReadinessCase{"raises", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NoReadinessSourceTest, IsNeverReady) {
  // An empty source gives the fixed bool false instead of a callable, so there is no empty
  // function to invoke.
  const api::SealedV2Ready check = sealed_v2_ready_check({});
  ASSERT_TRUE(std::holds_alternative<bool>(check));
  EXPECT_FALSE(std::get<bool>(check));
}

}  // namespace
}  // namespace elvarin::sealing
