// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <string>

#include "sealing_vocabulary/content_mode.h"
#include "sealing_vocabulary/field_kind.h"
#include "sealing_vocabulary/sealed_field_egress_refused.h"

namespace elvarin::sealing {
namespace {

TEST(ContentModeTest, TokensRoundTripAndRankInOrder) {
  const std::pair<ContentMode, std::string_view> table[] = {
      {ContentMode::PLAINTEXT, "plaintext"}, {ContentMode::SEALING, "sealing"}, {ContentMode::SEALED, "sealed"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(to_token(table[i].first), table[i].second);
    EXPECT_EQ(content_mode_from_token(table[i].second), table[i].first);
    EXPECT_EQ(rank(table[i].first), i);
  }
  EXPECT_LT(ContentMode::PLAINTEXT, ContentMode::SEALING);
  EXPECT_LT(ContentMode::SEALING, ContentMode::SEALED);
  EXPECT_EQ(content_mode_from_token("Sealed"), std::nullopt);
  EXPECT_EQ(content_mode_from_token(""), std::nullopt);
}

TEST(FieldVocabularyTest, TokensRoundTrip) {
  const std::pair<FieldKind, std::string_view> fields[] = {{FieldKind::TITLE, "title"},
                                                           {FieldKind::SPEAKER_RENAMES, "speaker_renames"},
                                                           {FieldKind::FOLDER_NAME, "folder_name"},
                                                           {FieldKind::CORRECTION_TEXT, "correction_text"},
                                                           {FieldKind::SEARCH_QUERY, "search_query"}};
  for (const auto& [field, token] : fields) {
    EXPECT_EQ(to_token(field), token);
    EXPECT_EQ(field_kind_from_token(token), field);
  }
  const std::pair<FieldAuthority, std::string_view> authorities[] = {
      {FieldAuthority::PLAINTEXT_AFFIRMED, "plaintext_affirmed"},
      {FieldAuthority::PROTECTED_AFFIRMED, "protected_affirmed"},
      {FieldAuthority::UNRESOLVED, "unresolved"}};
  for (const auto& [authority, token] : authorities) {
    EXPECT_EQ(to_token(authority), token);
    EXPECT_EQ(field_authority_from_token(token), authority);
  }
  EXPECT_EQ(field_kind_from_token("TITLE"), std::nullopt);
}

TEST(FieldVocabularyTest, OnlyPlaintextAffirmedAllowsAnyField) {
  for (FieldKind field : {FieldKind::TITLE, FieldKind::SEARCH_QUERY}) {
    EXPECT_TRUE(allows(field, FieldAuthority::PLAINTEXT_AFFIRMED));
    EXPECT_FALSE(allows(field, FieldAuthority::PROTECTED_AFFIRMED));
    EXPECT_FALSE(allows(field, FieldAuthority::UNRESOLVED));
  }
}

TEST(SealedFieldEgressRefusedTest, CarriesOnlyTheTwoValues) {
  const SealedFieldEgressRefused refusal(FieldKind::FOLDER_NAME, FieldAuthority::PROTECTED_AFFIRMED);
  EXPECT_STREQ(refusal.what(), "sealed_field_egress_refused");
  EXPECT_EQ(refusal.field(), FieldKind::FOLDER_NAME);
  EXPECT_EQ(refusal.authority(), FieldAuthority::PROTECTED_AFFIRMED);
  EXPECT_EQ(refusal.type_token(), "SealedFieldEgressRefused");
  EXPECT_NE(dynamic_cast<const core::RuntimeError*>(&refusal), nullptr);
}

TEST(SealedFieldEgressRefusedTest, RefusesValuesOutsideTheEnumerations) {
  const auto bad_field = static_cast<FieldKind>(17);
  const auto bad_authority = static_cast<FieldAuthority>(-1);
  for (auto make : {+[] { SealedFieldEgressRefused(static_cast<FieldKind>(17), FieldAuthority::UNRESOLVED); },
                    +[] { SealedFieldEgressRefused(FieldKind::TITLE, static_cast<FieldAuthority>(-1)); }}) {
    try {
      make();
      ADD_FAILURE() << "accepted invalid metadata";
    } catch (const core::TypeError& error) {
      EXPECT_STREQ(error.what(), "invalid sealed field refusal metadata");
    }
  }
  EXPECT_FALSE(is_member(bad_field));
  EXPECT_FALSE(is_member(bad_authority));
}

}  // namespace
}  // namespace elvarin::sealing
