// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/copy/copy_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>

#include "core/copy/copy.h"

namespace elvarin::core {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::size_t count_prefix(std::string_view prefix) {
  return static_cast<std::size_t>(std::count_if(SEALED_COPY.begin(), SEALED_COPY.end(),
                                                [&](const CopyEntry& e) { return starts_with(e.key, prefix); }));
}

// Placeholder names a text declares, by a scan independent of the formatter.
std::set<std::string> placeholder_names(std::string_view text) {
  std::set<std::string> names;
  for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    const std::size_t close = text.find('}', open);
    if (close == std::string_view::npos) break;
    names.emplace(text.substr(open + 1, close - open - 1));
  }
  return names;
}

bool is_snake_segment(std::string_view s) {
  if (s.empty() || s.front() == '_' || s.back() == '_' || s.find("__") != std::string_view::npos) return false;
  return std::all_of(s.begin(), s.end(),
                     [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

bool is_camel_segment(std::string_view s) {
  if (s.empty() || !(s.front() >= 'a' && s.front() <= 'z')) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

TEST(SealedCopyTest, HoldsEveryKeyOnceWithText) {
  EXPECT_EQ(SEALED_COPY.size(), 422u);
  std::set<std::string_view> keys;
  for (const auto& e : SEALED_COPY) {
    EXPECT_TRUE(keys.insert(e.key).second) << e.key;
    EXPECT_FALSE(e.text.empty()) << e.key;
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(e.text.front()))) << e.key;
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(e.text.back()))) << e.key;
    EXPECT_EQ(copy_for(e.key), e.text);
  }
}

TEST(SealedCopyTest, KeysAreDottedSnakeCaseWithCamelCaseOnlyUnderSealing) {
  for (const auto& e : SEALED_COPY) {
    const std::string key(e.key);
    std::size_t start = 0;
    int segments = 0;
    while (start <= key.size()) {
      const std::size_t dot = std::min(key.find('.', start), key.size());
      const std::string segment = key.substr(start, dot - start);
      const bool sealing_leaf = starts_with(key, "custody.sealing.") && dot == key.size();
      EXPECT_TRUE(is_snake_segment(segment) || (sealing_leaf && is_camel_segment(segment))) << key;
      ++segments;
      start = dot + 1;
    }
    EXPECT_GE(segments, 2) << key;
  }
}

TEST(SealedCopyTest, GroupSizes) {
  EXPECT_EQ(count_prefix("ask.auto."), 25u);
  EXPECT_EQ(count_prefix("pairing.approver."), 58u);
  EXPECT_EQ(count_prefix("custody.enrolment."), 12u);
  EXPECT_EQ(count_prefix("custody.firstrun."), 5u);
  EXPECT_EQ(count_prefix("custody.sealing."), 39u);
  EXPECT_EQ(count_prefix("note_style."), 2u);
}

TEST(SealedCopyTest, ExactlyTheTemplatedKeysHoldPlaceholders) {
  const std::map<std::string_view, std::set<std::string>> expected = {
      {"ask.auto.counts", {"searched", "packed"}},
      {"ask.auto.disclosure", {"passages", "passage|passages", "meetings", "meeting|meetings"}},
      {"custody.status.full.body", {"account_label", "confirmed_on"}},
      {"pairing.installed.body", {"account_label"}},
      {"restoration.restored.body", {"restored_on"}},
  };
  EXPECT_EQ(TEMPLATED_KEYS.size(), expected.size());
  for (const auto& e : SEALED_COPY) {
    const bool has_brace = e.text.find_first_of("{}") != std::string_view::npos;
    EXPECT_EQ(has_brace, TEMPLATED_KEYS.contains(e.key)) << e.key;
    const auto it = expected.find(e.key);
    if (it != expected.end()) {
      EXPECT_EQ(placeholder_names(e.text), it->second) << e.key;
    }
  }
}

TEST(SealedCopyTest, RequiredKeysAreEveryKeyButTheOptionalFamilies) {
  const std::set<std::string_view> optional_sealing = {
      "custody.sealing.repair_account_changed", "custody.sealing.repair_blocked",
      "custody.sealing.repair_stopped_limit", "custody.sealing.repair_stopped_terminal",
      "custody.sealing.sealingIneligible"};
  EXPECT_EQ(REQUIRED_KEYS.size(), 369u);
  for (const auto key : REQUIRED_KEYS) EXPECT_TRUE(SEALED_COPY.contains(key)) << key;
  for (const auto& e : SEALED_COPY) {
    const bool optional = starts_with(e.key, "custody.enrolment.") || starts_with(e.key, "custody.firstrun.") ||
                          starts_with(e.key, "note_style.") ||
                          (starts_with(e.key, "custody.sealing.") && !optional_sealing.contains(e.key));
    EXPECT_EQ(REQUIRED_KEYS.contains(e.key), !optional) << e.key;
  }
}

TEST(SealedCopyTest, PendingSets) {
  EXPECT_EQ(PENDING_PRODUCT_KEYS.size(), 12u);
  for (const auto key : PENDING_PRODUCT_KEYS) EXPECT_FALSE(copy_for(key).empty()) << key;
  EXPECT_TRUE(PENDING_PRODUCT_KEYS.contains("note_style.read_only.body"));
  EXPECT_TRUE(PENDING_PRODUCT_KEYS.contains("od3.revoke.rotate_pointer.body"));
  EXPECT_TRUE(PENDING_LEGAL_KEYS.empty());
  EXPECT_FALSE(PENDING_LEGAL_KEYS.contains("od3.doorman.body"));
}

TEST(SealedCopyTest, SharedTextsAreIdentical) {
  EXPECT_EQ(copy_for("ask.bounded_evidence.body"), copy_for("ask.auto.standing_disclosure"));
  EXPECT_EQ(copy_for("ask.bounded_evidence.title"), copy_for("ask.auto.standing_disclosure.title"));
  EXPECT_EQ(copy_for("ask.no_evidence.body"), copy_for("ask.auto.custody_unavailable"));
  EXPECT_EQ(copy_for("history.folder.protected_name"), "Protected folder");
  const std::string_view folders =
      "Folders can be created and renamed once protection finishes setting up. Nothing was changed.";
  EXPECT_EQ(copy_for("history.folder_create.refused_protected.body"), folders);
  EXPECT_EQ(copy_for("history.folder_rename.refused_protected.body"), folders);
  EXPECT_EQ(copy_for("history.folder_write.not_ready.body"), folders);
}

TEST(SealedCopyTest, OnlyTheRevokeConfirmationHasTwoParagraphs) {
  for (const auto& e : SEALED_COPY) {
    const bool multiline = e.text.find('\n') != std::string_view::npos;
    EXPECT_EQ(multiline, e.key == "od3.revoke.confirm.body") << e.key;
  }
  const auto body = copy_for("od3.revoke.confirm.body");
  const auto gap = body.find("\n\n");
  ASSERT_NE(gap, std::string_view::npos);
  EXPECT_EQ(body.find('\n', gap + 2), std::string_view::npos);
}

// Protection is zero-access; no text may claim end-to-end encryption.
TEST(SealedCopyTest, NoTextClaimsEndToEndEncryption) {
  for (const auto& e : SEALED_COPY) {
    std::string lower(e.text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* banned : {"end-to-end", "end to end", "e2e"}) {
      EXPECT_EQ(lower.find(banned), std::string::npos) << e.key;
    }
  }
}

TEST(SealedCopyTest, NoTextHoldsMarkup) {
  for (const auto& e : SEALED_COPY) {
    EXPECT_EQ(e.text.find('<'), std::string_view::npos) << e.key;
  }
}

}  // namespace
}  // namespace elvarin::core
