// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Hydration of a protected account's meetings through the account-bound
// reads: sealed titles, renames, transcripts and notes opened under the
// account's custody record; rows that would write pre-seal content back
// skipped; content that does not open never stored.
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api/sealed_content/sealed_content_errors.h"
#include "core/notes.h"
#include "core/uuid7.h"
#include "custody/custody_fixtures.h"
#include "custody/custody_store.h"
#include "sealing/sealed_metadata_custody.h"
#include "support/fake_backend/sealed_content_routes.h"
#include "sync/compose_sync_coordinator.h"
#include "sync_pass_fixture.h"

namespace elvarin::sync {
namespace {

using core::json::Value;
using custody::CustodyPurpose;
using document_export::Provenance;

// A protected account on the fake backend: its custody record in a custody
// store over an in-memory vault, its latch settled sealed, and meetings
// whose metadata and content are sealed to the record.
class SealedHydrationTest : public SealedAccountPassTest {
 protected:
  std::optional<core::Meeting> local(const std::string& id) { return store->get(id); }
};

TEST_F(SealedHydrationTest, ASealedMeetingIsOpenedThroughTheReads) {
  const std::string id = core::uuid7();
  seed_meeting(sealed_row(id, "Board review"));
  put_content(id);

  SyncCoordinator coordinator = composed();
  coordinator.sync_all();

  const auto meeting = local(id);
  ASSERT_TRUE(meeting);
  EXPECT_EQ(meeting->title, "Board review");
  EXPECT_EQ(meeting->speaker_renames, (std::map<std::string, std::string>{{"Speaker 1", "Ana"}}));
  ASSERT_EQ(meeting->transcript.segments.size(), 1u);
  EXPECT_EQ(meeting->transcript.segments[0].text, "Sealed words");
  ASSERT_TRUE(meeting->notes);
  EXPECT_EQ(meeting->notes->summary, "Sealed summary");
  EXPECT_EQ(meeting->notes_model, "m-sealed");
  EXPECT_EQ(meeting->representation, "sealed");
  EXPECT_EQ(meeting->revision, 4) << "the first revision read, the transcript's";
  EXPECT_EQ(meeting->ended_at, kEnded);

  const TitleResolution& evidence = coordinator.title_resolution();
  EXPECT_EQ(evidence.title_provenance, Provenance::OPENED);
  EXPECT_EQ(evidence.notes_read_representation, "sealed");
  EXPECT_FALSE(evidence.envelope_title_blank);
  EXPECT_FALSE(evidence.notes_decrypt_failed);
  EXPECT_EQ(saved_config().sync_content_mode, "sealed");
}

// How the title of a sealed meeting is decided when its own envelope says
// little or nothing.
struct TitleCase {
  const char* name;
  std::optional<std::string> sealed_title;  // none: never written
  bool title_opens;
  std::string notes_title;
  std::string stored_title;
  Provenance provenance;
  bool decrypt_failed;
};

void PrintTo(const TitleCase& c, std::ostream* out) { *out << c.name; }

class SealedTitleTest : public SealedHydrationTest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(SealedTitleTest, TheTitleIsOpenedOrTakenFromSealedNotesButNeverGuessed) {
  const TitleCase& c = GetParam();
  const std::string id = core::uuid7();
  Value row = sealed_row(id, c.sealed_title);
  // Sealed for another meeting: the envelope is bound to that id.
  if (!c.title_opens) row["title_envelope"] = seal("title", core::uuid7(), *c.sealed_title);
  seed_meeting(row);
  put_content(id, c.notes_title);

  SyncCoordinator coordinator = composed();
  coordinator.sync_all();

  const auto meeting = local(id);
  ASSERT_TRUE(meeting);
  EXPECT_EQ(meeting->title, c.stored_title);
  EXPECT_EQ(meeting->representation, "sealed");
  EXPECT_EQ(meeting->speaker_renames.at("Speaker 1"), "Ana") << "the renames open on their own";
  EXPECT_EQ(coordinator.title_resolution().title_provenance, c.provenance);
  EXPECT_EQ(coordinator.title_resolution().notes_decrypt_failed, c.decrypt_failed);
}

INSTANTIATE_TEST_SUITE_P(Titles, SealedTitleTest,
                         ::testing::Values(TitleCase{"opened_blank_takes_notes_title", "", true, "  Quarterly plan  ",
                                                     "Quarterly plan", Provenance::OPENED, false},
                                           TitleCase{"opened_spaces_takes_notes_title", "   ", true, "Quarterly plan",
                                                     "Quarterly plan", Provenance::OPENED, false},
                                           TitleCase{"opened_kept_untrimmed", " Retro ", true, "Quarterly plan",
                                                     " Retro ", Provenance::OPENED, false},
                                           TitleCase{"never_written_takes_notes_title", std::nullopt, true,
                                                     "Quarterly plan", "Quarterly plan", Provenance::OPENED, false},
                                           TitleCase{"blank_everywhere_is_untitled", "", true, "  ", "Untitled meeting",
                                                     Provenance::OPENED, false},
                                           TitleCase{"unopened_is_untitled_despite_notes", "Secret", false,
                                                     "Quarterly plan", "Untitled meeting", Provenance::UNKNOWN, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sealed content that cannot be opened fails the pass at its stage, and
// nothing of the meeting reaches the cache, in plaintext or otherwise.
struct UnopenedCase {
  const char* name;
  const char* obj;
  std::string message;  // empty: the codec's own refusal
  SyncStage stage;
  bool notes_decrypt_failed;
};

void PrintTo(const UnopenedCase& c, std::ostream* out) { *out << c.name; }

class UnopenedContentTest : public SealedHydrationTest, public ::testing::WithParamInterface<UnopenedCase> {};

TEST_P(UnopenedContentTest, FailsThePassAndStoresNothingOfTheMeeting) {
  const UnopenedCase& c = GetParam();
  const std::string id = core::uuid7();
  seed_meeting(sealed_row(id, "Board review"));
  put_content(id);
  if (c.message.empty()) {
    put_sealed(id, c.obj, seal(c.obj, core::uuid7(), "{}"), 9);  // bound to another meeting
  } else {
    put_sealed(id, c.obj, seal(c.obj, id, "[]"), 9);
  }

  SyncCoordinator coordinator = composed();
  std::exception_ptr failure;
  try {
    coordinator.sync_all();
  } catch (...) {
    failure = std::current_exception();
  }
  ASSERT_TRUE(failure);
  if (!c.message.empty()) {
    const auto malformed = raised<api::MalformedSealedResponse>([&] { std::rethrow_exception(failure); });
    ASSERT_TRUE(malformed);
    EXPECT_EQ(malformed->what(), c.message);
  }
  EXPECT_EQ(coordinator.diagnostic_stage, c.stage);
  EXPECT_EQ(coordinator.title_resolution().notes_decrypt_failed, c.notes_decrypt_failed);
  EXPECT_FALSE(local(id));
  EXPECT_FALSE(saved_config().sync_cursor) << "the page is replayed by the next pass";
}

INSTANTIATE_TEST_SUITE_P(
    Content, UnopenedContentTest,
    ::testing::Values(UnopenedCase{"transcript_of_another_meeting", "transcript", "", SyncStage::kTranscript, false},
                      UnopenedCase{"transcript_opens_to_a_list", "transcript",
                                   "A sealed transcript must open to a JSON object.", SyncStage::kTranscript, false},
                      UnopenedCase{"notes_of_another_meeting", "notes", "", SyncStage::kNotes, true},
                      UnopenedCase{"notes_open_to_a_list", "notes", "A sealed notes must open to a JSON object.",
                                   SyncStage::kNotes, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows whose hydration would keep part of a pre-seal plaintext cache, and
// abandoned shells, are skipped on a sealed page: neither written nor pruned.
TEST_F(SealedHydrationTest, PreSealRowsAreSkippedAndTheirCacheKept) {
  const std::string generating = core::uuid7();
  const std::string shell = core::uuid7();
  const std::string processed = core::uuid7();
  core::Meeting cached;
  cached.id = generating;
  cached.title = "Pre-seal title";
  cached.started_at = kStarted;
  cached.ended_at = kEnded;
  cached.transcript.language = "en";
  cached.representation = "plaintext";
  store->save(cached);

  seed_meeting(sealed_row(generating, "Sealed title", "final", "generating"));
  Value abandoned = sealed_row(shell, "Shell", "failed", "none");
  abandoned["ended_at"] = nullptr;
  seed_meeting(abandoned);
  seed_meeting(sealed_row(processed, "Board review"));
  put_content(processed);
  put_content(generating);

  SyncCoordinator coordinator = composed();
  coordinator.sync_all();

  EXPECT_EQ(coordinator.sealed_skipped_meeting_ids, (std::vector<std::string>{generating, shell}));
  const auto kept = local(generating);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->title, "Pre-seal title");
  EXPECT_EQ(kept->representation, "plaintext");
  EXPECT_FALSE(local(shell));
  ASSERT_TRUE(local(processed));
  EXPECT_TRUE(backend.requests_to("GET", "/v1/meetings/" + generating + "/transcript").empty());
  EXPECT_TRUE(saved_config().sync_cursor) << "a skip is not a failure";
}

// A cached plaintext row read sealed now: nothing of it survives the merge.
TEST_F(SealedHydrationTest, ACachedPlaintextRowReadSealedIsSuperseded) {
  const std::string id = core::uuid7();
  core::Meeting cached;
  cached.id = id;
  cached.title = "Pre-seal title";
  cached.started_at = kStarted;
  cached.ended_at = "2025-03-04T12:30:00+00:00";
  cached.representation = "plaintext";
  cached.revision = 7;
  store->save(cached);
  Value row = sealed_row(id, "Board review");
  row["ended_at"] = nullptr;
  seed_meeting(row);
  put_content(id);

  SyncCoordinator coordinator = composed();
  coordinator.sync_all();

  const auto meeting = local(id);
  ASSERT_TRUE(meeting);
  EXPECT_EQ(meeting->ended_at, kStarted) << "not the cached end";
  EXPECT_EQ(meeting->title, "Board review");
  EXPECT_EQ(meeting->representation, "sealed");
  EXPECT_EQ(meeting->revision, 4);
}

struct SupersedeCase {
  const char* name;
  std::optional<std::string> cached_representation;
  std::optional<std::int64_t> cached_revision;
  std::optional<std::string> observed;
  std::optional<std::int64_t> revision;
  bool superseded;
};

TEST(CacheSupersededTest, ARowIsSupersededByAnotherRepresentationOrANewerRevision) {
  const std::vector<SupersedeCase> cases = {
      {"plaintext_now_sealed", "plaintext", 3, "sealed", 3, true},
      {"older_revision", "sealed", 3, "sealed", 4, true},
      {"same_revision", "sealed", 3, "sealed", 3, false},
      {"newer_cache", "sealed", 5, "sealed", 4, false},
      {"nothing_read", "plaintext", 3, std::nullopt, std::nullopt, false},
      {"unknown_cached_representation", std::nullopt, 3, "sealed", 4, true},
      {"unknown_revisions", "sealed", std::nullopt, "sealed", 4, false},
  };
  for (const SupersedeCase& c : cases) {
    SCOPED_TRACE(c.name);
    core::Meeting cached;
    cached.representation = c.cached_representation;
    cached.revision = c.cached_revision;
    EXPECT_EQ(SyncCoordinator::cache_superseded(cached, c.observed, c.revision), c.superseded);
  }
  EXPECT_FALSE(SyncCoordinator::cache_superseded(std::nullopt, "sealed", 4));
}

}  // namespace
}  // namespace elvarin::sync
