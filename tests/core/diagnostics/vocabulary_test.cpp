// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/diagnostics/vocabulary.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/diagnostics/event_fields.h"

namespace elvarin::core::diagnostics {
namespace {

// Pins the closed word lists and the event table that diagnostics records draw on. One table pairs
// each listed vocabulary with its expected size, and a single test walks it for both size and
// duplicates. Further tests check how the error class lists contain one another, that lookup is
// exact, and that event names and the field names within an event are unique. Adding or removing a
// token or event means updating the numbers here.
struct VocabularySize {
  const char* name;
  const Vocabulary* vocabulary;
  std::size_t size;
};

// Sizes that emitters and support rely on; a lost or doubled token shows here.
const VocabularySize kSizes[] = {
    {"export stages", &kExportStages, 6},
    {"export reasons", &kExportReasons, 5},
    {"recovery reasons", &kRecoveryReasons, 13},
    {"fd stages", &kFdStages, 14},
    {"sync admission reasons", &kSyncAdmissionReasons, 11},
    {"sync failed stages", &kSyncFailedStages, 18},
    {"sync failed reasons", &kSyncFailedReasons, 49},
    {"api codes", &kApiCodes, 30},
    {"restore outcomes", &kRestoreOutcomes, 19},
    {"restore reasons", &kRestoreReasons, 23},
    {"error classes", &kErrorClasses, 15},
    {"sealing error classes", &kSealingErrorClasses, 19},
    {"sync failed error classes", &kSyncFailedErrorClasses, 31},
};

TEST(DiagnosticsVocabulary, SizesAndNoDuplicates) {
  for (const auto& entry : kSizes) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.vocabulary->tokens().size(), entry.size);
    // A set drops repeats, so a smaller set than the list means a doubled token, even where a lost
    // token keeps the total right.
    std::set<std::string_view> unique(entry.vocabulary->tokens().begin(), entry.vocabulary->tokens().end());
    EXPECT_EQ(unique.size(), entry.vocabulary->tokens().size());
  }
}

// Each list must hold the whole of the one before it. With the sizes above, 15 within 19 within
// 31, sealing adds 4 classes and failed syncs 12 more.
TEST(DiagnosticsVocabulary, ErrorClassVocabulariesNest) {
  for (std::string_view token : kErrorClasses.tokens()) EXPECT_TRUE(kSealingErrorClasses.contains(token)) << token;
  for (std::string_view token : kSealingErrorClasses.tokens()) {
    EXPECT_TRUE(kSyncFailedErrorClasses.contains(token)) << token;
  }
  for (const Vocabulary* v : {&kErrorClasses, &kSealingErrorClasses, &kSyncFailedErrorClasses}) {
    EXPECT_TRUE(v->contains("other"));
  }
  EXPECT_TRUE(kErrorClasses.contains("RecordingCorruptError"));
  EXPECT_FALSE(kErrorClasses.contains("CustodyError"));
  EXPECT_TRUE(kSealingErrorClasses.contains("KeyVaultInteractionRequired"));
  EXPECT_FALSE(kSealingErrorClasses.contains("ElvarinAPIError"));
  EXPECT_TRUE(kSyncFailedErrorClasses.contains("SealedContentIntegrityError"));
}

TEST(DiagnosticsVocabulary, ContainsIsExact) {
  EXPECT_TRUE(kSyncFailedReasons.contains("integrity_observation_pending"));
  // Case, trailing space and emptiness each make a different token; nothing is normalised before
  // the lookup.
  EXPECT_FALSE(kSyncFailedReasons.contains("Other"));
  EXPECT_FALSE(kSyncFailedReasons.contains("other "));
  EXPECT_FALSE(kSyncFailedReasons.contains(""));
}

TEST(DiagnosticsEventFields, TheClosedListOfUniqueEvents) {
  std::set<std::string_view> names;
  for (const EventSpec& event : event_fields()) {
    names.insert(event.name);
    // Made anew for each event, since a field name may recur in different events but not within
    // one.
    std::set<std::string_view> fields;
    for (const EventField& field : event.fields) fields.insert(field.name);
    EXPECT_EQ(fields.size(), event.fields.size()) << event.name;
  }
  EXPECT_EQ(event_fields().size(), 25u);
  // Compared with the list size above: one doubled name among 25 events would leave 24 here.
  EXPECT_EQ(names.size(), 25u);
  EXPECT_NE(find_event("cache.unreadable_skipped"), nullptr);
  EXPECT_NE(find_event("sync.failed"), nullptr);
  // A mere prefix of "sync.failed" must not find it.
  EXPECT_EQ(find_event("sync.fail"), nullptr);
}

}  // namespace
}  // namespace elvarin::core::diagnostics
