// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "search_coverage/cloud_search_permission.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/meeting.h"
#include "search_coverage/search_coverage.h"
#include "search_coverage/search_with_coverage.h"

namespace elvarin::search_coverage {
namespace {

using sealing::ContentMode;
using sealing::FieldAuthority;

TEST(CloudSearchPermitted, FalseOnlyForSealed) {
  EXPECT_TRUE(cloud_search_permitted(ContentMode::PLAINTEXT));
  EXPECT_TRUE(cloud_search_permitted(ContentMode::SEALING));
  EXPECT_FALSE(cloud_search_permitted(ContentMode::SEALED));
}

TEST(CloudSearchPermitted, ForAuthorityOnlyPlaintextAffirmed) {
  EXPECT_TRUE(cloud_search_permitted_for_authority(FieldAuthority::PLAINTEXT_AFFIRMED));
  EXPECT_FALSE(cloud_search_permitted_for_authority(FieldAuthority::PROTECTED_AFFIRMED));
  EXPECT_FALSE(cloud_search_permitted_for_authority(FieldAuthority::UNRESOLVED));
}

// Texts such as a meeting's "representation" never reach the coverage rules.
template <typename T>
concept LocalPassTakes = requires(T mode) {
  SearchCoverage::for_local_pass(mode, std::nullopt);
};
template <typename T>
concept PermittedTakes = requires(T mode) {
  cloud_search_permitted(mode);
};
template <typename T>
concept AuthorityTakes = requires(T authority) {
  cloud_search_permitted_for_authority(authority);
};

static_assert(LocalPassTakes<ContentMode>);
static_assert(!LocalPassTakes<std::string>);
static_assert(!LocalPassTakes<const char*>);
static_assert(!LocalPassTakes<int>);
static_assert(!LocalPassTakes<std::optional<std::string>>);
static_assert(PermittedTakes<ContentMode>);
static_assert(!PermittedTakes<std::string>);
static_assert(!PermittedTakes<int>);
static_assert(AuthorityTakes<FieldAuthority>);
static_assert(!AuthorityTakes<ContentMode>);
static_assert(!AuthorityTakes<std::string>);
static_assert(!AuthorityTakes<bool>);

const ContentMode kCastMode = static_cast<ContentMode>(7);

TEST(SearchCoverageArguments, ModeOutsideVocabularyIsTypeError) {
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"constructor", [] { SearchCoverage(SearchCoverageKind::COMPLETE, kCastMode, std::nullopt); }},
      {"for_local_pass", [] { SearchCoverage::for_local_pass(kCastMode, std::nullopt); }},
      {"for_cloud_refusal", [] { SearchCoverage::for_cloud_refusal(std::nullopt, kCastMode, std::nullopt); }},
      {"for_cloud_error",
       [] { SearchCoverage::for_cloud_error(api::ElvarinAPIError("conflict", 409), kCastMode, std::nullopt); }},
      {"cloud_search_permitted", [] { cloud_search_permitted(kCastMode); }},
      {"search_meetings_with_coverage",
       [] { search_meetings_with_coverage(std::span<const core::Meeting>{}, "", kCastMode, std::nullopt); }},
  };
  for (const auto& [name, call] : calls) {
    try {
      call();
      ADD_FAILURE() << name << " accepted a cast integer";
    } catch (const core::TypeError& error) {
      EXPECT_STREQ(error.what(), "content_mode must be a ContentMode from the account-mode latch, not int") << name;
    }
  }
}

TEST(SearchCoverageArguments, AuthorityOutsideVocabularyIsTypeError) {
  try {
    cloud_search_permitted_for_authority(static_cast<FieldAuthority>(3));
    ADD_FAILURE() << "accepted a cast integer";
  } catch (const core::TypeError& error) {
    EXPECT_STREQ(error.what(), "authority must be a FieldAuthority value from the transport authority, not int");
  }
}

core::Meeting meeting_titled(std::string title) {
  core::Meeting m;
  m.id = "m-" + title;
  m.title = std::move(title);
  m.started_at = "2024-06-11T09:00:00+00:00";
  m.ended_at = "2024-06-11T10:00:00+00:00";
  m.source = "microphone";
  m.notes_mode = "cloud";
  m.transcript.language = "en";
  return m;
}

TEST(SearchMeetingsWithCoverage, PairsHitsWithLocalMarker) {
  const std::vector<core::Meeting> meetings = {meeting_titled("Budget"), meeting_titled("Budget review")};
  const std::optional<std::string> account = "acct";
  for (ContentMode mode : {ContentMode::PLAINTEXT, ContentMode::SEALING, ContentMode::SEALED}) {
    const auto [hits, marker] = search_meetings_with_coverage(meetings, "budget", mode, account, 1);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].meeting_id, "m-Budget");
    EXPECT_EQ(marker, SearchCoverage::for_local_pass(mode, account));
  }
}

TEST(SearchMeetingsWithCoverage, MarkerComesBackWithoutHits) {
  const std::vector<core::Meeting> meetings = {meeting_titled("Budget")};
  const auto [hits, marker] = search_meetings_with_coverage(meetings, "roadmap", ContentMode::SEALED, std::nullopt);
  EXPECT_TRUE(hits.empty());
  EXPECT_EQ(marker.kind(), SearchCoverageKind::LOCAL_ONLY);
  EXPECT_EQ(marker.body_key(), "search.local_only.body");
}

}  // namespace
}  // namespace elvarin::search_coverage
