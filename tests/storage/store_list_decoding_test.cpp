// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "payload_corpus.h"
#include "store_test_support.h"

namespace elvarin::storage {
namespace {

// Seals `plaintext` into the existing row `id` under the store's key, as a
// store of another version (or damage that still authenticates) left it.
void seal_into_row(StoreFixture& fixture, std::string_view id, std::string_view plaintext) {
  const auto nonce = security::random_bytes(12);
  const auto sealed = security::aes_gcm_seal(vault_key(fixture.vault()).bytes(), nonce, id, plaintext);
  sqlite::Connection connection(fixture.db(), sqlite::OpenMode::kReadWrite);
  connection.prepare("UPDATE meetings SET nonce = ?1, payload = ?2 WHERE id = ?3")
      .bind(1, std::span<const std::byte>(nonce))
      .bind(2, std::span<const std::byte>(sealed))
      .bind(3, id)
      .run();
}

std::string form_of(const core::Meeting& meeting) {
  return core::json::dump(meeting.to_dict(), core::json::canonical());
}

std::vector<std::string> forms_of(const std::vector<core::Meeting>& meetings) {
  std::vector<std::string> forms;
  for (const core::Meeting& meeting : meetings) forms.push_back(form_of(meeting));
  return forms;
}

class StoreListDecodingTest : public ::testing::Test {
 protected:
  StoreFixture fixture_;
};

// Every payload of the corpus in its own row: list, get and a warm list give
// the records the general reading gives with the row's columns, and leave
// out (or fail on) exactly the payloads it refuses.
TEST_F(StoreListDecodingTest, ListAndGetGiveTheGeneralReadingOfEveryPayload) {
  const std::vector<PayloadCase> corpus = payload_corpus();
  std::vector<MeetingColumns> rows;
  {
    auto store = fixture_.open();
    for (std::size_t i = 0; i < corpus.size(); ++i) {
      core::Meeting meeting = make_meeting(fmt::format("m-{:03}", i));
      meeting.flagged = i % 2 == 1;
      if (i % 3 == 1) meeting.folder_id = "folder-" + std::to_string(i);
      if (i % 5 == 2) meeting.trashed_at = "2026-04-01T00:00:00Z";
      store->save(meeting);
      seal_into_row(fixture_, meeting.id, corpus[i].text);
      rows.push_back(MeetingColumns::of(meeting));
    }
  }
  // Newest first; every row starts at the same time, so by id descending.
  std::vector<std::string> expected;
  std::uint64_t refused = 0;
  for (std::size_t i = corpus.size(); i-- > 0;) {
    const PayloadOutcome general = general_outcome(corpus[i].text, rows[i]);
    if (general.meeting) {
      expected.push_back(general.form);
    } else {
      ++refused;
    }
  }
  ASSERT_GT(refused, 0u);
  ASSERT_FALSE(expected.empty());

  auto store = fixture_.open();
  EXPECT_EQ(forms_of(store->list()), expected);
  EXPECT_EQ(store->unreadable_skipped_count(), refused);
  // Warm: the readable rows come from the cache, the refused ones are
  // decrypted and refused again.
  const std::uint64_t decrypted = store->decrypt_count();
  EXPECT_EQ(forms_of(store->list()), expected);
  EXPECT_EQ(store->decrypt_count() - decrypted, refused);
  EXPECT_EQ(store->unreadable_skipped_count(), 2 * refused);

  for (std::size_t i = 0; i < corpus.size(); ++i) {
    SCOPED_TRACE(corpus[i].name);
    const PayloadOutcome general = general_outcome(corpus[i].text, rows[i]);
    const PayloadOutcome got = outcome_of([&] { return *store->get(rows[i].id); });
    EXPECT_EQ(got.failure, general.failure);
    EXPECT_EQ(got.form, general.form);
  }
}

// The cache keeps a meeting's content, never its readable columns: changes
// to those show in the next list without decrypting again.
TEST_F(StoreListDecodingTest, WarmListTakesColumnsFromTheRowAndContentFromTheCache) {
  auto writer = fixture_.open();
  core::Meeting meeting = make_meeting("m1");
  meeting.speaker_renames = {{"You", "Sam"}};
  writer->save(meeting);
  auto store = fixture_.open();
  ASSERT_EQ(store->list(), std::vector<core::Meeting>{meeting});
  const std::uint64_t decrypted = store->decrypt_count();
  store->set_flagged("m1", true);
  store->set_folder("m1", std::string("folder-1"));
  store->set_trashed("m1", std::string("2026-04-01T00:00:00Z"));
  meeting.flagged = true;
  meeting.folder_id = "folder-1";
  meeting.trashed_at = "2026-04-01T00:00:00Z";
  EXPECT_EQ(store->list(), std::vector<core::Meeting>{meeting});
  EXPECT_EQ(store->get("m1"), meeting);
  store->set_folder("m1", std::nullopt);
  meeting.folder_id.reset();
  EXPECT_EQ(store->list(), std::vector<core::Meeting>{meeting});
  EXPECT_EQ(store->decrypt_count(), decrypted);
}

// A save caches the bytes it encrypted; the first read decodes them, and
// every later read gives the same record without decrypting.
TEST_F(StoreListDecodingTest, ReadsAfterASaveNeverDecrypt) {
  auto store = fixture_.open();
  core::Meeting meeting = make_meeting("m1");
  meeting.title = "Caf\xC3\xA9 \"planning\"";
  meeting.transcript.segments.emplace_back("Remote", 5.0, 9.5, "  needs cleaning  ");
  store->save(meeting);
  const std::uint64_t decrypted = store->decrypt_count();
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(store->list(), std::vector<core::Meeting>{meeting});
    EXPECT_EQ(store->get("m1"), meeting);
  }
  EXPECT_EQ(store->decrypt_count(), decrypted);
}

// A payload that cannot be read stays cached as its bytes after a get, as
// before: the next get fails the same way without decrypting again.
TEST_F(StoreListDecodingTest, UnreadablePayloadFailsAgainFromTheCache) {
  {
    auto writer = fixture_.open();
    writer->save(make_meeting("m1"));
  }
  seal_into_row(fixture_, "m1", R"({"title": "t"})");
  auto store = fixture_.open();
  const std::uint64_t start = store->decrypt_count();
  const PayloadOutcome first = outcome_of([&] { return *store->get("m1"); });
  const PayloadOutcome second = outcome_of([&] { return *store->get("m1"); });
  EXPECT_EQ(first.failure, "KeyError: Meeting dictionary form lacks the key \"transcript\".");
  EXPECT_EQ(second.failure, first.failure);
  EXPECT_EQ(store->decrypt_count() - start, 1u);
}

}  // namespace
}  // namespace elvarin::storage
